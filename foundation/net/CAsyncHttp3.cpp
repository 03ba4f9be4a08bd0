/*
 * Fetches an http URL with a GET and passes the body on to an owner object. Download parses the
 * URL, resets the state of the previous download and starts the connector; OnConnect then sends
 * the request, and OnReceiveData runs the incoming bytes through the response reader and hands on
 * the body pieces. The end reaches the owner through Finish or OnStop, which share m_reported so
 * that one download gives one report. m_generation and the life token show OnReceiveData whether a
 * callback has started another download or destroyed the object.
 */
#include "foundation/net/CAsyncHttp3.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    // The size test must come first: std::equal reads as many characters from text as prefix has.
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

bool IsHostChar(char c)
{
    // The cast matters because isalnum is undefined for negative char values. Leaving out '@' and
    // '[' refuses credentials and bracketed IPv6 addresses.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Splits "http://host[:port][/path][?query]" into host, port and object. The
// object keeps its bytes, except that blanks and control bytes are
// percent-encoded so that they can never end the request line.
bool ParseHttpUrl(std::string_view url, std::string& host, int& port, std::string& object)
{
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front())))
        url.remove_prefix(1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back())))
        url.remove_suffix(1);
    if (!StartsWithNoCase(url, "http://")) {
        LOG_LINE("only http URLs can be fetched here");
        return false;
    }
    url.remove_prefix(7);
    // Without a path, query or fragment the search gives npos, which min turns into the end of the
    // URL.
    const std::size_t authorityEnd = std::min(url.find_first_of("/?#"), url.size());
    const std::string_view authority = url.substr(0, authorityEnd);
    std::string_view rest = url.substr(authorityEnd);
    const std::size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty() || name.size() > 255 || !std::all_of(name.begin(), name.end(), IsHostChar))
        return false;
    port = 80;
    if (colon != std::string_view::npos) {
        const std::string_view digits = authority.substr(colon + 1);
        // Five digits at most keep std::stoi from overflowing; 99999 still converts and is then
        // refused by the range test.
        if (digits.empty() || digits.size() > 5 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        port = std::stoi(std::string(digits));
        if (port < 1 || port > 65535)
            return false;
    }
    rest = rest.substr(0, rest.find('#'));
    object.clear();
    if (rest.empty() || rest.front() != '/')
        object.push_back('/');
    for (char c : rest) {
        // As a signed char, a byte from 0x80 up would be negative and count as a control byte;
        // unsigned, it passes through unchanged.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7f)
            object += FormatString("%%%02X", b);
        else
            object.push_back(c);
    }
    host.assign(name);
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// CAsyncHttp3::CDownload

CAsyncHttp3::CDownload::CDownload(IClock* clock) : CConnector3(clock) {}

int CAsyncHttp3::CDownload::Download(const char* url, int timeoutS, int lifetimeS)
{
    if (!url || !ParseHttpUrl(url, m_host, m_port, m_object)) {
        LOG_LINE("CAsyncHttp3::CDownload::Download: AfxParseURL error.");
        return 0;
    }
    m_reader.Reset();
    m_reported = false;
    // Makes an OnReceiveData call that is still handing out pieces of the previous download drop
    // the rest.
    ++m_generation;
    SetServer(m_host, m_port, timeoutS, 1, lifetimeS < 0 ? timeoutS : lifetimeS, 1);
    if (!Start()) {
        LOG_LINE("CAsyncHttp3::CDownload::Download: Start error.");
        // A failed start is told by the return value alone; the flag keeps later events from
        // reporting it as well.
        m_reported = true;
        return 0;
    }
    return 1;
}

std::string CAsyncHttp3::CDownload::BuildRequest() const
{
    return "GET " + m_object + " HTTP/1.1\r\nHost:" + m_host +
           "\r\nAccept:*/*\r\nUser-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows "
           "98)\r\nConnection:Keep-Alive\r\n\r\n";
}

void CAsyncHttp3::CDownload::OnConnect()
{
    if (!m_pOwner)
        return;
    const std::string request = BuildRequest();
    Send(request.data(), static_cast<int>(request.size()));
}

void CAsyncHttp3::CDownload::OnReceiveData(const char* data, int len)
{
    if (!m_pOwner || m_reported)
        return;
    std::vector<std::string_view> pieces;
    const int reason = m_reader.Feed(std::string_view(data, static_cast<std::size_t>(len)),
                                     [&pieces](std::string_view piece) { pieces.push_back(piece); });
    // Read before the callbacks, because a download started from one of them resets the reader.
    const int error = m_reader.Error();
    // The owner may stop or start another download from its callback: hand on
    // nothing that belongs to a download which has ended since.
    const unsigned generation = m_generation;
    const std::weak_ptr<const char> life = LifeToken();
    for (std::string_view piece : pieces) {
        // The life token has to be tested first: once it has expired, the members in the other
        // tests no longer exist.
        if (life.expired() || m_reported || generation != m_generation || !m_pOwner)
            return;
        m_pOwner->OnProcessData(piece.data(), static_cast<int>(piece.size()));
    }
    if (life.expired())
        return;
    if (reason != HTTPEND_NONE && !m_reported && generation == m_generation)
        Finish(reason, error);
}

void CAsyncHttp3::CDownload::OnClose(int state, int socketError)
{
    // A server that hangs up before the body is complete.
    const bool closedByServer = state == CONNSTATE_RECEIVE && socketError == 0;
    // A close while receiving without a socket error becomes HTTPEND_CLOSED; otherwise the
    // connection state itself is the reason. After a reported end, Finish ignores the call.
    Finish(closedByServer ? HTTPEND_CLOSED : state, socketError);
}

void CAsyncHttp3::CDownload::OnStop(int reason)
{
    if (m_reported)
        return;
    // Set before the callback: a download started there clears the flag, and setting it afterwards
    // would silence that new download.
    m_reported = true;
    if (m_pOwner)
        m_pOwner->OnFinishedDownload(reason, 0);
}

void CAsyncHttp3::CDownload::Finish(int reason, int error)
{
    if (m_reported)
        return;
    // Reported once: the connector is stopped quietly first, so that the owner
    // may start the next download from its callback.
    m_reported = true;
    Stop(reason);
    if (m_pOwner)
        m_pOwner->OnFinishedDownload(reason, error);
}

// ---------------------------------------------------------------------------
// CAsyncHttp3

CAsyncHttp3::CAsyncHttp3(IClock* clock) : m_download(clock)
{
    m_download.m_pOwner = this;
}

CAsyncHttp3::~CAsyncHttp3()
{
    // Cleared before Stop so that no callback reaches this object, whose subclass part is already
    // destroyed.
    m_download.m_pOwner = nullptr;
    m_download.Stop(1);
}

void CAsyncHttp3::SetProxy(const ProxySettings& proxy)
{
    m_download.SetProxy(proxy);
}
