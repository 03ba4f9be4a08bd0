// The user interface as the content services see it: the process's message
// window, new message viewers, bulletin windows and sound players. Start-up
// builds one and hands it to the content services. User-interface thread.
#pragma once

#include "services/content/ContentUiPeers.h"

class IDesktop;
class IUrlOpener;

class CContentUi final : public IContentUi
{
public:
    struct Peers
    {
        IMessageDirectory* directory = nullptr;
        IUrlOpener* opener = nullptr;
        IDesktop* desktop = nullptr;
        IMessageWindow* messageWindow = nullptr; // null: CInterfaceDlg::GetInstance()
    };

    explicit CContentUi(Peers peers) : m_peers(peers) {}

    IMessageWindow& GetMessageWindow() override;
    IHtmlViewer* CreateHtmlViewer(std::int32_t serviceId, std::int32_t groupId, std::int32_t number,
                                  const std::string& htmlTemplate) override;
    std::unique_ptr<IBulletinWindow> CreateBulletinWindow() override;
    std::unique_ptr<IWavePlayer> CreateWavePlayer() override;

private:
    Peers m_peers;
};
