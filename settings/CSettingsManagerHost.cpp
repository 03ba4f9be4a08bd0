// The host program and the node store's file: stopping the host (close
// request, wait, kill), starting it again, and resetting the store after a
// storage failure.
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Clock.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/CStorage.h"
#include "hostlink/driver/CLinkWindowSystem.h"
#include "platform/Process.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"
#include "settings/SettingsFile.h"

#include <exception>
#include <map>
#include <optional>
#include <set>

namespace {

constexpr const char kStopWhere[] = "CSettingsManager::StopWrenTrader";
constexpr const char kRestartWhere[] = "CSettingsManager::ReStartWrenTrader";
constexpr const char kResetWhere[] = "CSettingsManager::DeleteDataFile";
constexpr int kUpgraderDownloading = 4;

// "节点管理器 初始化失败"
constexpr const char kStoreInitFailed[] =
    "\xbd\xda\xb5\xe3\xb9\xdc\xc0\xed\xc6\xf7 \xb3\xf5\xca\xbc\xbb\xaf\xca\xa7\xb0\xdc";

// The box shown when the storage file cannot be deleted; both "%s" take the
// host's product name.
constexpr const char kUndeletableBox[] =
    // 数据错误，%s驱动程序删除数据文件失败， 必须手工删除该文件，否则将无法接受到正确数据！
    "\xca\xfd\xbe\xdd\xb4\xed\xce\xf3\xa3\xac%"
    "s\xc7\xfd\xb6\xaf\xb3\xcc\xd0\xf2\xc9\xbe\xb3\xfd\xca\xfd\xbe\xdd"
    "\xce\xc4\xbc\xfe\xca\xa7\xb0\xdc\xa3\xac "
    "\xb1\xd8\xd0\xeb\xca\xd6\xb9\xa4\xc9\xbe\xb3\xfd\xb8\xc3\xce\xc4"
    "\xbc\xfe\xa3\xac\xb7\xf1\xd4\xf2\xbd\xab\xce\xde\xb7\xa8\xbd\xd3\xca\xdc\xb5\xbd\xd5\xfd\xc8\xb7\xca\xfd"
    "\xbe\xdd\xa3\xa1\r\n"
    // 解决方法，依次为以下三步：
    "\xbd\xe2\xbe\xf6\xb7\xbd\xb7\xa8\xa3\xac\xd2\xc0\xb4\xce\xce\xaa\xd2\xd4\xcf\xc2\xc8\xfd\xb2\xbd\xa3\xba"
    "\r\n"
    // 1.点击%s客户端菜单“外挂”-> 点击“驱动程序数据文件夹”
    "1.\xb5\xe3\xbb\xf7%s\xbf\xcd\xbb\xa7\xb6\xcb\xb2\xcb\xb5\xa5\xa1\xb0\xcd\xe2\xb9\xd2\xa1\xb1-> "
    "\xb5\xe3\xbb\xf7\xa1\xb0\xc7\xfd\xb6\xaf\xb3\xcc\xd0\xf2\xca\xfd\xbe\xdd\xce\xc4\xbc\xfe\xbc\xd0\xa1\xb1"
    "\r\n"
    // 2.删除弹出的Data(或data)文件夹下的data.st文件
    "2.\xc9\xbe\xb3\xfd\xb5\xaf\xb3\xf6\xb5\xc4"
    "Data(\xbb\xf2"
    "data)\xce\xc4\xbc\xfe\xbc\xd0\xcf\xc2\xb5\xc4"
    "data.st\xce\xc4\xbc\xfe\r\n"
    // 3.关闭软件重现启动
    "3.\xb9\xd8\xb1\xd5\xc8\xed\xbc\xfe\xd6\xd8\xcf\xd6\xc6\xf4\xb6\xaf\r\n"
    // 注：该对话框在关闭软件后会自动关闭！
    "\xd7\xa2\xa3\xba\xb8\xc3\xb6\xd4\xbb\xb0\xbf\xf2\xd4\xda\xb9\xd8\xb1\xd5\xc8\xed\xbc\xfe\xba\xf3\xbb\xe1"
    "\xd7\xd4\xb6\xaf\xb9\xd8\xb1\xd5\xa3\xa1";

void ErrorLog(const std::string& text, const char* where)
{
    WriteErrorLog(text, __FILE__, where);
}

enum class StoreFile
{
    Missing,
    Intact,
    Corrupted, // not a store, or its check fails
    Unopenable,
};

// What the storage file is, asked of the store itself (with the node store released).
StoreFile CheckStoreFile(const std::string& path)
{
    if (!SettingsFileExists(path))
        return StoreFile::Missing;
    std::shared_ptr<CStorage> storage;
    if (CStorage::Open(path, storage) != STORAGE_OK || !storage)
        return StoreFile::Unopenable;
    bool corrupted = false;
    const int rc = storage->IsCorrupted(corrupted);
    storage->Close();
    // A check that cannot read the file counts as corruption.
    return rc != STORAGE_OK || corrupted ? StoreFile::Corrupted : StoreFile::Intact;
}

const char* StoreFileName(StoreFile state)
{
    switch (state) {
    case StoreFile::Missing:
        return "missing";
    case StoreFile::Intact:
        return "intact";
    case StoreFile::Corrupted:
        return "corrupted";
    case StoreFile::Unopenable:
    default:
        return "cannot be opened";
    }
}

} // namespace

