/*
 * Shares one loaded quote library among the services of several markets. The first market to
 * connect loads and initialises the library, later ones only join the set of connected markets,
 * and the release of the last one quits and unloads it. Answers enter through a static callback,
 * which finds the link by its context under a process-wide lock and compares the token of the
 * current initialisation. Answers from other threads go through the window's queue to the owner
 * thread; there the blocks are measured against their record counts and handed to the service
 * registered for the market.
 */
#include "services/content/CDRQuoteLink.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "services/content/CKelvanorService.h"
#include "services/content/DRBlocks.h"
#include "session/CServer.h"
#include "session/CServiceCatalogue.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace {

constexpr std::int32_t kStatusType = 8888;

// The links alive in the process, by the context their library hands back. The
// library's threads look a link up here under the lock, so a link that is gone
// (or a context the library made up) is never reached.
std::mutex g_linksMutex;

// A function-local static, so the map exists from its first use, whichever caller comes first.
std::map<std::uint64_t, CDRQuoteLink*>& Links()
{
    static std::map<std::uint64_t, CDRQuoteLink*> links;
    return links;
}

std::atomic<std::uint64_t> g_nextContext{1};

// While a library is being quit and unloaded, its threads may still call back,
// and the unloading thread holds the loader's lock while it waits for them: a
// callback must then not write a log line (a thread's first line takes that
// lock for its buffers). Such drops are counted and logged once it is unloaded.
std::atomic<int> g_releasing{0};
std::atomic<int> g_droppedWhileReleasing{0};

// True when the drop may be logged now; counted for later otherwise.
bool MayLogDrop()
{
    if (g_releasing.load() == 0)
        return true;
    g_droppedWhileReleasing.fetch_add(1);
    return false;
}

std::unique_ptr<CDRQuoteLink>& ProcessLink()
{
    Links(); // made first, so it outlives the process's link at exit
    static std::unique_ptr<CDRQuoteLink> link;
    return link;
}

// A fresh non-zero token for each initialisation of the library.
std::uint32_t NextToken()
{
    static std::atomic<std::uint32_t> next{std::random_device{}()};
    std::uint32_t token = 0;
    // The step is odd, so the counter runs through all 2^32 values before one repeats. Zero is
    // skipped because a zero m_token means that no initialisation is active.
    while (token == 0)
        token = next.fetch_add(0x9E3779B1u);
    return token;
}

std::string_view TextIn(std::string_view field)
{
    auto end = field.find('\0');
    return end == std::string_view::npos ? field : field.substr(0, end);
}

// Bytes of one history record: period 3 has ticks, 0 to 2 have bars. An unknown period gives 0,
// which makes BuildHistoryItem copy no records at all.
std::size_t RecordSizeOf(std::uint16_t period)
{
    if (period == 3)
        return KELVANOR_TICK_SIZE;
    return period <= 2 ? KELVANOR_BAR_SIZE : 0;
}

} // namespace

extern "C" {
// The function whose address Connect hands to the library. It has C linkage and only passes its
// arguments on to the class.
static std::int32_t KelvanorLinkCallback(std::uint64_t context, std::uint32_t token, std::uint32_t message,
                                         std::uint64_t kind, const void* block, std::int32_t length)
{
    return CDRQuoteLink::Callback(context, token, message, kind, block, length);
}
}

CDRQuoteLink& CDRQuoteLink::GetInstance()
{
    // The thread that makes the first call becomes the link's owner thread, because the
    // constructor records its id.
    auto& link = ProcessLink();
    if (!link)
        link = std::make_unique<CDRQuoteLink>();
    return *link;
}

// Null when no link was made yet; unlike GetInstance it does not create one.
CDRQuoteLink* CDRQuoteLink::Existing()
{
    return ProcessLink().get();
}

void CDRQuoteLink::DestroyInstance()
{
    ProcessLink().reset();
}

