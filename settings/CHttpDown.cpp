/*
 * Fetches the market information for a product and its market list, saves it as a settings file
 * and tells the host. The work moves by messages to the downloader thread: a queued record marks
 * the table entry as waiting, StartNextRequest picks it and sends the start, DownMktUpdateInfo
 * downloads, and the end comes back as a message that FinishDownMktUpdateInfo judges before the
 * next pick. The request table is guarded by m_tableLock, the file by MktInfoFile's own lock.
 */
#include "settings/CHttpDown.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "settings/ISettingsPeers.h"
#include "settings/MktInfoFile.h"
#include "settings/SettingsFile.h"
#include "settings/WebEndpoint.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <pugixml.hpp>

namespace {

// The whole of one fetch may take at most this long (slow trickles end too).
constexpr int kLifetimeS = 120;

// All children go first, so that child_value() later reads back exactly this text and no older
// piece of it.
void SetContent(pugi::xml_node element, const std::string& text)
{
    while (auto child = element.first_child())
        element.remove_child(child);
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

} // namespace

// Built at the first call; C++ runs the initialisation of a local static once, even when several
// threads arrive together.
CHttpDown& CHttpDown::GetInstance()
{
    static CHttpDown instance;
    return instance;
}

CHttpDown::CHttpDown(IClock* clock) : CAsyncHttp3(clock) {}

CHttpDown::~CHttpDown()
{
    if (State() != 0)
        StopAll();
    StopBeforeDestroy(); // a thread a stop left behind ends while this object is whole
}

void CHttpDown::Start()
{
    // A stop leaves this flag set, and while it is set no request starts, so it must be cleared
    // before the thread runs again.
    m_stopping = false;
    CWndThread::Start(0);
}

void CHttpDown::StopAll()
{
    // The connection lives on the downloader thread: it is stopped there,
    // before the thread ends behind this message.
    SendThreadData(kStopConnection, nullptr, 0);
    Stop(true);
}

// Returns a copy made under the lock, so the caller's value does not change while it is read.
// State -1 marks a kind that has no entry.
CHttpDown::Request CHttpDown::RequestOf(int kind) const
{
    std::lock_guard lock(m_tableLock);
    auto found = m_requests.find(kind);
    if (found == m_requests.end())
        return {-1, 0, kMaxAttempts};
    return found->second;
}

void CHttpDown::OnThreadData(int type, int len, const char* data)
{
    try {
        switch (type) {
        case kStartRequest: {
            if (m_stopping)
                return;
            {
                std::lock_guard lock(m_tableLock);
                auto found = m_requests.find(m_currentKind);
                if (found == m_requests.end())
                    return;
                // Marked and counted before the download starts; the count decides later whether a
                // retry is due. The block ends the lock first, because DownMktUpdateInfo takes it
                // itself when the download cannot start.
                found->second.state = kRunning;
                ++found->second.attempts;
            }
            if (m_currentKind == kMarketInfo)
                DownMktUpdateInfo();
            break;
        }
        case kRequestEnded: {
            // Two 32-bit numbers, the reason and then the generation, in the order
            // OnFinishedDownload writes them.
            if (len < 8 || !data)
                return;
            ByteReader reader(data, static_cast<std::size_t>(len));
            const int reason = reader.I32();
            if (reader.I32() != m_generation)
                return; // a download that a newer one replaced
            {
                std::lock_guard lock(m_tableLock);
                if (!m_requests.contains(m_currentKind))
                    return;
            }
            if (m_currentKind == kMarketInfo)
                FinishDownMktUpdateInfo(reason);
            m_body.clear();
            StartNextRequest();
            break;
        }
        case kStopConnection:
            // Set before the stop, so that the end which the stop reports cannot lead to another
            // start.
            m_stopping = true;
            m_download.Stop(HTTPEND_STOPPED);
            break;
        case kQueueRequest:
            QueueRequest(std::string_view(data ? data : "", data ? static_cast<std::size_t>(len) : 0));
            StartNextRequest();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CHttpDown::QueueRequest(std::string_view record)
{
    std::lock_guard lock(m_tableLock);
    auto& entry = m_requests[kMarketInfo]; // a new entry is {0, 0, 3}
    std::int32_t productId = 0;
    std::string list;
    if (!MktInfoRequest::Parse(record, productId, list))
        return;
    // Taken over even when the list is unchanged; that alone starts no fetch, but the next one
    // uses the new product.
    m_productId = productId;
    // The same list (in any letter case) is not fetched again.
    if (SameName(list, m_marketList))
        return;
    m_marketList = list;
    // This also overwrites kRunning: a new list does not wait for the old download, and the end of
    // the old one is dropped if its generation is out of date by then. The attempts start again
    // from zero for the new list.
    entry.state = kWaiting;
    entry.attempts = 0;
}

void CHttpDown::StartNextRequest()
{
    if (m_stopping)
        return;
    int next = -1;
    {
        std::lock_guard lock(m_tableLock);
        for (const auto& [kind, entry] : m_requests) {
            if (entry.state == kRunning)
                return; // one request at a time
            if (entry.state == kWaiting || entry.state == kRetryDue) {
                next = kind;
                break;
            }
        }
    }
    if (next < 0)
        return;
    // The start message carries no kind, so the kind must be stored before it is sent.
    m_currentKind = next;
    SendThreadData(kStartRequest, nullptr, 0);
}

// Asks with the version of the saved file, or with 0 when there is no usable one: file missing or
// unreadable, another root, or no V. With V="37" and a matching MS the address ends in version=37.
void CHttpDown::DownMktUpdateInfo()
{
    int version = 0;
    {
        std::lock_guard lock(MktInfoFile::Lock());
        std::string text;
        pugi::xml_document doc;
        if (ReadSettingsFile(MktInfoFile::Path(), text) && LoadXmlText(doc, text, XmlTextRoad::File)) {
            auto root = doc.document_element();
            if (SameName(root.name(), "WrenTrader")) {
                const char* v = root.attribute("V").value();
                if (*v)
                    version = ReadDecimal(v);
                auto ms = root.child("MS");
                // The comparison is exact, so a list that differs only in letter case also asks
                // with 0. A file without MS keeps its version.
                if (ms && std::string_view(ms.child_value()) != m_marketList)
                    version = 0; // the file belongs to another list
            }
        }
    }
    auto url = WebEndpoint(
        WebEndpoints::kMarketInfoBase,
        FormatString("/server_v4/marketinfoupdate.php?productid=%d&version=%d", m_productId, version));
    LOG_LINE("down mkt update xml, url=%s\r\n", url.c_str());
    m_body.clear();
    m_bodyTooLarge = false;
    // Each download gets its own number, which tells its end message apart from one still queued
    // for an earlier download.
    ++m_generation;
    if (!m_download.Download(url.c_str(), kTimeoutS, kLifetimeS)) {
        std::lock_guard lock(m_tableLock);
        // Left at kRunning, the entry would make StartNextRequest return every time. A download
        // that cannot start is not retried.
        m_requests[m_currentKind].state = kFailed;
    }
}

void CHttpDown::OnProcessData(const char* data, int len)
{
    if (m_currentKind != kMarketInfo || m_bodyTooLarge || !data || len <= 0)
        return;
    // A negative length is raised to 0 before the cast; as an unsigned number it would be huge and
    // every such answer would be refused.
    const auto announced = static_cast<std::size_t>(std::max(m_download.ExpectedLength(), 0));
    if (announced > kMaxBodyBytes || m_body.size() + static_cast<std::size_t>(len) > kMaxBodyBytes) {
        m_bodyTooLarge = true;
        m_body.clear();
        m_download.Stop(HTTPEND_STOPPED); // reports the end
        return;
    }
    m_body.append(data, static_cast<std::size_t>(len));
}

void CHttpDown::OnFinishedDownload(int reason, int error)
{
    (void)error;
    if (m_currentKind != kMarketInfo)
        return;
    // The end is only passed on here; judging it and starting the next request happen in
    // OnThreadData, outside the download's callback.
    const std::string message = ByteWriter(8).I32(reason).I32(m_generation).Take();
    SendThreadData(kRequestEnded, message.data(), static_cast<int>(message.size()));
}

void CHttpDown::FinishDownMktUpdateInfo(int reason)
{
    auto setState = [this](std::int32_t state) {
        std::lock_guard lock(m_tableLock);
        m_requests[m_currentKind].state = state;
    };
    // Tested before the reason, because the stop at the limit is not a complete end and would
    // otherwise fall through to the retry below.
    if (m_bodyTooLarge) {
        LOG_LINE("down mkt update xml error, the answer is over %zu bytes: refused\r\n", kMaxBodyBytes);
        setState(kFailed);
        return;
    }
    if (reason == HTTPEND_COMPLETE && m_body.find("<html>") == std::string::npos) {
        // Done means fetched, not saved: when CheckMktUpdateInfo then saves nothing, the request
        // is still not repeated.
        setState(kDone);
        if (CheckMktUpdateInfo()) {
            LOG_LINE("down and save mkt update xml successful\r\n");
            SendNotice();
        }
        return;
    }
    if (reason == HTTPEND_COMPLETE) {
        LOG_LINE("down mkt update xml error, text=%s\r\n", LogExcerpt(m_body).c_str());
        setState(kFailed);
        return;
    }
    LOG_LINE("down mkt update xml failed, type=%d\r\n", reason);
    std::lock_guard lock(m_tableLock);
    auto& entry = m_requests[m_currentKind];
    // Only an incomplete download is retried. With three attempts allowed, the first and second
    // failures give kRetryDue and the third gives kFailed, as 3 < 3 is false.
    entry.state = entry.attempts < entry.maxAttempts ? kRetryDue : kFailed;
}

bool CHttpDown::CheckMktUpdateInfo()
{
    // Nothing is saved (nor said) where this user may only read the folder.
    if (!CStartupFacts::Get().programFolderWritable)
        return false;
    pugi::xml_document doc;
    std::string error;
    if (!LoadXmlText(doc, m_body, XmlTextRoad::PeerAnswer, &error, true)) {
        LOG_LINE("the market information does not parse (%s); nothing is saved", error.c_str());
        return false;
    }
    auto root = doc.document_element();
    if (!SameName(root.name(), "WrenTrader")) {
        LOG_LINE("the market information has the root \"%s\"; nothing is saved", root.name());
        return false;
    }
    auto ms = root.child("MS");
    if (!ms)
        ms = root.append_child("MS");
    // Records which list the file belongs to; DownMktUpdateInfo compares it before it trusts the
    // saved version.
    SetContent(ms, m_marketList);
    // The same lock is held while DownMktUpdateInfo reads, so it cannot meet a half-written file.
    // Parsing stays outside it to keep the hold short.
    std::lock_guard lock(MktInfoFile::Lock());
    if (!WriteSettingsFile(MktInfoFile::Path(), SaveXmlText(doc, true), &error)) {
        LOG_ERROR("open file failed.error info:%s", error.c_str());
        return false;
    }
    return true;
}

void CHttpDown::SendNotice()
{
    // Loaded once, so the test and the call use the same pointer. Without a runtime the file stays
    // saved and no notice goes out.
    if (auto* runtime = m_runtime.load())
        runtime->SendToHost(MktInfoFile::HostNotice());
}
