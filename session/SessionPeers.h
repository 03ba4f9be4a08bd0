// What the quote-server sessions and service types use of the layers above
// them: the settings object (its sign-in members, texts, log page and status
// rows), the main window and its pages, the start
// manager, the upgrader and the download page, and the host link. The upper
// layers implement these small interfaces and install them in the
// SessionContext that every session and service type shares; a missing
// optional one makes its steps do nothing. Everything runs on the
// user-interface thread.
#pragma once

#include "foundation/core/CodedText.h"
#include "foundation/net/ProxySettings.h"
#include "hostlink/wire/IHostSender.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CBaseService;
class CNodeManager;
class CServer;
class CServiceCatalogue;
class CServiceType;
class IClock;

// The settings object: the sessions' settings, texts and shared sign-in members
// (the service types and servers are found through SessionContext::catalogue).
class ISessionSettings
{
public:
    virtual ~ISessionSettings() = default;

    // The preferred net type ("NT" of the service list).
    virtual int PreferredNetType() const = 0;

    // --- host information and user
    // 0 while no host information is held.
    virtual std::int32_t GetProductID() const = 0;
    // The host-information record's texts at byte 28 (first) and byte 8
    // (second), each at most its 20-byte field; empty without a record.
    virtual void GetProductTexts(std::string& first, std::string& second) const = 0;
    // The stored user name and password ("\user.set"), handed to the host.
    virtual std::string StoredUser() const = 0;
    virtual std::string StoredPassword() const = 0;
    virtual ProxySettings GetProxy() const = 0;
    // Either automatic download ("AutoDownHis", "AutoDownSplit") is switched on.
    virtual bool IsAutoDownEnabled() const = 0;
    // The sign-in page's warrant filter ("FilterVarrant" of "\user.set") is on.
    virtual bool IsWarrantFilterOn() const = 0;

    // --- shared sign-in members
    // True while the sign-ins of the sign-in page are serialised.
    virtual bool IsSerialSignIn() const = 0;
    // -1 none sent, 1 the first is outstanding, 2 one succeeded, 3 the first was refused.
    virtual int SignInState() const = 0;
    virtual void SetSignInState(int state) = 0;
    // The ids of the servers whose sign-in waits for the first answer.
    virtual std::set<int>& SignInWaiting() = 0;
    virtual void SetGroupName(int serviceId, int groupId, const std::string& name) = 0;

    // --- connected sessions
    // Raises the count of connected sessions; returns the new count.
    virtual int RaiseConnectedServers() = 0;
    // Lowers it (a connection that raised it has ended).
    virtual void OnServerStopped() = 0;

    // --- texts and their places
    // The language text of (section, key); the key when missing. Callers pass
    // literal section and key.
    virtual std::string LngText(std::string_view section, std::string_view key) const = 0;
    // The code page of the language table's texts (Big5 for the traditional
    // table). The log page's lines and the status page's texts are in it: a
    // GBK text (a server's name or words) joins them converted (InLngPage).
    virtual CodePage LngPage() const = 0;
    // A line on the log page, in the table's page.
    virtual void ShowLog(const std::string& text) = 0;
    // The status page's row of the type and (serverId != -1) of the server;
    // both texts in the table's page.
    virtual void ShowServerState(int typeId, int serverId, const std::string& state,
                                 const std::string& remark) = 0;

    // --- the followed stock ("\specialrule.xml")
    // True for the followed market (`stock` empty) and the followed stock of it:
    // the senders trace what they send of it.
    virtual bool IsTrackSpot(std::uint16_t /*market*/, const std::string& /*stock*/) const { return false; }
};

// The topic of the notice of a refused sign-in (ISessionUi::ShowNotice).
inline constexpr int kNoticeTopicSignInRefusal = 1;

// The main window and its pages.
class ISessionUi
{
public:
    virtual ~ISessionUi() = default;
    // A notice pop-up (its text in the table's page, ISessionSettings::LngPage):
    // kind 1 information, 3 server connection; a negative stay
    // keeps it until clicked. For kind 3 `param` is the notice's topic: one
    // of a topic (above 0) takes the place of the one of that topic on screen.
    virtual void ShowNotice(const std::string& text, int kind, int param, int stayMs) = 0;
    // Closes every server-connection notice.
    virtual void HideNotices() = 0;
    virtual void OnSignedIn(int result) = 0;
    // The start gate (group -1 with a server id starts the system group there).
    virtual void StartServiceType(int groupId, int serverId) = 0;
    // Clears the type's status row, stops it, and handles "all stopped".
    virtual void StopServiceType(int groupId) = 0;
    virtual void NavigateAd() = 0;
    // A box of the program's own with an OK button only. It must not block or
    // run a nested event loop: the caller goes on at once. A text a server
    // chose goes through the prompt's ShowServerMessage, whose boxes are the
    // ones bounded.
    virtual void ShowMessage(const CodedText& text) = 0;
    // Opens the address in the system browser, at most once a minute (an
    // address asked for sooner is left out).
    virtual void OpenUrl(const std::string& url) = 0;
    // The sign-in page's user-name and password boxes; false without the page.
    virtual bool ReadSignInBoxes(std::string& user, std::string& password) = 0;
    // The status page redraws the server's speed and load cells.
    virtual void ShowServerSpeed(int serverId) = 0;
    // The advertisement pop-up (made hidden when it does not exist yet) loads
    // `html` as its page; `show` 0 keeps it hidden. The text comes from a
    // server: the pop-up renders it without scripts or file access.
    virtual void ShowAdPopup(const std::string& html, int show) = 0;
};