CDRQuoteLink::CDRQuoteLink() : m_wnd(*this), m_owner(std::this_thread::get_id())
{
    // The window is set up before the link enters the map, since from that moment a callback can
    // find the link and queue data into it.
    m_wnd.Initialize(kTickMs);
    m_contextId = g_nextContext.fetch_add(1);
    std::lock_guard lock(g_linksMutex);
    Links()[m_contextId] = this;
}

CDRQuoteLink::~CDRQuoteLink()
{
    {
        // Leaving the map comes first. The lock waits for a callback that is still queuing into
        // this link, and later ones find no receiver, so the window and the library can then be
        // taken down.
        std::lock_guard lock(g_linksMutex);
        Links().erase(m_contextId);
    }
    m_wnd.Uninitialize();
    m_services.clear();
    m_connected.clear();
    QuitAndFree();
}

// ---------------------------------------------------------------------------
// The services' calls

bool CDRQuoteLink::Connect(std::uint16_t market, std::int32_t serverId, const std::string& address,
                           std::int32_t port)
{
    TP_CHECK_UI_THREAD();
    try {
        // A market counts once however often it connects, so a single Release takes it out again.
        if (m_connected.contains(market))
            return true;
        if (!m_connected.empty()) {
            // Initialised and connected already: the address is not passed again.
            m_connected.insert(market);
            return true;
        }
        std::string reason;
        if (!m_dll.Load(&reason)) {
            ShowLoadFailure(reason);
            return false;
        }
        // The next failure after a successful load is shown to the user again.
        m_bLoadFailureShown = false;
        // The library stays loaded on this path; the next Connect finds it loaded and comes back
        // to this check.
        if (!m_dll.DRInit) {
            LOG_LINE("the quote library %s has no DRInit; market 0x%04x not connected", m_dll.Path().c_str(),
                     market);
            return false;
        }
        const auto token = NextToken();
        // Stored before DRInit runs, so that answers the library gives from inside that call
        // already pass the token check.
        m_token.store(token);
        DRInitBlock init;
        init.identification = m_identification;
        init.token = token;
        auto call = init.CallBytes(reinterpret_cast<std::uint64_t>(&KelvanorLinkCallback), m_contextId);
        if (m_dll.DRInit(call.data(), static_cast<std::int32_t>(call.size())) == 0) {
            // A refused initialisation withdraws its token, and answers that still carry it are
            // dropped.
            m_token.store(0);
            LOG_LINE("the quote library refused DRInit; market 0x%04x not connected", market);
            return false;
        }
        m_bInitialised = true;
        // Set only by the market that initialises the library. Status notices are shown for this
        // server, whichever markets have joined since.
        m_nServerID = serverId;
        // Without this export the market still counts as connected; only the server login is left
        // out.
        if (m_dll.DRConnectServer) {
            std::string user, password;
            if (m_context && m_context->settings) {
                user = m_context->settings->StoredUser();
                password = m_context->settings->StoredPassword();
            }
            LOG_LINE("connecting the quote library to server %d (%s:%d)", serverId, address.c_str(), port);
            m_dll.DRConnectServer(address.c_str(), port, user.c_str(), password.c_str());
        }
        m_connected.insert(market);
        return true;
    } catch (const std::exception& e) {
        LOG_LINE("market 0x%04x: connect failed: %s", market, e.what());
        return false;
    }
}

// Logs each failure but shows the message once until a load succeeds, so that several markets
// failing in turn do not each raise it.
void CDRQuoteLink::ShowLoadFailure(const std::string& reason)
{
    LOG_LINE("%s: %s", kLoadFailedText, reason.c_str());
    if (m_bLoadFailureShown)
        return;
    m_bLoadFailureShown = true;
    if (m_context && m_context->ui)
        m_context->ui->ShowMessage(GbkText(kLoadFailedText));
}

