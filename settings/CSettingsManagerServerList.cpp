// The server-list download: the request, the answers, and the settings'
// 500 ms timer that retries, times out and then drives the advertisement
// check and the market-info request.
#include "foundation/core/Clock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "platform/HeapMemory.h"
#include "session/CServiceType.h"
#include "session/ProductIds.h"
#include "session/SessionTools.h"
#include "settings/CDownloadHttp.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"
#include "settings/MktInfoFile.h"
#include "settings/ServiceListDoc.h"
#include "settings/WebEndpoint.h"
#include "settings/XmlText.h"

#include <atomic>

namespace {

constexpr std::int32_t kBuildNo = 20131212;
constexpr int kMaxRetries = 3;
// An answer this large has taken memory worth giving back once it is handled.
constexpr std::size_t kGiveBackBytes = 256 * 1024;

// What a failed download's error means in the language's words (the system
// HTTP service's numbers, an HTTP status, the size limit); empty for a number
// without words.
std::string DownloadErrorMeaning(const CSettingsManager& settings, int result, int error)
{
    using Down = CWinHttpAsyncDown;
    if (result == Down::kStatusNot200)
        return settings.FindLngText("Settings", "DownErrorStatus");
    if (result == Down::kBodyTooLarge)
        return settings.FindLngText("Settings", "DownErrorTooLarge");
    switch (error) {
    case Down::kErrorTimeout:
        return settings.FindLngText("Settings", "DownErrorTimeout");
    case Down::kErrorUnrecognizedScheme:
        return settings.FindLngText("Settings", "DownErrorScheme");
    case Down::kErrorNameNotResolved:
        return settings.FindLngText("Settings", "DownErrorName");
    case Down::kErrorOperationCancelled:
        return settings.FindLngText("Settings", "DownErrorCancelled");
    case Down::kErrorCannotConnect:
        return settings.FindLngText("Settings", "DownErrorCannotConnect");
    case Down::kErrorConnectionError:
        return settings.FindLngText("Settings", "DownErrorConnection");
    case Down::kErrorInvalidServerResponse:
        return settings.FindLngText("Settings", "DownErrorResponse");
    case Down::kErrorSecureFailure:
        return settings.FindLngText("Settings", "DownErrorSecure");
    default:
        return {};
    }
}

// "下载服务列表失败，错误代码：%d。" with the code and, after it, what it means.
std::string DownServiceFailedText(const CSettingsManager& settings, int result, int error)
{
    std::string code = std::to_string(error);
    if (const std::string meaning = DownloadErrorMeaning(settings, result, error); !meaning.empty())
        code += FillText(settings.FindLngText("Settings", "DownErrorMeaning"), settings.LngPage(),
                         {CodedText(meaning, settings.LngPage())});
    return FillNumber(settings.FindLngText("Settings", "DownServiceFailed"), code);
}

// One counter for the whole process: it starts at 1 and is never reset, so
// the process retries a failed list twice in its life.
std::atomic<std::int32_t> g_retryCounter{1};

enum ListState : std::int32_t
{
    kListNotStarted = 0,
    kListRunning = 1,
    kListFinished = 2,
    kListFailed = 3,
};

} // namespace

// --- the downloader -------------------------------------------------------

CSettingsManager::CDownloadHttp::CDownloadHttp(CSettingsManager& owner) : m_owner(owner)
{
    SetMaxBodyBytes(kMaxListBytes);
}

