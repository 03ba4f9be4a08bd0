/*
 * Carries out the commands that a host program sends to the driver: start, sign-in, quit, window
 * and status requests, and requests for single stocks. Each handler turns its command into calls
 * on the settings object, on a service looked up there, or on the main window, which may be absent
 * and is tested before each use. Answers go back through Send. For one kind of product the start
 * takes two commands: xSetWtInfo only asks the host to wait, and xSetInfoUserPass later loads the
 * service list. Shared state is small: the flags that keep a repeated quit from stopping twice or
 * logging twice, and a registry object created on demand.
 */
#include "settings/CWrenStockDriver.h"

#include "foundation/core/PathUtil.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/thread/EventLoopExit.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/wire/HostCommand.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"
#include "platform/Registry.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"
#include "session/ProductIds.h"
#include "session/ServiceKinds.h"
#include "settings/IHostCommandSettings.h"
#include "settings/IMainWindow.h"

#include <cstdlib>
#include <exception>

namespace {

constexpr std::int32_t kGroupInfoServiceId = 2049;
constexpr std::int32_t kInfoMineServiceId = 2058;
constexpr std::size_t kMaxFailureText = 1024;

// Products whose older hosts look for the driver in the registry, and the
// first builds that no longer do.
constexpr std::int32_t kProductSkylark = 121;
constexpr std::int32_t kProductSkylark2 = 123;
// The first build that no longer gets the values, as the comparison is strict: 70415 still gets
// them, 70416 does not. The same holds for kJadeLastBuild.
constexpr std::int32_t kSkylarkLastBuild = 70416;
constexpr std::int32_t kProductJadeEdition = 131;
constexpr std::int32_t kJadeLastBuild = 70210;
constexpr std::int32_t kProductNoticePlaced = 1561;
constexpr std::int32_t kProductNoticePlaced2 = 1562;
constexpr int kNoticePlacement = 2;

constexpr const char* kSkylarkKey = "SOFTWARE\\Skylark R&D\\System";
constexpr const char* kTambergKey = "SOFTWARE\\Tamberg\\System";
constexpr const char* kCompatVersion = "5.0";

// "客户端"
constexpr const char* kDeleteDataLine = "\xbf\xcd\xbb\xa7\xb6\xcb";
// "翠玉版"
constexpr const char* kProductJade = "\xb4\xe4\xd3\xf1\xb0\xe6";
// "还没启动增值服务或者登入增值服务器失败！"
constexpr const char kNoGroupInfoService[] =
    "\xbb\xb9\xc3\xbb\xc6\xf4\xb6\xaf\xd4\xf6\xd6\xb5\xb7\xfe\xce\xf1\xbb\xf2\xd5\xdf\xb5\xc7\xc8\xeb\xd4\xf6"
    "\xd6\xb5\xb7\xfe\xce\xf1\xc6\xf7\xca\xa7\xb0\xdc\xa3\xa1";

int SendThroughLink(const std::string& message)
{
    return CWrenComm::GetInstance().Sender().Send(HostMessage::Copy(message, HostPost::Other()));
}

// The decimal number the text begins with (the host's build number); 0 when none.
std::int32_t LeadingNumber(const std::string& text)
{
    // Parsing stops at the first character that is no digit, so "70415 b" gives 70415. A text
    // without a leading number gives 0, which is below both build limits and so counts as an older
    // host.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

std::string FailureText(const std::exception& e)
{
    std::string text = e.what();
    if (text.size() > kMaxFailureText)
        text.resize(kMaxFailureText);
    return text;
}

} // namespace

// Every handler catches its own failures: an error line with its name and the
// failure's text, and what was done before stays done.
#define DRIVER_GUARD_BEGIN try {
// Both halves must stand in the same function, because the first opens the try block that this one
// closes. An early return between them is fine. Only exceptions derived from std::exception are
// caught here.
#define DRIVER_GUARD_END                                                                                     \
    }                                                                                                        \
    catch (const std::exception& e)                                                                          \
    {                                                                                                        \
        LOG_ERROR("%s", FailureText(e).c_str());                                                             \
    }