void CDRQuoteLink::Register(std::uint16_t market, CKelvanorService* service)
{
    TP_CHECK_UI_THREAD();
    // emplace leaves an existing entry alone: a second service for the same market is ignored
    // until the first is released or forgotten.
    if (service)
        m_services.emplace(market, service);
}

// With two markets connected, the first release only shrinks the set; the second empties it and
// unloads the library. The service is dropped from the map even when its connect had failed.
void CDRQuoteLink::Release(std::uint16_t market)
{
    TP_CHECK_UI_THREAD();
    m_services.erase(market);
    if (m_connected.erase(market) == 0)
        return; // a market whose connect failed counts nothing
    if (m_connected.empty())
        QuitAndFree();
}

// Removes the entry only while it still names this service, so a service that took over the market
// keeps its place. The market stays in m_connected, and only Release can lead to the unloading.
void CDRQuoteLink::Forget(std::uint16_t market, const CKelvanorService* service)
{
    auto found = m_services.find(market);
    if (found != m_services.end() && found->second == service)
        m_services.erase(found);
}

void CDRQuoteLink::QuitAndFree()
{
    // From here on every answer of this initialisation is dropped, the ones
    // the library makes inside DRQuit included.
    m_token.store(0);
    // Raised around both DRQuit and Free, the span in which dropped answers are counted instead of
    // logged. g_linksMutex is not held here, because a callback thread that the library waits for
    // may need it to finish.
    g_releasing.fetch_add(1);
    // Needs a successful DRInit, and must come before Free, which clears the pointer. A second
    // call, as from the destructor after the last Release, finds m_bInitialised false and skips
    // it.
    if (m_bInitialised && m_dll.DRQuit)
        m_dll.DRQuit();
    m_bInitialised = false;
    m_dll.Free();
    g_releasing.fetch_sub(1);
    // exchange reads the count and resets it in one step, so a drop is not reported twice.
    if (const int dropped = g_droppedWhileReleasing.exchange(0); dropped > 0)
        LOG_LINE("%d answers of the released library were dropped", dropped);
}

// Null for a market without a service; the answer handlers then drop the data.
CKelvanorService* CDRQuoteLink::FindService(std::uint16_t market) const
{
    auto found = m_services.find(market);
    return found == m_services.end() ? nullptr : found->second;
}

// True means only that the request was passed to the library, not that an answer will follow.
// False means that it was not initialised or lacks the export.
bool CDRQuoteLink::AskData(const std::string& block)
{
    if (!m_bInitialised || !m_dll.DRAskData)
        return false;
    m_dll.DRAskData(block.data(), static_cast<std::int32_t>(block.size()));
    return true;
}

// ---------------------------------------------------------------------------
// The library's callback

std::int32_t CDRQuoteLink::Callback(std::uint64_t context, std::uint32_t token, std::uint32_t message,
                                    std::uint64_t kind, const void* block, std::int32_t length)
{
    // No exception may leave this function, as its caller is the library's code behind a C
    // interface.
    try {
        // Held from the lookup until the answer is queued, so the destructor cannot take the link
        // away in between.
        std::unique_lock lock(g_linksMutex);
        auto found = Links().find(context);
        if (found == Links().end()) {
            if (MayLogDrop())
                LOG_LINE("answer 0x%llx for an unknown receiver dropped",
                         static_cast<unsigned long long>(kind));
            return 0;
        }
        CDRQuoteLink* link = found->second;
        if (message != KELVANOR_MESSAGE) {
            LOG_LINE("answer 0x%llx with message 0x%x dropped", static_cast<unsigned long long>(kind),
                     message);
            return 0;
        }
        // Read once, so that the comparison and the log line speak of the same value even if the
        // token is cleared meanwhile.
        const auto active = link->m_token.load();
        if (token == 0 || token != active) {
            if (MayLogDrop())
                LOG_LINE("answer 0x%llx with a wrong token dropped%s", static_cast<unsigned long long>(kind),
                         active == 0 ? " (the library is released)" : "");
            return 0;
        }
        if (!block || length < 0) {
            LOG_LINE("answer 0x%llx without a block dropped", static_cast<unsigned long long>(kind));
            return 0;
        }
        std::string_view view(static_cast<const char*>(block), static_cast<std::size_t>(length));
        if (std::this_thread::get_id() == link->m_owner) {
            // Released before the handler runs: a service may call the library, which may call
            // back on this same thread, and locking a std::mutex twice there would deadlock.
            lock.unlock();
            return link->OnDllMessage(kind, view);
        }
        // Still under the lock. The library gets 1 even when the queue refuses the data; that case
        // is only logged.
        link->QueueFromOtherThread(kind, view);
        return 1;
    } catch (...) {
        return 0;
    }
}

