/*
 * Passes the requests of the group information services on to the content windows, the notice
 * entry and a wave player. The windows are asked for again on each call through Ui(), so a request
 * made while there are none does nothing or answers false or null. The player is made by the first
 * sound whose file exists and is kept until Detach().
 */
#include "app/CGroupInfoUi.h"

#include "foundation/log/Log.h"
#include "services/content/ContentUiPeers.h"

#include <exception>
#include <filesystem>
#include <system_error>

CGroupInfoUi::~CGroupInfoUi()
{
    Detach();
}

void CGroupInfoUi::Attach(Peers peers)
{
    m_peers = std::move(peers);
}

void CGroupInfoUi::Detach()
{
    // The destructor runs this too, and an exception leaving a destructor would end the program.
    // Clearing the peers stands after the catch, so it also happens when the player throws.
    try {
        if (m_player) {
            m_player->Stop();
            m_player->CloseDevice();
            m_player.reset();
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    m_peers = {};
}

IContentUi* CGroupInfoUi::Ui() const
{
    return m_peers.contentUi ? m_peers.contentUi() : nullptr;
}

bool CGroupInfoUi::HasMessageWindow()
{
    return Ui() != nullptr;
}

void CGroupInfoUi::ShowGroupPage(std::int32_t serviceId, std::int32_t groupId)
{
    if (IContentUi* ui = Ui())
        ui->GetMessageWindow().ShowGroupPage(serviceId, groupId);
}

bool CGroupInfoUi::MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId)
{
    IContentUi* ui = Ui();
    return ui && ui->GetMessageWindow().MarkNewest(serviceId, groupId, messageId) == 1;
}

void CGroupInfoUi::MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId)
{
    if (IContentUi* ui = Ui())
        ui->GetMessageWindow().MarkUnread(serviceId, groupId, messageId);
}

void CGroupInfoUi::PopupMessageWindow()
{
    if (IContentUi* ui = Ui())
        ui->GetMessageWindow().Popup();
}

void CGroupInfoUi::ShowNewMessageNotice(const std::string& text)
{
    // The notice pop-ups prefer one that shows a new-message notice already;
    // a click on it opens the message window.
    if (m_peers.showNotice)
        m_peers.showNotice(text, kNoticeKind, 0, kNoticeStayMs);
}

void CGroupInfoUi::PlayNotifySound()
{
    IContentUi* ui = Ui();
    if (!ui)
        return;
    // Stopping comes before the file check, so an earlier sound ends even when the file has gone.
    if (m_player)
        m_player->Stop();
    const std::string path = m_peers.programFolder + "/" + kSoundFile;
    // With an error code the check does not throw; a missing or unreadable path just means no
    // sound.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return;
    if (!m_player) {
        m_player = ui->CreateWavePlayer();
        if (!m_player)
            return;
    }
    if (const std::uint32_t rc = m_player->Play(path); rc != 0)
        LOG_LINE("%s: not played (%u)", kSoundFile, rc);
}

IGroupMessageViewer* CGroupInfoUi::CreateViewer(std::int32_t serviceId, std::int32_t groupId,
                                                std::int32_t messageId, const std::string& pageTemplate)
{
    IContentUi* ui = Ui();
    return ui ? ui->CreateHtmlViewer(serviceId, groupId, messageId, pageTemplate) : nullptr;
}
