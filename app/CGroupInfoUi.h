// The group information services' user interface over the driver's windows:
// the message window's pages and read marks, the main window's new-message
// notice, the notification sound of the program folder and the message
// viewers. Made before the main window (the services are registered with it)
// and attached to the window once that has its parts; detached, it answers
// that there is no message window and does nothing. User-interface thread only.
#pragma once

#include "services/content/GroupInfoUi.h"

#include <functional>
#include <memory>
#include <string>

class IContentUi;
class IWavePlayer;

class CGroupInfoUi final : public IGroupInfoUi
{
public:
    struct Peers
    {
        // The windows the services use; returns null while there are none.
        std::function<IContentUi*()> contentUi;
        // The main window's notice entry (text, kind, click parameter, stay ms),
        // handed the text in GBK.
        std::function<void(const std::string& text, int kind, int param, int stayMs)> showNotice;
        // Holds "notify.wav".
        std::string programFolder;
    };

    // The notice of a new message: kind 2, shown until it is clicked.
    static constexpr int kNoticeKind = 2;
    static constexpr int kNoticeStayMs = -1000;
    static constexpr const char* kSoundFile = "notify.wav";

    CGroupInfoUi() = default;
    ~CGroupInfoUi() override;

    void Attach(Peers peers);
    // Stops the sound and forgets the windows (before they go).
    void Detach();

    bool HasMessageWindow() override;
    void ShowGroupPage(std::int32_t serviceId, std::int32_t groupId) override;
    bool MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId) override;
    void MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId) override;
    void PopupMessageWindow() override;
    void ShowNewMessageNotice(const std::string& text) override;
    void PlayNotifySound() override;
    IGroupMessageViewer* CreateViewer(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId,
                                      const std::string& pageTemplate) override;

private:
    IContentUi* Ui() const;

    Peers m_peers;
    std::unique_ptr<IWavePlayer> m_player; // made at the first sound, kept for the next one's stop
};