// The start manager: brings granted markets up one after another.
class IStartManager
{
public:
    virtual ~IStartManager() = default;
    virtual void AddStartList(int serviceId) = 0;
    virtual void OnAccessRight(int serviceId, int access) = 0;
    // A market's start ended with `state` (6 done, 5 timed out, 4 or 7
    // stopped): the start manager goes on with the next market.
    virtual void StartOver(int state, int serviceId) = 0;
};

// The self-upgrader: works with one server at a time.
class IUpgrader
{
public:
    virtual ~IUpgrader() = default;
    // The id of the server it works with (0 none) and that server's version.
    virtual int ServerId() const = 0;
    virtual void SetServer(int serverId, int commVersion) = 0;
    // 0 idle, 1 asked, 2 latest, 3 new version, 4 downloading, 5 downloaded, 6 declined.
    virtual int State() const = 0;
    virtual void StartProgressThread() = 0;
    virtual void RequestLastVersion() = 0;
    // A command-120 answer (the file list) of the session `serverId`.
    virtual void OnReceiveLastVersion(std::string_view packet, int serverId) = 0;
    // A node-data packet (102 or 105) of an upgrade file.
    virtual void OnReceiveData(std::string_view packet) = 0;
    virtual void Reset() = 0;
};

// The download page.
class IDownloadPage
{
public:
    virtual ~IDownloadPage() = default;
    virtual void StartAutoDownTimers() = 0;
    // While a download runs: drops the service's queued downloads (`kind` 0:
    // every kind, and the service is forgotten as queued; else that DataKind).
    virtual void RemoveDownRequests(int serviceId, int kind) = 0;
    // Lists again the running services whose code table has arrived.
    virtual void FillServiceList() = 0;
    // While a download runs: queues the service's downloads when its row is checked.
    virtual void AddDownOneMarketData(int serviceId) = 0;
};

// The neighbours of every session, service type and service; owned by the
// settings object (or a test) and outliving them. `settings`, `catalogue` and
// `store` are required: the start-up gives the process's link (CWrenComm::Sender()) as
// `host` and its node store (CDataManager) as `store`. A null `host` drops
// what is sent, a null `clock` is the system clock.
struct SessionContext
{
    ISessionSettings* settings = nullptr;
    // The service types, servers, services and run set.
    CServiceCatalogue* catalogue = nullptr;
    ISessionUi* ui = nullptr;
    IStartManager* startManager = nullptr;
    IUpgrader* upgrader = nullptr;
    IDownloadPage* downloadPage = nullptr;
    IHostSender* host = nullptr;
    IClock* clock = nullptr;
    CNodeManager* store = nullptr;
    // The access list (frame 303/523) last sent to the host, known by its
    // digest, and the peers that have had it (CServer::ResendStates sends it
    // again to a peer that lost it). Every sign-in brings the list
    // again: a changed list goes to every peer, the same list only to a peer
    // that has not had it (one that joined the link since). Kept for the
    // program's life, at most kMaxAccessListBytes: the driver's growth counts
    // it beside what the link holds (session/PacketSplitter.cpp).
    struct SentAccessList
    {
        std::string digest;
        std::vector<HostPeer> peers;
        // The list itself, sent again to a peer that lost it: the one copy,
        // which the link holds shared while it waits.
        std::shared_ptr<const std::string> frame;
    };
    SentAccessList sentAccessList;
    // The reason the first serialised sign-in was refused with, never blank:
    // a sign-in queued after that refusal fails with it.
    std::string signInRefusal;
    // The refused sign-ins told by the notice on screen: their reason and the
    // servers that gave it, in order. A refusal with the same reason is told
    // in the same notice beside them; a successful sign-in and a start of the
    // user's forget them.
    struct SignInRefusals
    {
        std::string reason;
        std::vector<std::string> servers;
    };
    SignInRefusals signInRefusals;
};
