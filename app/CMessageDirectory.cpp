/*
 * Looks services and group names up in the settings object at each call and stores nothing itself.
 */
#include "app/CMessageDirectory.h"

#include "session/CBaseService.h"
#include "settings/CSettingsManager.h"

IGroupMessageService* CMessageDirectory::GetService(std::int32_t serviceId)
{
    return dynamic_cast<IGroupMessageService*>(m_settings.GetService(serviceId));
}

std::string CMessageDirectory::GetGroupName(std::int32_t serviceId, std::int32_t groupId)
{
    auto found = m_settings.m_mapGroupNames.find({serviceId, groupId});
    // An unknown pair gives an empty name.
    return found != m_settings.m_mapGroupNames.end() ? found->second : std::string();
}
