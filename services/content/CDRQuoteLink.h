// The driver's one link to the external quote library: it loads the library
// once for every market service of service type 8888, counts the markets
// connected through it, maps market codes to their services, and receives the
// library's answers. The library calls back through the C callback it was given
// at DRInit; a call on the user-interface thread is handled at once, a call from
// another thread is copied into the receive window's queue and handled there
// (never a blocking hand-off: the user-interface thread may be inside DRQuit,
// which joins the library's threads). Everything else runs on the
// user-interface thread.
//
// What the library hands back is outside input: a call with a wrong context or
// token (a call after release included), a null block, a block shorter than its
// head or its counts, a history count outside 0..1,000,000 or without records is
// logged and dropped; texts are read within their fields.
#pragma once

#include "services/content/CDRQuoteDll.h"
#include "services/content/CDataRecvWnd.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>

class CKelvanorService;
struct SessionContext;

class CDRQuoteLink
{
public:
    static constexpr int kTickMs = 1000;
    static constexpr std::int32_t kMaxHistoryRecords = 1'000'000;
    static constexpr int kMaxSessions = 5;
    // The identification value handed to DRInit when the settings name none.
    static constexpr std::uint32_t kDefaultIdentification = 0x4B454C56;
    static constexpr const char* kLoadFailedText = "cannot load DRDriver dll";

    // The process's link, made on first use (on the user-interface thread).
    static CDRQuoteLink& GetInstance();
    // The process's link when it exists; null otherwise.
    static CDRQuoteLink* Existing();
    // Ends the process's link (DRQuit, then the library is freed); at exit,
    // while the event loop still exists.
    static void DestroyInstance();

    CDRQuoteLink();
    // Quits (DRQuit, when the library was initialised) and frees the library.
    ~CDRQuoteLink();
    CDRQuoteLink(const CDRQuoteLink&) = delete;
    CDRQuoteLink& operator=(const CDRQuoteLink&) = delete;

    // ---- set-up
    // The sessions' context: the signed-in user, texts, log page, status rows,
    // message box. Outlives the link's use.
    void SetContext(SessionContext* context) { m_context = context; }
    SessionContext* Context() const { return m_context; }
    void SetIdentification(std::uint32_t value) { m_identification = value; }
    CDRQuoteDll& Dll() { return m_dll; }

    // ---- the services' calls
    // Connects the market through the library: the first connected market
    // loads it (a loaded library is reused), initialises it and connects it to
    // the server; later markets only count. False when the market is not
    // connected (no library, DRInit missing or refusing).
    bool Connect(std::uint16_t market, std::int32_t serverId, const std::string& address, std::int32_t port);
    // Maps the market to its service; a second registration keeps the first.
    void Register(std::uint16_t market, CKelvanorService* service);
    // Unmaps the market; when it was connected it no longer counts, and after
    // the last connected market the library is quit and freed.
    void Release(std::uint16_t market);
    // Unmaps the market when `service` is its service (a service going away).
    void Forget(std::uint16_t market, const CKelvanorService* service);
    CKelvanorService* FindService(std::uint16_t market) const;
    // Hands a request to DRAskData; false when the library has no such export.
    bool AskData(const std::string& block);

    // ---- answers (user-interface thread)
    // One answer of the library; always 1.
    int OnDllMessage(std::uint64_t kind, std::string_view block);
    // A status notice: shows the state on the status page and the remark in the log.
    void OnStatus(std::int32_t code, std::string_view text);
    // A queued item of the receive window.
    void OnWindowData(int type, std::string_view data);
    // The receive window's tick: the services' request time-outs.
    void OnTick();

    // ---- the library's callback (any thread)
    static std::int32_t Callback(std::uint64_t context, std::uint32_t token, std::uint32_t message,
                                 std::uint64_t kind, const void* block, std::int32_t length);

    // The re-queued history item of a 0x2501 answer: u16 market, u16 index, u16
    // period, then the records copied (16 bytes each for period 3, 32 for 0-2,
    // none for other periods). False (with *error) for an answer to drop.
    static bool BuildHistoryItem(std::string_view block, std::string& item, std::string* error);

    int ConnectCount() const { return static_cast<int>(m_connected.size()); }
    std::int32_t ServerId() const { return m_nServerID; }
    std::uint32_t ActiveToken() const { return m_token.load(); }
    std::uint64_t ContextId() const { return m_contextId; }
    CDataRecvWnd& Window() { return m_wnd; }

private:
    void QuitAndFree();
    void OnCodeTable(std::string_view block);
    void OnQuotes(std::string_view block);
    void OnHistoryItem(std::string_view item);
    // Copies an answer made on another thread into the window's queue.
    void QueueFromOtherThread(std::uint64_t kind, std::string_view block);
    void ShowLoadFailure(const std::string& reason);

    std::int32_t m_nServerID = 0;
    CDataRecvWnd m_wnd;
    CDRQuoteDll m_dll;
    std::set<std::uint16_t> m_connected; // markets counted as connected
    std::map<std::uint16_t, CKelvanorService*> m_services;
    SessionContext* m_context = nullptr;
    std::uint32_t m_identification = kDefaultIdentification;
    bool m_bInitialised = false;      // DRInit succeeded and DRQuit is owed
    bool m_bLoadFailureShown = false; // the box is shown once until a load succeeds
    std::atomic<std::uint32_t> m_token{0};
    std::uint64_t m_contextId = 0;
    std::thread::id m_owner;
};
