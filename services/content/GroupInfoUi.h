// What the group information service needs of the user interface: the
// message window (its pages and its read marks), the new-message notice and
// sound, and the viewers of single messages. The application implements it
// over its windows and hands it to the registration; the service holds it.
// User-interface thread only. Texts are GBK.
#pragma once

#include <cstdint>
#include <string>

// One open viewer of a group message. The service creates it through the
// interface below, fills and shows it; the viewer reports its closing to the
// service (CIGService::OnHtmlDlgClosed) and frees itself afterwards.
class IGroupMessageViewer
{
public:
    virtual void SetCaption(const std::string& title) = 0;
    virtual void SetBody(const std::string& body) = 0;
    // Shows the window and brings it to the front.
    virtual void Show() = 0;
    // Closes the window without reporting to the service and frees the
    // viewer; the caller forgets the pointer at once.
    virtual void Destroy() = 0;

protected:
    ~IGroupMessageViewer() = default;
};

class IGroupInfoUi
{
public:
    virtual ~IGroupInfoUi() = default;
    // False while the process has no message window: the service then
    // registers no group and raises no notice.
    virtual bool HasMessageWindow() = 0;
    // Gets or creates the group's page of the message window and refills it.
    virtual void ShowGroupPage(std::int32_t serviceId, std::int32_t groupId) = 0;
    // True when the message id is newer than any the group had: it becomes the
    // group's newest, unread message.
    virtual bool MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId) = 0;
    // The message counts as unread again.
    virtual void MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t messageId) = 0;
    // Pops the message window up.
    virtual void PopupMessageWindow() = 0;
    // A new-message notice (kind 2, shown until clicked; a click pops the
    // message window up) with the text (GBK: the program's words and the
    // message's title), on the first notice pop-up already
    // showing one, else the first idle one; none free: nothing.
    virtual void ShowNewMessageNotice(const std::string& text) = 0;
    // Stops the player's sound and plays the program folder's "notify.wav"
    // when that file exists.
    virtual void PlayNotifySound() = 0;
    // A new hidden viewer of one message, in the group's page template.
    virtual IGroupMessageViewer* CreateViewer(std::int32_t serviceId, std::int32_t groupId,
                                              std::int32_t messageId, const std::string& pageTemplate) = 0;
};