// Runs on a library thread, so it calls no service. A history block holds just the address of its
// records and is flattened here, while the call lasts; the other kinds carry their data in the
// block and are queued as they are. Unknown kinds are ignored.
void CDRQuoteLink::QueueFromOtherThread(std::uint64_t kind, std::string_view block)
{
    int queued = 0;
    switch (kind) {
    case KELVANOR_ANSWER_HISTORY: {
        std::string item, error;
        if (!BuildHistoryItem(block, item, &error)) {
            LOG_LINE("history answer dropped: %s", error.c_str());
            return;
        }
        queued = m_wnd.SendData(KELVANOR_ANSWER_HISTORY, item.data(), static_cast<int>(item.size()));
        break;
    }
    case KELVANOR_ANSWER_CODE_TABLE:
    case KELVANOR_ANSWER_QUOTES:
    case KELVANOR_ANSWER_STATUS:
        if (block.size() > static_cast<std::size_t>(INT32_MAX))
            return;
        queued = m_wnd.SendData(static_cast<int>(kind), block.data(), static_cast<int>(block.size()));
        break;
    default:
        return;
    }
    if (!queued)
        LOG_LINE("answer 0x%llx could not be queued", static_cast<unsigned long long>(kind));
}

// ---------------------------------------------------------------------------
// Answers

int CDRQuoteLink::OnDllMessage(std::uint64_t kind, std::string_view block)
{
    TP_CHECK_UI_THREAD();
    try {
        switch (kind) {
        case KELVANOR_ANSWER_CODE_TABLE:
            OnCodeTable(block);
            break;
        case KELVANOR_ANSWER_QUOTES:
            OnQuotes(block);
            break;
        case KELVANOR_ANSWER_HISTORY: {
            // Copied now: the library's records are not used after the call.
            std::string item, error;
            if (!BuildHistoryItem(block, item, &error)) {
                LOG_LINE("history answer dropped: %s", error.c_str());
                break;
            }
            // Queued even though this is the owner thread, so the service receives its records
            // from the window and not while the library may still be inside DRAskData.
            if (!m_wnd.SendData(KELVANOR_ANSWER_HISTORY, item.data(), static_cast<int>(item.size())))
                LOG_LINE("history answer could not be queued (%zu bytes)", item.size());
            break;
        }
        case KELVANOR_ANSWER_STATUS: {
            if (block.size() < KELVANOR_STATUS_AT_TEXT) {
                LOG_LINE("status notice of %zu bytes dropped", block.size());
                break;
            }
            ByteReader reader(block);
            const auto code = reader.I32();
            // The text ends at its first zero byte or, without one, at the end of the block.
            OnStatus(code, TextIn(block.substr(KELVANOR_STATUS_AT_TEXT)));
            break;
        }
        default:
            break;
        }
    } catch (const std::exception& e) {
        LOG_LINE("answer 0x%llx: %s", static_cast<unsigned long long>(kind), e.what());
    }
    return 1;
}

