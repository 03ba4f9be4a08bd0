/*
 * Asks the portal about one user and turns whatever comes back into a single report to the
 * caller's sink. Start drops the earlier request's state and begins the download, OnProcessData
 * gathers the body, and OnFinishedDownload has ParseXML judge it before it calls AuthFinished. The
 * m_running flag ties these steps together: bytes or an end that arrive while it is false are
 * ignored. Exceptions on the way become a failure to start or a verdict that is not a refusal.
 */
#include "settings/CFreeUserAuthHttp.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "settings/CSettingsManager.h"
#include "settings/WebEndpoint.h"
#include "settings/XmlText.h"

#include <algorithm>
#include <exception>
#include <pugixml.hpp>

namespace {

constexpr const char kSection[] = "FreeUserAuthHttp";
constexpr const char kPath[] = "/bglogin.aspx";

// The portal's answer, as long as its body may be.
const MarkupRoad kAnswerRoad{.name = "free-user answer",
                             .bound = {CFreeUserAuthHttp::kMaxBodyBytes, kMarkupNodes}};

// "返回不成功。nType=%d"
constexpr const char kLogIncomplete[] =
    "CAsyncHttp::OnClose()\xb7\xb5\xbb\xd8\xb2\xbb\xb3\xc9\xb9\xa6\xa1\xa3nType=%d";
// "没有任何节点。xml=%s"
constexpr const char kLogNoElement[] = "\xc3\xbb\xd3\xd0\xc8\xce\xba\xce\xbd\xda\xb5\xe3\xa1\xa3xml=%s";
// "没有找到ret节点。xml=%s"
constexpr const char kLogNoRet[] = "\xc3\xbb\xd3\xd0\xd5\xd2\xb5\xbdret\xbd\xda\xb5\xe3\xa1\xa3xml=%s";
// "stat属性值不正确。xml=%s"
constexpr const char kLogBadStat[] = "stat\xca\xf4\xd0\xd4\xd6\xb5\xb2\xbb\xd5\xfd\xc8\xb7\xa1\xa3xml=%s";

// The password part goes in exactly as given, so the caller must encode it first. That lets the
// log address carry plain asterisks while RequestUrl passes an encoded password; a user name "a&b"
// becomes "a%26b" and cannot open a parameter of its own.
std::string Query(std::string_view user, std::string_view passwordPart)
{
    return std::string(kPath) + "?username=" + PercentEncode(user) + "&password=" + std::string(passwordPart);
}

} // namespace

// Only a reference to the texts is kept, and they are looked up when an answer is judged, so the
// settings manager must outlive this object.
CFreeUserAuthHttp::CFreeUserAuthHttp(const CSettingsManager& texts, IClock* clock)
    : CAsyncHttp3(clock), m_texts(texts)
{}

CFreeUserAuthHttp::~CFreeUserAuthHttp() = default;

std::string CFreeUserAuthHttp::RequestUrl(std::string_view user, std::string_view password)
{
    return WebEndpoint(WebEndpoints::kPortalBase, Query(user, PercentEncode(password)));
}

std::string CFreeUserAuthHttp::UrlForLog(std::string_view user)
{
    return WebEndpoint(WebEndpoints::kPortalBase, Query(user, "***"));
}

std::string CFreeUserAuthHttp::Text(std::string_view key) const
{
    return m_texts.FindLngText(kSection, key);
}

bool CFreeUserAuthHttp::Start(const std::string& user, const std::string& password,
                              const ProxySettings& proxy, IPortalSignInSink& sink)
{
    try {
        // A new request forgets the earlier one: its bytes and verdict never
        // mix with this one's.
        m_body.clear();
        m_bodyTooLarge = false;
        m_verdict = Verdict{};
        // Only the address is kept, so the sink must stay alive for as long as this request can
        // still report.
        m_sink = &sink;
        SetProxy(proxy);
        LOG_LINE("portal sign-in: %s", UrlForLog(user).c_str());
        m_running = m_download.Download(RequestUrl(user, password).c_str(), kTimeLimitS, kTimeLimitS) != 0;
        if (!m_running)
            m_sink = nullptr;
        return m_running;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        m_sink = nullptr;
        m_running = false;
        return false;
    }
}