void CSettingsManager::CDownloadHttp::OnFinished(int code, int error)
{
    // Taken, not copied: the downloader keeps no list-sized buffer after it.
    std::string body = std::move(m_body);
    m_body = std::string();
    CWinHttpAsyncDown::OnFinished(code, error);
    try {
        if (m_nKind == kServerList) {
            if (m_owner.GetProductID() == kProductNoServerList)
                m_owner.OnServiceListText("nochange");
            else if (code != kComplete)
                m_owner.OnDownServerListFailed(code, error);
            else
                m_owner.OnServiceListText(body);
        } else if (m_nKind == kDirectory) {
            if (code != kComplete)
                body.clear();
            m_owner.OnDirectoryListText(body);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    if (body.size() < kGiveBackBytes)
        return;
    // The list, its parse and the saved file's text are gone: what they took goes back.
    body = std::string();
    platform::ReleaseFreeMemory();
}

CSettingsManager::CDownloadHttp& CSettingsManager::Http()
{
    if (!m_http)
        m_http = std::make_unique<CDownloadHttp>(*this);
    return *m_http;
}

std::int32_t CSettingsManager::RetryCounter()
{
    return g_retryCounter.load();
}

void CSettingsManager::ResetRetryCounterForTests()
{
    g_retryCounter.store(1);
}

// --- starting a download --------------------------------------------------

int CSettingsManager::DownloadServiceXML(int user)
{
    try {
        auto& http = Http();
        if (user == 0) {
            if (m_nMan != 0)
                return 1;
        } else {
            if (m_nServiceListState != kListFinished)
                return 1;
            http.m_nKind = CDownloadHttp::kNotAsked; // the directory list is fetched again
            http.m_bWaitOver = 0;
        }

        if (FindServiceType(CServiceType::kLocalPartnerType)) {
            if (http.m_nKind < 0 && http.m_bWaitOver == 0) {
                // The directory list first; the server list follows its answer.
                http.m_nKind = CDownloadHttp::kDirectory;
                http.m_bWaitOver = 0;
                http.m_nDirStartTick = Clock().TickMs();
                auto url =
                    WebEndpoint(WebEndpoints::kServerListBase,
                                FormatString("/directory/serverlist.php?productid=%d", GetProductID()));
                LOG_LINE("%s", url.c_str());
                if (!http.Download(url.c_str())) {
                    LOG_ERROR("m_http.Download return false. URL=%s.", url.c_str());
                    OnDirectoryListText({}); // the server list follows at once
                }
                return 1;
            }
            if (http.m_nKind == CDownloadHttp::kDirectory)
                LOG_LINE("the directory list still outstanding gives way to the server list");
            // Otherwise the directory list has been handled: the server list is
            // asked (for a retry as well, which a gate on the wait-over flag
            // turned into nothing).
        }

        LOG_LINE("start DownloadServiceXML, state=%d", m_nServiceListState);
        if (!m_hostInfo) {
            LOG_LINE("DownloadServiceXML\xb5\xc8\xb4\xfd\xf0\xd4\xf0\xd3\xd0\xc5\xcf\xa2"); // 等待鹪鹩信息
            return 1;
        }
        if (m_mapServiceType.empty())
            m_nListVersion = 0;
        if (m_nServiceListState == kListRunning) {
            LOG_LINE("DownloadServiceXML\xd5\xfd\xd4\xda\xcf\xc2\xd4\xd8"); // 正在下载
            return 1;
        }
        LOG_LINE("DownloadServiceXML\xbf\xaa\xca\xbc\xcf\xc2\xd4\xd8"); // 开始下载

        const auto product = GetProductID();
        std::string url;
        if (product == kProductRegional)
            url = WebEndpoint(WebEndpoints::kRegionalServerListBase,
                              FormatString("/serverlist.php?productid=%d&version=%d&buildno=%d&lastnettype=%d"
                                           "&AppSubNameKey=",
                                           product, m_nListVersion, kBuildNo, m_nNetType) +
                                  PercentEncode(m_strAppSubNameKey));
        else
            url = WebEndpoint(WebEndpoints::kServerListBase,
                              FormatString("/server_v4/serverlist.php?productid=%d&version=%d&buildno=%d"
                                           "&lastnettype=%d",
                                           product, m_nListVersion, kBuildNo, m_nNetType));
        LOG_LINE("%s\r\n", url.c_str());

        m_nServiceListState = kListRunning;
        http.m_nStartTick = Clock().TickMs();
        http.m_bWaitOver = 0;
        http.m_nKind = CDownloadHttp::kServerList;
        if (!http.Download(url.c_str())) {
            LOG_ERROR("m_http.Download return false. URL=%s.", url.c_str());
            ShowLog(FindLngText("Settings", "DownServiceFailed1"));
            m_nServiceListState = kListFailed;
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// --- what the downloader reports ------------------------------------------

void CSettingsManager::OnServiceListText(const std::string& text)
{
    if (m_ui)
        m_ui->EnableServiceListUpdate();
    Http().m_bWaitOver = 0;
    OnServerListAnswer(text);
}

void CSettingsManager::OnDownServerListFailed(int result, int error)
{
    if (m_ui)
        m_ui->EnableServiceListUpdate();
    LOG_LINE("download server list failed! result=%d, error=%d", result, error);
    ShowLog(DownServiceFailedText(*this, result, error));
    Http().m_bWaitOver = 0;
    m_nServiceListState = kListFailed;
}

void CSettingsManager::OnDirectoryListText(const std::string& text)
{
    auto& http = Http();
    if (http.m_nKind != CDownloadHttp::kDirectory)
        return;
    http.m_nKind = CDownloadHttp::kServerList;
    http.m_bWaitOver = 1;
    if (!text.empty())
        ReadKelvanorServices(text);
    DownloadServiceXML(0);
}

// --- the answers ----------------------------------------------------------

void CSettingsManager::OnServerListAnswer(const std::string& text)
{
    try {
        if (text == "nochange") {
            m_nServiceListState = kListFinished;
            return;
        }
        if (text.size() > 10 && text.compare(0, 9, "netchange") == 0) {
            m_nNetType = ReadDecimal(text.c_str() + 10);
            m_nServiceListState = kListFinished;
            return;
        }
        OnReceiveServiceXML(text);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CSettingsManager::OnReceiveServiceXML(const std::string& text)
{
    try {
        // Nothing is stopped for an answer that is no list naming a service
        // type (a proxy's page, "nochange" with a line end): the running groups
        // go on, and the timer retries.
        // The text is read once; its entries stay until the catalogue holds them.
        ServiceListText read = ReadServiceListText(text);
        const bool usable = read.status == ServiceListText::Status::Read && NamesAType(read.list);
        if (!usable) {
            LOG_ERROR("the answer is no service list that names a service type; the catalogue stays. "
                      "xml=%s. %s",
                      LogExcerpt(text).c_str(), read.error.c_str());
            ShowLog(FindLngText("Settings", "ParseServiceXMLFailed"));
            m_nServiceListState = kListFailed;
            return;
        }

        std::set<int> stopped;
        for (int typeId : ServiceTypeIds()) {
            auto* type = FindServiceType(typeId);
            if (type && type->m_bStarted) {
                stopped.insert(typeId);
                type->Stop();
            }
        }

        auto restartStopped = [this, &stopped] {
            for (int typeId : stopped)
                if (FindServiceType(typeId))
                    StartServiceTypeVia(typeId, 0);
        };

        const int merged = MergeServiceList(read.list, text);
        read = ServiceListText();
        if (merged != 1) {
            // The merge failed part way: the catalogue may be half the old
            // list and half the new, so the stopped types stay stopped until
            // the retry brings a list that merges (or the user starts them).
            ShowLog(FindLngText("Settings", "ParseServiceXMLFailed"));
            m_nServiceListState = kListFailed;
            return;
        }
        m_strServiceListFault.clear(); // the list file is written anew from this one
        m_bServiceListUnreadable = false;
        if (m_startManager)
            m_startManager->RebuildRunList();
        else if (m_runtime)
            m_runtime->RebuildRunList();
        SaveServiceXML();
        SaveOnlyServer();
        SaveOnlyPort();
        ShowLog(FillNumber(FindLngText("Settings", "GettedNewServiceXML"), m_nListVersion));
        UpdateMktInfo();
        m_nServiceListState = kListFinished;
        LOG_LINE(
            "\xc8\xa1\xbb\xd8\xc5\xe4\xd6\xc3\xce\xc4\xbc\xfe\xba\xf3\xc2\xed\xc9\xcf\xb2\xe2\xcb\xd9"); // 取回配置文件后马上测速
        // The status page starts the stopped types with the speed test's first
        // result; without it they start again at once, so no group stays stopped.
        if (!m_ui || !m_ui->SpeedTestNewList(stopped))
            restartStopped();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- the timer ------------------------------------------------------------

void CSettingsManager::OnSettingsTimer()
{
    try {
        auto& http = Http();
        const auto now = Clock().TickMs();

        if (m_nServiceListState == kListFailed) {
            if (g_retryCounter.load() >= kMaxRetries) {
                LOG_LINE("\xb3\xac\xb9\xfd"
                         "3\xb4\xce"); // 超过3次
                m_nServiceListState = kListFinished;
                ShowLog(FindLngText("Settings", "GetServiceXMLFailed"));
            } else {
                auto count = ++g_retryCounter;
                LOG_LINE("%d\xb4\xce\xa3\xac\xd6\xd8\xd0\xc2"
                         "DownloadServiceXML",
                         count); // %d次，重新
                DownloadServiceXML(0);
            }
        }

        if (http.m_bWaitOver == 0 && m_nServiceListState == kListRunning &&
            now - http.m_nStartTick > kListTimeoutMs) {
            http.m_bWaitOver = 1;
            m_nServiceListState = kListFinished;
            ShowLog(FindLngText("Settings", "GetServiceXMLFailed"));
            LOG_LINE("\xc8\xa1\xb7\xfe\xce\xf1\xc6\xf7\xc1\xd0\xb1\xed\xb3\xac\xca\xb1"); // 取服务器列表超时
        }

        // The directory list has a time-out of its own: unanswered, it would
        // hold the server list back for good.
        if (http.m_nKind == CDownloadHttp::kDirectory && now - http.m_nDirStartTick > kListTimeoutMs) {
            LOG_LINE("the directory list has not come within %lld ms; the server list follows",
                     static_cast<long long>(kListTimeoutMs));
            OnDirectoryListText({});
        }

        if (m_nServiceListState == kListFinished && m_hostInfo) {
            if (m_ui)
                m_ui->CheckAdPage();
            const auto product = GetProductID();
            if (product != kProductRegional && product != kProductNoServerList && !m_strMarketList.empty() &&
                m_runtime) {
                m_runtime->QueueMarketInfoRequest(MktInfoRequest::Build(product, m_strMarketList));
                m_strMarketList.clear();
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
