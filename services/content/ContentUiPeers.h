// What the content services and the message windows ask of each other. The
// group-information service feeds the message window, opens message viewers
// and plays the notification sound; the server-computed content service shows
// bulletins. The windows implement the first group of interfaces; the services
// implement the second (the message window's pages and the viewers call them).
// Plain C++: no widget type appears here, so the services can hold these.
#pragma once

#include "services/content/BulletinWindow.h" // BulletinRecord, IBulletinWindow
#include "services/content/GroupInfoUi.h"    // IGroupMessageViewer

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// --- implemented by the windows ---------------------------------------------

// The message window: pages per (service id, group id) and the read state of
// the signed-in user's messages.
class IMessageWindow
{
public:
    virtual ~IMessageWindow() = default;
    // Gets or creates the group's page (none when the service is unknown) and refills it.
    virtual void ShowGroupPage(std::int32_t serviceId, std::int32_t groupId) = 0;
    // 1 when the number is newer than the group's newest known one (or the group
    // has none): it becomes the newest and unread. Else 0, nothing changes.
    virtual int MarkNewest(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) = 0;
    // The message leaves the unread set (absent: nothing changes).
    virtual void MarkRead(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) = 0;
    // The message is in the unread set again.
    virtual void MarkUnread(std::int32_t serviceId, std::int32_t groupId, std::int32_t number) = 0;
    // Shows the window, slid in, and holds it there.
    virtual void Popup() = 0;
};

// A window showing one group message (the group information service's
// viewer): the owning service creates it, fills it and shows it; the viewer
// calls the service's OnHtmlDlgClosed when the user closes it and frees itself
// afterwards.
using IHtmlViewer = IGroupMessageViewer;

// A wave-file player. Every operation returns 0 for success, else an error code.
class IWavePlayer
{
public:
    virtual ~IWavePlayer() = default;
    virtual std::uint32_t OpenDevice() = 0;
    virtual std::uint32_t CloseDevice() = 0;
    // Plays the file from its start; the sound stays open until Stop.
    virtual std::uint32_t Play(const std::string& path) = 0;
    virtual std::uint32_t Stop() = 0;
};

class IGroupMessageService;

// What the content services get from the user interface. All on the
// user-interface thread.
class IContentUi
{
public:
    virtual ~IContentUi() = default;
    // The process's message window (always there).
    virtual IMessageWindow& GetMessageWindow() = 0;
    // A new hidden viewer of one message, top-level; the service keeps the
    // pointer until the viewer reports its closing or the service destroys it.
    virtual IHtmlViewer* CreateHtmlViewer(std::int32_t serviceId, std::int32_t groupId, std::int32_t number,
                                          const std::string& htmlTemplate) = 0;
    virtual std::unique_ptr<IBulletinWindow> CreateBulletinWindow() = 0;
    // A player whose device alias is the next value of the process-wide counter.
    virtual std::unique_ptr<IWavePlayer> CreateWavePlayer() = 0;
};

// --- implemented by the services --------------------------------------------

// The group-information service as its pages and viewers reach it.
class IGroupMessageService
{
public:
    virtual ~IGroupMessageService() = default;
    // The service's name (GBK), for tab captions of groups without a name.
    virtual std::string GetName() const = 0;
    // Brings an open viewer of the message to the front or requests its body.
    virtual void ShowMessage(std::int32_t groupId, std::int32_t number) = 0;
    // The viewer is closing: the service forgets it (and may Destroy it).
    virtual void OnHtmlDlgClosed(IHtmlViewer& viewer) = 0;
};

// The catalogue lookups of the settings object that the message windows use.
class IMessageDirectory
{
public:
    virtual ~IMessageDirectory() = default;
    // The group-information service of the id, or null when there is none.
    virtual IGroupMessageService* GetService(std::int32_t serviceId) = 0;
    // The group's name from the sign-in answer's access list (GBK; empty when none).
    virtual std::string GetGroupName(std::int32_t serviceId, std::int32_t groupId) = 0;
};