void CFreeUserAuthHttp::OnProcessData(const char* data, int len)
{
    LOG_LINE("buff size=%d", len);
    if (!m_running || !data || len <= 0 || m_bodyTooLarge)
        return;
    const auto size = static_cast<std::size_t>(len);
    // The sum is tested before the append, so m_body never grows past 65536 bytes: with 65000
    // held, a piece of 536 still fits and one of 537 ends the download.
    if (m_body.size() + size > kMaxBodyBytes) {
        // No portal answer is this long: read no further; the end reports it.
        m_bodyTooLarge = true;
        m_body.clear();
        m_download.Stop(HTTPEND_STOPPED);
        return;
    }
    m_body.append(data, size);
}

void CFreeUserAuthHttp::OnFinishedDownload(int endCode, int socketError)
{
    if (!m_running)
        return;
    // Cleared before the answer is judged, so a second end for the same request returns at the
    // check above and the sink hears of it once.
    m_running = false;
    try {
        if (m_bodyTooLarge) {
            // The body was emptied when the limit was passed, so this case must not reach
            // ParseXML, which would judge the answer by an empty text.
            m_verdict = Verdict{};
            m_verdict.reason = Text("FailedXML");
            LOG_LINE("the answer is longer than %zu bytes; not read", kMaxBodyBytes);
        } else {
            m_verdict = ParseXML(m_body, endCode, socketError);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        m_verdict = Verdict{};
        m_verdict.reason = Text("FailedXML");
    }
    m_body.clear();
    m_bodyTooLarge = false;
    IPortalSignInSink* sink = m_sink;
    m_sink = nullptr;
    if (!sink)
        return;
    // Only the portal's refusal holds the start back.
    sink->AuthFinished(m_verdict.refused ? 0 : 1, m_verdict.reason);
}

// Checks run from the transport inwards: end code, markup, top element, stat, then the number.
// Each early return leaves passed and refused both false, which OnFinishedDownload reports as 1,
// like a pass. No member is changed, so a call does not disturb a running request.
CFreeUserAuthHttp::Verdict CFreeUserAuthHttp::ParseXML(std::string_view body, int endCode, int status) const
{
    Verdict verdict;
    if (endCode != HTTPEND_COMPLETE) {
        verdict.reason = Text("FailedLink") + " " + std::to_string(endCode);
        // The third argument is an HTTP status only for this end code, so the other ends log the
        // code alone.
        if (endCode == HTTPEND_STATUS)
            LOG_LINE("%s, status %d", FormatString(kLogIncomplete, endCode).c_str(), status);
        else
            LOG_LINE(kLogIncomplete, endCode);
        return verdict;
    }
    // Every apostrophe is read as a double quotation mark, so that a
    // single-quoted attribute (or one opened by one quote and closed by the
    // other) reads as a double-quoted one.
    std::string text(body);
    std::replace(text.begin(), text.end(), '\'', '"');
    pugi::xml_document doc;
    const MarkupRead read = ReadMarkup(doc, text, kAnswerRoad);
    // Taken from the body as received, not from the copy with replaced quotes, so the log shows
    // what the portal sent.
    const std::string excerpt = LogExcerpt(body);
    // Markup without any element is let through here, so that it gets the FailedTag reason below
    // instead of FailedXML.
    if (!read && read.parse != pugi::status_no_document_element) {
        verdict.reason = Text("FailedXML");
        LOG_LINE("xml.SetDoc return false. xml=%s", excerpt.c_str());
        return verdict;
    }
    const pugi::xml_node root = doc.document_element();
    if (!root) {
        verdict.reason = Text("FailedTag");
        LOG_LINE(kLogNoElement, excerpt.c_str());
        return verdict;
    }
    if (!SameName(root.name(), "ret")) {
        verdict.reason = Text("FailedTag");
        LOG_LINE(kLogNoRet, excerpt.c_str());
        return verdict;
    }
    // A missing stat attribute reads as an empty string and so fails here too.
    if (!SameName(root.attribute("stat").value(), "ok")) {
        verdict.reason = Text("FailedStatus");
        LOG_LINE(kLogBadStat, excerpt.c_str());
        return verdict;
    }
    // For example, <ret stat='ok'>1</ret> passes, while the same answer with 0 falls through to
    // the refusal below.
    if (LeadingInt(root.text().get()) != 0) {
        verdict.passed = true;
        return verdict;
    }
    verdict.refused = true;
    verdict.reason = Text("FailedPass");
    return verdict;
}
