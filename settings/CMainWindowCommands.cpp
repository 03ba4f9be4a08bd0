/*
 * Carries out the host's commands on the main window and the settings object, and sends replies
 * through the runtime. Host information drives the start: the settings take the record and are
 * initialised, then the product decides whether pages and the server list follow. Quitting runs
 * the other way, stopping everything before the event loop is told to end. Each handler logs a
 * std::exception instead of passing it to its caller, and steps that need an absent window or
 * runtime are skipped.
 */
#include "settings/CMainWindowCommands.h"

#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "hostlink/HostCommand.h"
#include "hostlink/HostMessages.h"
#include "session/CBaseService.h"
#include "settings/CSettingsManager.h"
#include "settings/IMainWindow.h"
#include "settings/ISettingsPeers.h"

#include <QCoreApplication>

namespace {

constexpr std::int32_t kProductNone = 0;
constexpr std::int32_t kProductNoCatalogue = 66;
constexpr int kGroupInfoServiceId = 2049;

// 还没启动增值服务或者登入增值服务器失败！
constexpr const char* kNoGroupInfoService =
    "\xbb\xb9\xc3\xbb\xc6\xf4\xb6\xaf\xd4\xf6\xd6\xb5\xb7\xfe\xce\xf1\xbb\xf2"
    "\xd5\xdf\xb5\xc7\xc8\xeb\xd4\xf6\xd6\xb5\xb7\xfe\xce\xf1\xc6\xf7\xca\xa7"
    "\xb0\xdc\xa3\xa1";

// The quit is queued, so it runs from the event loop after the current handler has returned.
// Without an application object nothing happens.
void QuitApplication()
{
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
}

} // namespace

CMainWindowCommands::CMainWindowCommands(CSettingsManager& settings, ISettingsRuntime* runtime,
                                         IHostCommandSink& rest, std::function<void()> quit)
    : m_settings(settings), m_runtime(runtime), m_rest(rest),
      m_quit(quit ? std::move(quit) : std::function<void()>(QuitApplication))
{}

void CMainWindowCommands::xStock_Quit()
{
    try {
        // Asked before anything is stopped, so a held quit leaves the services as they are.
        if (m_quitHold && m_quitHold()) {
            // The vanished host repeats this every second: one line is enough.
            if (!m_bHoldLogged)
                LOG_LINE("the quit is ignored while a downloaded upgrade is installed or waits");
            m_bHoldLogged = true;
            return;
        }
        // Once the hold is over the flag is cleared, so a later hold is logged again.
        m_bHoldLogged = false;
        if (!m_bStopped) {
            LOG_LINE("the host ended or asked the driver to quit");
            // Set first: the stop must not run twice, even when it fails part way.
            m_bStopped = true;
            m_settings.StopAll();
        }
        // Runs on every call that is not held. If StopAll throws, this step is skipped once, and
        // the next call finds m_bStopped set and comes straight here.
        m_quit();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CMainWindowCommands::xSetWtInfo(const HostInfoRecord& record)
{
    try {
        LOG_LINE("host information: product %d, build %s", record.productId, record.buildText.c_str());
        m_settings.SetHostInfo(record.productId, record.productName, record.kept);
        if (m_window)
            m_window->UpdateTitle(record.productName);
        m_settings.Init();
        // Products 66 and 0 both leave after Init, without pages or a server list; 66 also sends
        // the message. Any other product, say 5, goes on to both steps below.
        if (record.productId == kProductNoCatalogue) {
            // This host signs in itself: the driver waits for its user name.
            if (m_runtime)
                m_runtime->SendToHost(HostFourByteMessage(kHostMessageNoStart));
            return;
        }
        if (record.productId == kProductNone)
            return;
        // The pages are created before the download is started.
        if (m_window)
            m_window->CreateTabs();
        m_settings.DownloadServiceXML(0);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CMainWindowCommands::xSetupReceiver(int show)
{
    try {
        if (m_window)
            m_window->ShowMainWindow(show != 0);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CMainWindowCommands::xStock_deleteDataDir()
{
    try {
        if (IsLogEnabled())
            LOG_LINE("\xbf\xcd\xbb\xa7\xb6\xcb"); // 客户端
        if (m_window)
            m_window->DeleteDownloadedData();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CMainWindowCommands::xShowInfoWnd()
{
    try {
        const CBaseService* service = m_settings.GetService(kGroupInfoServiceId);
        // A service that is absent and one that is not running both lead to the box below. A
        // running service without a window shows nothing.
        if (service && service->m_bRunning) {
            if (m_window)
                m_window->ShowMessageWindow();
            return;
        }
        GetPrompt().ShowMessage(kNoGroupInfoService);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CMainWindowCommands::xQueryStarted()
{
    try {
        // The reply does not depend on the window: without one the host is still answered, with 0.
        const int started = m_window ? m_window->GetStartedFlag() : 0;
        if (m_runtime)
            m_runtime->SendToHost(HostReply::Build(kHostReplyStarted, started));
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CMainWindowCommands::xReSend(std::int32_t requestType, std::string_view request)
{
    try {
        // The three page requests end here even without a window and never reach m_rest. Other
        // types are passed on with their request unchanged, and an exception thrown there is
        // logged here too.
        switch (requestType) {
        case kShowDownloadTicks:
            if (m_window)
                m_window->ShowDownloadTicks();
            return;
        case kShowDownloadHistory:
            if (m_window)
                m_window->ShowDownloadHistory();
            return;
        case kShowDownloadPage:
            if (m_window)
                m_window->ShowDownloadPage();
            return;
        default:
            m_rest.xReSend(requestType, request);
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