// Checks that all the stocks the table announces are really there before a service sees it. The
// service gets the table with its own head but without the answer header, and without bytes after
// the last stock.
void CDRQuoteLink::OnCodeTable(std::string_view block)
{
    constexpr std::size_t kHead = KELVANOR_ANSWER_HEADER_SIZE + KELVANOR_TABLE_HEAD_SIZE;
    if (block.size() < kHead) {
        LOG_LINE("code table of %zu bytes dropped: shorter than its head", block.size());
        return;
    }
    auto body = block.substr(KELVANOR_ANSWER_HEADER_SIZE);
    ByteReader reader(body);
    const auto market = reader.U16();
    reader.Seek(KELVANOR_TABLE_AT_COUNT);
    const auto count = reader.I16();
    if (count <= 0)
        return;
    // The count is a positive 16-bit number, at most 32767, so the product cannot overflow.
    const auto need = KELVANOR_TABLE_HEAD_SIZE + static_cast<std::size_t>(count) * KELVANOR_STOCK_SIZE;
    if (body.size() < need) {
        LOG_LINE("code table of market 0x%04x dropped: %d stocks need %zu bytes, it has %zu", market, count,
                 need, body.size());
        return;
    }
    if (auto* service = FindService(market))
        service->OnRecvCodeTable(body.substr(0, need), count);
}

void CDRQuoteLink::OnQuotes(std::string_view block)
{
    if (block.size() < KELVANOR_QUOTES_HEAD_SIZE) {
        LOG_LINE("quotes of %zu bytes dropped: shorter than their head", block.size());
        return;
    }
    ByteReader reader(block);
    reader.Seek(KELVANOR_QUOTES_AT_COUNT);
    const auto count = reader.I16();
    // The market is read right after the count, without another Seek, as the two fields are
    // adjacent.
    const auto market = reader.U16();
    if (count <= 0)
        return;
    const auto need = KELVANOR_QUOTES_HEAD_SIZE + static_cast<std::size_t>(count) * KELVANOR_QUOTE_SIZE;
    if (block.size() < need) {
        LOG_LINE("quotes of market 0x%04x dropped: %d records need %zu bytes, the block has %zu", market,
                 count, need, block.size());
        return;
    }
    // The slice starts at the market field, not at the block's start, and ends with the last
    // counted record; hence the offset taken from the length.
    if (auto* service = FindService(market))
        service->OnRecvQuotes(block.substr(KELVANOR_QUOTES_AT_MARKET, need - KELVANOR_QUOTES_AT_MARKET),
                              count);
}

// Flattens a history answer into one string: market, index and period as three 16-bit numbers, 6
// bytes in all, then the raw records. For 3 ticks that is 6 + 3 * KELVANOR_TICK_SIZE bytes. It
// must run during the library's callback, because the records are read from an address in the
// library's memory.
bool CDRQuoteLink::BuildHistoryItem(std::string_view block, std::string& item, std::string* error)
{
    auto fail = [error](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    if (block.size() < KELVANOR_HISTORY_HEAD_SIZE)
        return fail("shorter than its head (" + std::to_string(block.size()) + " bytes)");
    ByteReader reader(block);
    reader.Seek(KELVANOR_HISTORY_AT_MARKET);
    const auto market = reader.U16();
    const auto index = reader.U16();
    const auto period = reader.U16();
    const auto count = reader.I32();
    const auto address = reader.U64();
    // Checked before the multiplication and the copy, both of which rely on a count that is
    // neither negative nor huge.
    if (count < 0 || count > kMaxHistoryRecords)
        return fail("record count " + std::to_string(count) + " outside 0.." +
                    std::to_string(kMaxHistoryRecords));
    const auto recordSize = RecordSizeOf(period);
    const auto bytes = recordSize * static_cast<std::size_t>(count);
    // An answer without records may have a null address; it becomes an item of the 6 head bytes
    // alone.
    if (bytes > 0 && address == 0)
        return fail(std::to_string(count) + " records without an address");
    ByteWriter writer(6 + bytes);
    writer.U16(market).U16(index).U16(period);
    if (bytes > 0)
        writer.Bytes(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)), bytes);
    item = writer.Take();
    return true;
}