// Fills the empty peers with working defaults, so that Send and xStock_Quit can call theirs
// without a test. The registry may stay null: Registry() handles that when it is first needed.
CWrenStockDriver::CWrenStockDriver(IHostCommandSettings& settings, Peers peers)
    : m_settings(settings), m_peers(std::move(peers))
{
    if (!m_peers.sendToHost)
        m_peers.sendToHost = SendThroughLink;
    if (!m_peers.quit)
        m_peers.quit = [] { EndEventLoop(); };
    if (m_peers.programFolder.empty())
        m_peers.programFolder = GetModuleDir();
}

CWrenStockDriver::~CWrenStockDriver() = default;

void CWrenStockDriver::Info(const char* where, const std::string& text)
{
    // The text is passed as an argument, not as the format, so a percent sign in a user name or
    // label is printed as it is.
    WriteLogLine(LOG_TYPE_LOG, where, __LINE__, "%s", text.c_str());
    if (m_observer)
        m_observer(text);
}

void CWrenStockDriver::Refuse(const char* where, const std::string& why)
{
    WriteLogLine(LOG_TYPE_LOG, where, __LINE__, "refused: %s", why.c_str());
    if (m_observer)
        m_observer("refused: " + why);
}

void CWrenStockDriver::Send(const std::string& message)
{
    m_peers.sendToHost(message);
}

// An injected registry wins. Otherwise one is created over the program folder at the first call
// and kept, so later calls return the same object.
platform::Registry& CWrenStockDriver::Registry()
{
    if (m_peers.registry)
        return *m_peers.registry;
    if (!m_ownRegistry)
        m_ownRegistry = std::make_unique<platform::Registry>(m_peers.programFolder);
    return *m_ownRegistry;
}

// Returns 1 when written and 0 when refused, so that writes can be chained with && and stop at the
// first failure. The failure is logged here, and callers need not do it again.
int CWrenStockDriver::WriteRegString(platform::Registry& registry, const char* keyPath, const char* valueName,
                                     const std::string& value)
{
    std::string error;
    if (registry.WriteString(platform::RegistryHive::CurrentUser, keyPath, valueName, value, &error))
        return 1;
    LOG_ERROR("%s %s: %s", keyPath, valueName, error.c_str());
    return 0;
}

int CWrenStockDriver::WriteRegProductID(platform::Registry& registry, const char* keyPath, int productId)
{
    std::string error;
    if (registry.WriteDword(platform::RegistryHive::CurrentUser, keyPath, "ProductID",
                            static_cast<std::uint32_t>(productId), &error))
        return 1;
    LOG_ERROR("%s ProductID: %s", keyPath, error.c_str());
    return 0;
}

// ---- the handlers ------------------------------------------------------------

void CWrenStockDriver::xStock_Quit()
{
    DRIVER_GUARD_BEGIN
    if (m_quitHold && m_quitHold()) {
        // The vanished host repeats this every second: one line is enough.
        if (!m_bHoldLogged)
            LOG_LINE("the quit is ignored while a downloaded upgrade is installed or waits");
        m_bHoldLogged = true;
        return;
    }
    // The hold is over; if another begins later, its first ignored quit is logged again.
    m_bHoldLogged = false;
    if (!m_bStopped) {
        LOG_LINE("the host ended or asked the driver to quit");
        // Set first: the stop must not run twice, even when it fails part way.
        m_bStopped = true;
        // If this throws, the guard ends the call before quit() is reached. The next quit request
        // finds m_bStopped set, skips the stop and goes straight to quit().
        m_settings.StopAll();
    }
    m_peers.quit();
    DRIVER_GUARD_END
}

void CWrenStockDriver::xStock_deleteDataDir()
{
    DRIVER_GUARD_BEGIN
    if (IsLogEnabled())
        Info("CWrenStockDriver::xStock_deleteDataDir", kDeleteDataLine);
    if (m_window)
        m_window->DeleteDownloadedData();
    DRIVER_GUARD_END
}

