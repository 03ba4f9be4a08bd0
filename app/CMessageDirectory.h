// The catalogue as the message windows see it: the group-information services
// by id and the group names of the sign-in answer's access list, both from the
// settings object. User-interface thread only.
#pragma once

#include "services/content/ContentUiPeers.h"

class CSettingsManager;

class CMessageDirectory final : public IMessageDirectory
{
public:
    explicit CMessageDirectory(CSettingsManager& settings) : m_settings(settings) {}

    // The catalogue's service of that id when it is a group-information service.
    IGroupMessageService* GetService(std::int32_t serviceId) override;
    std::string GetGroupName(std::int32_t serviceId, std::int32_t groupId) override;

private:
    CSettingsManager& m_settings;
};