// The owner thread's end of the queue. History items are already flattened and go to their own
// handler; OnDllMessage would take one for a library block and read an address out of it.
void CDRQuoteLink::OnWindowData(int type, std::string_view data)
{
    TP_CHECK_UI_THREAD();
    switch (type) {
    case KELVANOR_ANSWER_HISTORY:
        OnHistoryItem(data);
        break;
    case KELVANOR_ANSWER_CODE_TABLE:
    case KELVANOR_ANSWER_QUOTES:
    case KELVANOR_ANSWER_STATUS:
        OnDllMessage(static_cast<std::uint64_t>(type), data);
        break;
    default:
        break;
    }
}

void CDRQuoteLink::OnHistoryItem(std::string_view item)
{
    // The head that BuildHistoryItem writes; anything shorter has no market to deliver to.
    if (item.size() < 6)
        return;
    ByteReader reader(item);
    const auto market = reader.U16();
    const auto index = reader.U16();
    const auto period = reader.U16();
    auto* service = FindService(market);
    if (!service)
        return;
    // The index fills the upper 16 bits and the market the lower: index 5 in market 0x0101 gives
    // 0x00050101. The shift is done unsigned, so an index of 0x8000 or more does not overflow a
    // signed number.
    const auto code = static_cast<std::int32_t>((static_cast<std::uint32_t>(index) << 16) | market);
    const auto records = item.substr(6);
    // The records go first and the request is finished after them. An answer without records takes
    // the same way with a count of 0, so its request is finished too. A period above 3 reaches
    // neither branch.
    if (period == 3) {
        service->OnRecvTickData(records, code,
                                static_cast<std::int32_t>(records.size() / KELVANOR_TICK_SIZE));
        service->FinishDllRequest(period, code);
    } else if (period <= 2) {
        service->OnRecvHisData(period, records, code,
                               static_cast<std::int32_t>(records.size() / KELVANOR_BAR_SIZE));
        service->FinishDllRequest(period, code);
    }
}

void CDRQuoteLink::OnTick()
{
    TP_CHECK_UI_THREAD();
    // A copy, because a time-out handler may register or release a market, and changing m_services
    // would disturb a loop over the map itself.
    std::vector<CKelvanorService*> services;
    for (auto& [market, service] : m_services)
        services.push_back(service);
    for (auto* service : services)
        if (FindService(service->MarketCode()) == service)
            service->CheckRequestTimeOut();
}

// Turns a status code into a state text and a remark for the server display: 0 and 1 are a failed
// sign-in, 2 is receiving, 3 is reconnecting, and other codes are ignored. For 2 the library's
// text is not used; the remark is the server's name.
void CDRQuoteLink::OnStatus(std::int32_t code, std::string_view text)
{
    if (!m_context || !m_context->settings)
        return;
    auto& settings = *m_context->settings;
    auto& catalogue = *m_context->catalogue;
    std::string state, remark;
    switch (code) {
    case 0:
    case 1:
        state = settings.LngText("Server", "SignInFailed1");
        remark = FillLngText(settings, "Server", "SignInFailed", {GbkText(std::string(text))});
        break;
    case 2:
        state = settings.LngText("Server", "Receiving1");
        // A server missing from the catalogue leaves the remark empty; the state is shown all the
        // same.
        if (auto* server = catalogue.FindServer(m_nServerID))
            remark = InLngPage(settings, GbkText(server->m_strServerName));
        break;
    case 3:
        state = settings.LngText("Common", "reconnect");
        remark = InLngPage(settings, GbkText(std::string(text)));
        break;
    default:
        return;
    }
    // Without a language text for the state there is nothing to show, and the remark is not logged
    // either.
    if (state.empty())
        return;
    if (!remark.empty())
        settings.ShowLog(remark);
    settings.ShowServerState(kStatusType, m_nServerID, state, remark);
}