void CWrenStockDriver::xSetWtInfo(const HostInfoRecord& record)
{
    DRIVER_GUARD_BEGIN
    LOG_LINE("host information: product %d, build %s", record.productId, record.buildText.c_str());
    // The product must be known before the rest runs: xSetInfoUserPass later asks the settings for
    // it to decide how to sign in.
    m_settings.SetHostInfo(record.productId, record.productName, record.kept);
    if (m_window)
        m_window->UpdateTitle(record.productName);
    WriteCompatibilityValues(record);
    m_settings.Init();
    // Three cases: this product gets no tabs and no download until xSetInfoUserPass arrives,
    // product 0 gets neither here, and any other product gets both at once.
    if (record.productId == kProductNoServerList) {
        // This host signs in itself: the driver waits for its user name.
        Send(HostFourByteMessage(kHostMessageNoStart));
    } else if (record.productId != 0) {
        if (m_window)
            m_window->CreateTabs();
        m_settings.DownloadServiceXML(0);
    }
    if ((record.productId == kProductNoticePlaced || record.productId == kProductNoticePlaced2) && m_window)
        m_window->SetNoticePlacement(kNoticePlacement);
    DRIVER_GUARD_END
}

// Writes the values only for the listed products with a build below their limit; for all others it
// returns without touching the registry.
void CWrenStockDriver::WriteCompatibilityValues(const HostInfoRecord& record)
{
    const std::int32_t build = LeadingNumber(record.buildText);
    const bool skylark = (record.productId == kProductSkylark || record.productId == kProductSkylark2) &&
                         build < kSkylarkLastBuild;
    const bool jade = record.productId == kProductJadeEdition && build < kJadeLastBuild;
    if (!skylark && !jade)
        return;
    const std::string& folder = m_peers.programFolder;
    // Without this test the unsigned subtraction below would wrap round for a short folder, and
    // substr would return the whole path instead of a shortened one.
    if (folder.size() < kCompatPathCut) {
        // The older host's path cannot be formed; the start goes on without it.
        LOG_ERROR("program folder \"%s\" is shorter than %zu characters; the values for older hosts are "
                  "not written",
                  folder.c_str(), kCompatPathCut);
        return;
    }
    // Drops the last kCompatPathCut characters of the program folder; a folder of exactly that
    // length gives an empty path.
    const std::string appPath = folder.substr(0, folder.size() - kCompatPathCut);
    platform::Registry& registry = Registry();
    // A hive that refuses one value refuses the next ones too: its line is
    // written once.
    auto writeKey = [&](const char* key) {
        return WriteRegString(registry, key, "Version", kCompatVersion) &&
               WriteRegString(registry, key, "appPath", appPath) &&
               WriteRegString(registry, key, "Build", record.buildText) &&
               WriteRegProductID(registry, key, record.productId);
    };
    // The first product pair gets the same four values under two keys, the second key only if the
    // first was written completely. The other product gets one key, with its product name written
    // first.
    if (skylark) {
        if (writeKey(kSkylarkKey))
            writeKey(kTambergKey);
    } else if (WriteRegString(registry, kTambergKey, "Product", kProductJade)) {
        writeKey(kTambergKey);
    }
}

void CWrenStockDriver::xSetMarketLst(std::string_view record)
{
    // The string is built from the view's length, so zero bytes inside the record are kept.
    DRIVER_GUARD_BEGIN
    m_settings.SetMarketListRecord(std::string(record));
    DRIVER_GUARD_END
}

void CWrenStockDriver::xSetInfoDirLst(std::string_view record)
{
    DRIVER_GUARD_BEGIN
    m_settings.SetInfoDirRecord(std::string(record));
    DRIVER_GUARD_END
}