// --- the peers ------------------------------------------------------------

CHostProcess::CHostProcess(std::shared_ptr<platform::Process> process) : m_process(std::move(process)) {}

int CHostProcess::Pid() const
{
    return m_process ? m_process->Pid() : 0;
}

bool CHostProcess::WaitForExit(int timeoutMs)
{
    return !m_process || m_process->WaitForExit(timeoutMs);
}

bool CHostProcess::IsAlive()
{
    return m_process && m_process->IsAlive();
}

bool CHostProcess::Terminate()
{
    return m_process && m_process->Terminate();
}

bool CHostProcess::Kill()
{
    return m_process && m_process->Kill();
}

void CNodeStoreControl::Release()
{
    m_store.Release();
}

int CNodeStoreControl::Initialize()
{
    return m_store.Initialize();
}

void CSettingsManager::UseHostLinkWindows(CLinkWindowSystem& windows)
{
    m_hostPeers.windows = &windows;
    m_hostPeers.postMessage = [&windows](WindowHandle window, std::int32_t message) {
        return windows.PostMessage(window, message);
    };
}

std::string CSettingsManager::DataFilePath()
{
    return ProgramPath("\\data") + "/data.st";
}

// --- stopping and starting the host ---------------------------------------

int CSettingsManager::StopWrenTrader()
{
    try {
        std::shared_ptr<IHostProcess> host = m_hostPeers.host;
        if (!host && CStartupFacts::Get().host)
            host = std::make_shared<CHostProcess>(CStartupFacts::Get().host);
        if (!host) {
            ErrorLog("the host process is not known; it cannot be stopped", kStopWhere);
            return 0;
        }
        const HostStopTimes& times = m_hostPeers.times;

        // The close request to each of the host's windows, in the order collected.
        int posted = 0;
        if (m_hostPeers.windows && m_hostPeers.postMessage) {
            CMainWindowIterator windows(static_cast<std::uint32_t>(host->Pid()));
            windows.Run(*m_hostPeers.windows);
            for (WindowHandle window = windows.First(); window != 0; window = windows.Next())
                if (m_hostPeers.postMessage(window, kHostCloseRequest))
                    ++posted;
        }
        if (posted == 0) {
            // A host without a window on the link hears the request as SIGTERM.
            const bool sent = host->Terminate();
            ErrorLog(FormatString("host %d has no window on the link; SIGTERM %s", host->Pid(),
                                  sent ? "sent" : "failed"),
                     kStopWhere);
        }

        IClock& clock = SessionClock(m_session);
        const std::int64_t start = clock.TickMs();
        const bool ended = host->WaitForExit(times.waitMs);
        ErrorLog(
            FormatString("WaitForSingleObject time:%lld", static_cast<long long>(clock.TickMs() - start)),
            kStopWhere);
        if (ended)
            return 1;

        for (int attempt = 0; attempt < times.attempts; ++attempt) {
            const bool alive = host->IsAlive();
            ErrorLog(FormatString("host process %d %s", host->Pid(), alive ? "still runs" : "has ended"),
                     kStopWhere);
            if (!alive) {
                ErrorLog("TerminateProcess wrentrader success", kStopWhere);
                return 1;
            }
            const bool killed = host->Kill();
            ErrorLog(FormatString("TerminateProcess bReturn: %d", killed ? 1 : 0), kStopWhere);
            if (!killed)
                ErrorLog("TerminateProcess wrentrader failed", kStopWhere);
            host->WaitForExit(times.pauseMs);
        }
        // A kill of the last attempt that took effect counts.
        if (!host->IsAlive()) {
            ErrorLog("TerminateProcess wrentrader success", kStopWhere);
            return 1;
        }
        ErrorLog(FormatString("host process %d still runs after %d attempts", host->Pid(), times.attempts),
                 kStopWhere);
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

void CSettingsManager::ReStartWrenTrader()
{
    try {
        const std::string path =
            m_hostPeers.hostExePath.empty() ? CStartupFacts::Get().hostExePath : m_hostPeers.hostExePath;
        if (path.empty()) {
            ErrorLog("the host's program is not known; it is not started", kRestartWhere);
            return;
        }
        // The program itself, by its full path: no shell, no search path, no
        // arguments. Detached: the host outlives this driver, which never
        // waits for it, and is never left this driver's unreaped child.
        const auto pid = platform::Process::SpawnDetached(path, {});
        if (!pid) {
            ErrorLog(FormatString("CreateProcess %s failed.", path.c_str()), kRestartWhere);
            return;
        }
        LOG_LINE("host program started again as process %d", *pid);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- resetting the node store ---------------------------------------------

void CSettingsManager::DeleteDataFile()
{
    if (m_bResettingStore) {
        // The box of a reset lets storage notices in; they find it under way.
        LOG_LINE("a data-store reset is under way; this call returns");
        return;
    }
    m_bResettingStore = true;
    try {
        std::optional<CNodeStoreControl> processStore;
        if (!m_hostPeers.store)
            processStore.emplace(CDataManager::GetInstance());
        INodeStoreControl& store = m_hostPeers.store ? *m_hostPeers.store : *processStore;

        // The types every server serves (a copy: stopping changes the servers).
        std::map<int, std::set<int>> noted;
        for (const auto& [serverId, server] : m_mapServer)
            if (server)
                noted[serverId] =
                    std::set<int>(server->m_setServiceTypes.begin(), server->m_setServiceTypes.end());

        // The download page's state, kept for the services' restart; a running
        // download stops with them.
        int pageState = 0;
        if (m_ui && m_ui->GetDownloadPageState(pageState)) {
            m_nDownStateAtReset = pageState;
            if (pageState == 1)
                m_ui->ResetAndStopDownload();
        }

        // The services stop before the store goes, so that none writes into a
        // released store.
        for (const auto& [serverId, types] : noted)
            for (int typeId : types)
                if (CServiceType* type = FindServiceType(typeId))
                    type->Stop();
        store.Release();

        const std::string path = DataFilePath();
        const StoreFile state = CheckStoreFile(path);
        const bool wipe = state == StoreFile::Corrupted || state == StoreFile::Unopenable;
        if (state == StoreFile::Intact)
            ErrorLog(FormatString("the storage file %s is intact; it is kept", path.c_str()), kResetWhere);
        if (wipe) {
            std::string error;
            if (RemoveSettingsFile(path, &error)) {
                RemoveSettingsFile(path + "-wal");
                RemoveSettingsFile(path + "-shm");
                ErrorLog(
                    FormatString("the storage file %s (%s) is deleted", path.c_str(), StoreFileName(state)),
                    kResetWhere);
            } else {
                ErrorLog(FormatString("delete file %s failed. last error %s", path.c_str(), error.c_str()),
                         kResetWhere);
                if (!m_bStoreBoxShown) {
                    // Once per run: every later storage notice would show it again.
                    m_bStoreBoxShown = true;
                    const std::string host = GetHostName();
                    GetPrompt().ShowMessage(
                        GbkText(FillText(kUndeletableBox, CodePage::Gbk, {GbkText(host), GbkText(host)})));
                }
            }
        }

        if (!store.Initialize()) {
            ErrorLog(kStoreInitFailed, kResetWhere);
            m_bResettingStore = false;
            return;
        }
        // The upgrader's downloaded parts were in the store unless it was kept.
        if (state != StoreFile::Intact && m_session.upgrader &&
            m_session.upgrader->State() == kUpgraderDownloading)
            m_session.upgrader->Reset();

        for (const auto& [serverId, types] : noted) {
            for (int typeId : types) {
                CServiceType* type = FindServiceType(typeId);
                if (!type)
                    continue;
                for (const auto& [serviceId, service] : type->m_mapService)
                    if (service)
                        service->m_restore = 1;
                type->Start(serverId);
            }
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    m_bResettingStore = false;
}