void CWrenStockDriver::xSetupReceiver(int show)
{
    DRIVER_GUARD_BEGIN
    if (m_window)
        m_window->ShowMainWindow(show != 0);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xResetMarket(const std::string& market)
{
    DRIVER_GUARD_BEGIN
    CBaseService* service = m_settings.GetStartedServiceByLabel(market);
    if (!service || !service->m_bRunning)
        return;
    // Nothing is sent from here: the handler only marks the running service and empties its served
    // set. An unknown label or a service that is not running is ignored.
    service->m_bResendMarket = 1;
    service->m_setTickServed.clear();
    DRIVER_GUARD_END
}

void CWrenStockDriver::SetPriorMkt(const std::string& market)
{
    DRIVER_GUARD_BEGIN
    m_settings.SetPriorMarket(market);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xSetInfoUserPass(const std::string& user, const std::string& password)
{
    // Only two kinds of product take their sign-in from the host; for any other the command is
    // dropped without a log line.
    DRIVER_GUARD_BEGIN
    const std::int32_t product = m_settings.GetProductID();
    if (product != kProductNoServerList && product != kProductHostSignIn)
        return;
    if (product == kProductHostSignIn) {
        if (m_window)
            m_window->ShowMainWindow(false);
        // The user name only: the password is never written anywhere.
        Info("CWrenStockDriver::xSetInfoUserPass",
             FormatString("%s  User:%s\r\n", "CWrenStockDriver::xSetInfoUserPass", user.c_str()));
    }
    // Tested before either sign-in path, so a refused password starts no download and no sign-in.
    // The window may already be hidden by then.
    if (!m_settings.SetUserPassword(user, password)) {
        Refuse("CWrenStockDriver::xSetInfoUserPass", "the host's password is longer than the settings keep");
        return;
    }
    // Completes the start that xSetWtInfo left waiting: the service list is read first, then the
    // tabs are created and the download begins.
    if (product == kProductNoServerList) {
        m_settings.ReadServiceXML();
        if (m_window)
            m_window->CreateTabs();
        m_settings.DownloadServiceXML(0);
        return;
    }
    // Only kProductHostSignIn gets this far, since the other product returned above.
    if (m_window)
        m_window->SignInWithHostUser(user, password);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xShowInfoWnd()
{
    DRIVER_GUARD_BEGIN
    const CBaseService* service = m_settings.GetService(kGroupInfoServiceId);
    // Without a window a running service leads to no reaction at all; the prompt below is only for
    // a service that is missing or not running.
    if (service && service->m_bRunning) {
        if (m_window)
            m_window->ShowMessageWindow();
        return;
    }
    GetPrompt().ShowMessage(kNoGroupInfoService);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xQueryStarted()
{
    DRIVER_GUARD_BEGIN
    Send(HostReply::Build(kHostReplyStarted, m_window ? m_window->GetStartedFlag() : 0));
    DRIVER_GUARD_END
}

void CWrenStockDriver::xQueryDownloading()
{
    // Only the value 1 counts as downloading; any other value, or no window, is answered with 0,
    // so the host always gets 0 or 1.
    DRIVER_GUARD_BEGIN
    const int downloading = m_window && m_window->IsDownloading() == 1 ? 1 : 0;
    Send(HostReply::Build(kHostReplyDownloading, downloading));
    DRIVER_GUARD_END
}

void CWrenStockDriver::xSetAppSubNameKey(const std::string& key)
{
    DRIVER_GUARD_BEGIN
    m_settings.SetAppSubNameKey(key);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xGetTradeData(const std::string& label, std::int32_t time)
{
    DRIVER_GUARD_BEGIN
    if (label.size() < 2)
        return;
    // The first two characters choose the service and the rest names the stock: "SH600000" is
    // looked up as "600000" in the started service labelled "SH".
    CBaseService* service = m_settings.GetStartedServiceByLabel(std::string_view(label).substr(0, 2));
    if (!service)
        return;
    StkInfo stock = service->GetStkInfoByLabel(label.substr(2));
    // Code 0 is taken as "no such stock", and the request ends without an answer.
    if (stock.code == 0)
        return;
    Info("CWrenStockDriver::xGetTradeData", FormatString("code:%s;time:%d\r\n", stock.label.c_str(), time));
    std::vector<std::int32_t> codes{stock.code};
    service->SetTraceList(codes, time);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xGetInfoMine(const std::string& label, std::int32_t first, std::int32_t second)
{
    // Dropped only when both parts are unusable: a two-character label with first = 5 goes on, and
    // so does a six-character label with first = -1.
    DRIVER_GUARD_BEGIN
    if (label.size() < 3 && first < 0)
        return;
    CBaseService* service = m_settings.GetService(kInfoMineServiceId);
    if (!service)
        return;
    // The id alone does not prove the type, so the service is asked for the interface and a
    // mismatch is logged as a refusal.
    auto* mine = ServiceAs<IInfoMineRequests>(service);
    if (!mine) {
        Refuse("CWrenStockDriver::xGetInfoMine",
               FormatString("service %d is no information-mine service", kInfoMineServiceId));
        return;
    }
    mine->SetCurrentStock(first, second, label);
    DRIVER_GUARD_END
}

void CWrenStockDriver::xGetNodeInfo()
{
    DRIVER_GUARD_BEGIN
    // The settings object keeps an intact store and resets only a damaged one.
    m_settings.DeleteDataFile();
    DRIVER_GUARD_END
}
