/*
 * Deletes the driver's store file and, for a full clear, the contents of the host's data folder
 * while the host is stopped. DeleteData clears the store, writes a mark, stops the host, finds its
 * folder and runs the first pass; OnPassTimer repeats failed passes until one succeeds or none are
 * left. EndAfterClearing then restarts the host, removes the mark and ends the driver. A mark left
 * behind by a driver that died is picked up by FinishInterruptedClear, which does the host's part
 * again without a timer. Two globals tell it whether this process is itself in the middle of a
 * clear.
 */
#include "maintenance/CDataClearer.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "maintenance/UpgradeManifest.h"
#include "platform/FolderHandle.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/ProductIds.h"
#include "session/SessionPeers.h"
#include "settings/CFuncs.h"
#include "settings/CSettingsManager.h"
#include "settings/HostControlPeers.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <set>
#include <vector>

namespace {

constexpr const char* kStoreFile = "data.st";
// The SQLite files beside the store that a later store would otherwise replay.
constexpr const char* kStoreSideFiles[] = {"data.st-wal", "data.st-shm", "data.st-journal"};

// Cuts at the last slash: "/opt/app/run" gives "/opt/app", "/run" gives "/", and a name without a
// slash gives an empty string, which HostDataFolder refuses.
std::string FolderOf(const std::string& path)
{
    const auto cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return {};
    return cut == 0 ? "/" : path.substr(0, cut);
}

void LogFileError(const std::string& message, const platform::FileError& error, const char* where)
{
    WriteErrorLog(message + FormatString(" last error %d: %s", error.code, error.text.c_str()), __FILE__,
                  where);
}

// The clearers of this driver (user-interface thread), and how many of them
// are inside DeleteData: a clear of this driver's own is under way while one
// is there or between its passes.
std::set<const CDataClearer*> g_clearers;
// A count and not a flag, so that when calls nest, the end of an inner one does not hide the outer
// one.
int g_deleting = 0;

// Both tests are needed. The count covers the questions and the stopping of the host, when no
// passes are set yet; IsClearingHost covers the waits between passes, after DeleteData has
// returned.
bool OwnClearUnderWay()
{
    return g_deleting > 0 ||
           std::any_of(g_clearers.begin(), g_clearers.end(),
                       [](const CDataClearer* clearer) { return clearer->IsClearingHost(); });
}

// The content is the product id and a line break, which FinishInterruptedClear reads back to clear
// for the same product. A failure is only logged and the clear goes on, though without a mark to
// resume from.
void WriteClearMark(const std::string& appDir, std::int32_t productId)
{
    platform::FileError error;
    auto program = platform::FolderHandle::Open(appDir, &error);
    if (!program || !WriteFileWhole(*program, CDataClearer::kClearMark, FormatString("%d\n", productId),
                                    platform::SharedMode(0600), &error))
        LOG_ERROR("the mark of the host's data clear cannot be written: %s", error.text.c_str());
}

void RemoveClearMark(const std::string& appDir)
{
    if (auto program = platform::FolderHandle::Open(appDir, nullptr)) {
        program->Remove(CDataClearer::kClearMark, nullptr);
        // The folder is synced after the removal so that the mark does not reappear after a power
        // loss and cause another clear.
        program->Sync(nullptr);
    }
}

} // namespace

bool CDataClearer::FinishInterruptedClear(IHostControl& host, const DataClearPeers& peers)
{
    try {
        platform::FileError error;
        auto program = platform::FolderHandle::Open(peers.appDir, &error);
        if (!program || program->Stat(kClearMark).type == platform::EntryType::Missing)
            return false;
        if (OwnClearUnderWay()) {
            LOG_LINE("the clear of the host's data under way is this driver's own: it is left to it");
            return false;
        }
        auto text = ReadFileWhole(*program, kClearMark, 64, &error);
        // An unreadable mark still counts as an unfinished clear; the product id is then 0.
        const std::int32_t productId = text ? LeadingInt(*text) : 0;
        LOG_ERROR("a clear of the host's data did not finish; it is finished now");
        if (!host.StopWrenTrader()) {
            // The host runs on with its data as it is; the mark goes, or every
            // start would stop it again.
            WriteErrorLog("stop wrentrader failed. return false.", __FILE__,
                          "CDataClearer::FinishInterruptedClear");
            RemoveClearMark(peers.appDir);
            return false;
        }
        std::string why;
        const auto folder = HostDataFolder(peers.parentDir, peers.hostExePath, &why);
        if (!folder)
            WriteErrorLog("the host's data is not cleared: " + why, __FILE__,
                          "CDataClearer::FinishInterruptedClear");
        // A refused folder or a missing one counts as done, so the loop below is skipped and
        // *folder is read only when it holds a path.
        bool cleared = !folder || folder->empty();
        // The passes follow one another without a pause here, and at least one is made even when
        // peers.passes is 0 or negative.
        for (int pass = 0; !cleared && pass < std::max(peers.passes, 1); ++pass)
            cleared = CFuncs::DelWrenData(*folder, productId);
        if (!cleared)
            WriteErrorLog(FormatString("the host's data folder %s could not be cleared", folder->c_str()),
                          __FILE__, "CDataClearer::FinishInterruptedClear");
        // The host is started again even when the folder could not be cleared. The mark goes after
        // that, so a failed clear is not tried again at the next start, while a driver that dies
        // before this point leaves the mark in place.
        host.ReStartWrenTrader();
        RemoveClearMark(peers.appDir);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("finishing the host's data clear failed: %s", e.what());
        return false;
    }
}

CDataClearer::CDataClearer(CSettingsManager& settings, SessionContext& session, IDownloadView& view,
                           IDownloadOwner& owner, DataClearPeers peers)
    : m_settings(settings), m_session(session), m_view(view), m_owner(owner), m_peers(std::move(peers))
{
    // Registered so that OwnClearUnderWay can ask this object; the destructor must take the
    // pointer out again, or that check would read a dead object.
    g_clearers.insert(this);
    m_passTimer.m_owner = this;
    // Only the empty folders are filled in here. A null host or store is resolved at the time of
    // use, in Host and ClearDrvData.
    const CStartupFacts& facts = CStartupFacts::Get();
    if (m_peers.appDir.empty())
        m_peers.appDir = facts.appDir;
    if (m_peers.parentDir.empty())
        m_peers.parentDir = facts.parentDir;
    if (m_peers.hostExePath.empty())
        m_peers.hostExePath = facts.hostExePath;
}

CDataClearer::~CDataClearer()
{
    m_passTimer.Stop();
    g_clearers.erase(this);
}

std::string CDataClearer::Text(const char* key) const
{
    return m_settings.FindLngText("DownloadDlg", key);
}

CodedText CDataClearer::Box(const char* key) const
{
    return m_settings.LngCoded("DownloadDlg", key);
}

IHostControl& CDataClearer::Host() const
{
    return m_peers.host ? *m_peers.host : static_cast<IHostControl&>(m_settings);
}

// True also when there is no store file to delete. On success the status text still shows the
// deletion hint, and the caller replaces it.
bool CDataClearer::ClearDrvData(int stopAll)
{
    try {
        if (m_owner.IsSignedIn()) {
            if (!stopAll) {
                m_view.ShowMessage(Box("MsgSignOut"), BoxIcon::Information);
                return false;
            }
            // The ids are collected before any group is stopped, so the loop does not iterate the
            // catalogue's map while StopServiceType may be changing it.
            std::vector<int> groups;
            for (const auto& [id, type] : m_session.catalogue->Types())
                groups.push_back(id);
            for (int id : groups)
                m_owner.StopServiceType(id);
        }
        m_view.SetStatusText(Text("HintDelDrv"));

        platform::FileError error;
        auto program = platform::FolderHandle::Open(m_peers.appDir, &error);
        std::optional<platform::FolderHandle> data;
        if (program)
            data = program->Child("data", false, 0700, &error);
        if (!data || data->Stat(kStoreFile).type == platform::EntryType::Missing)
            return true; // no store file: nothing to delete, the store is left alone

        // The store is released before its file is removed, because a SQLite database must not be
        // deleted under an open connection.
        if (m_peers.store) {
            m_peers.store->Release();
        } else {
            CNodeStoreControl processStore(CDataManager::GetInstance());
            processStore.Release();
        }
        // The main file goes before its side files. If it cannot be removed, they are left with
        // it, since a write-ahead log can hold committed data that the database file does not have
        // yet.
        if (!data->Remove(kStoreFile, &error)) {
            LogFileError(FormatString("delete file %s failed.", data->PathOf(kStoreFile).c_str()), error,
                         "CDownloadDlg::ClearDrvData");
            m_view.SetStatusText({});
            m_view.ShowMessage(Box("MsgFailedDrv"), BoxIcon::Error);
            return false;
        }
        for (const char* side : kStoreSideFiles) {
            if (data->Stat(side).type == platform::EntryType::Missing)
                continue;
            if (!data->Remove(side, &error))
                LogFileError(FormatString("delete file %s failed.", data->PathOf(side).c_str()), error,
                             "CDownloadDlg::ClearDrvData");
        }
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR("clearing the driver's data failed: %s", e.what());
        return false;
    }
}

void CDataClearer::OnBtnClearDrvData()
{
    if (!m_view.AskYesNo(Box("MsgDelDrvDataHint"), BoxIcon::Exclamation))
        return;
    m_view.ShowProgress(false);
    // Nothing is added on false, as ClearDrvData shows its own box when it refuses or cannot
    // delete the store file.
    if (ClearDrvData(0))
        m_view.SetStatusText(Text("MsgDelDrvDataComplete"));
}

std::optional<std::string> CDataClearer::HostDataFolder(const std::string& parentDir,
                                                        const std::string& hostExePath, std::string* why)
{
    auto refuse = [why](std::string reason) -> std::optional<std::string> {
        if (why)
            *why = std::move(reason);
        return std::nullopt;
    };
    if (parentDir.empty() || hostExePath.empty())
        return refuse("the host's folder is not known");
    std::error_code ec;
    const std::string hostFolder = FolderOf(hostExePath);
    // The two folders are compared as file system objects and not as text, so another spelling of
    // the same path is accepted. For "/opt/host/run" the parent folder has to be "/opt/host". An
    // error in the comparison, such as a missing folder, refuses as well.
    if (hostFolder.empty() || !std::filesystem::equivalent(parentDir, hostFolder, ec) || ec)
        return refuse(
            FormatString("the program folder does not lie in the host's folder %s", hostFolder.c_str()));
    platform::FileError error;
    auto parent = platform::FolderHandle::Open(parentDir, &error);
    if (!parent)
        return refuse(
            FormatString("the host's folder %s cannot be opened: %s", parentDir.c_str(), error.text.c_str()));
    auto entries = parent->List(&error);
    if (!entries)
        return refuse(
            FormatString("the host's folder %s cannot be read: %s", parentDir.c_str(), error.text.c_str()));
    // Every spelling is collected, because "data" and "Data" can exist side by side where case
    // matters; with two of them the choice would be a guess, so it is refused.
    std::vector<std::pair<std::string, platform::EntryType>> matches;
    for (const auto& [name, type] : *entries)
        if (CFuncs::ToUpper(name) == "DATA")
            matches.emplace_back(name, type);
    // An empty string means there is nothing to clear, which callers must tell apart from the
    // refusal that nullopt stands for.
    if (matches.empty())
        return std::string();
    if (matches.size() > 1)
        return refuse(
            FormatString("the host's folder %s holds %zu data folders", parentDir.c_str(), matches.size()));
    if (matches.front().second != platform::EntryType::Folder)
        return refuse(FormatString("%s is no plain folder", parent->PathOf(matches.front().first).c_str()));
    return parent->PathOf(matches.front().first);
}

void CDataClearer::DeleteData()
{
    // Lowers the count on every way out, exceptions included. It touches only a global, so it
    // still works when EndAfterClearing has already taken this object down.
    struct Deleting
    {
        Deleting() { ++g_deleting; }
        ~Deleting() { --g_deleting; }
    } deleting;
    try {
        // A second request is dropped while passes are pending, as it would overwrite m_hostData
        // and m_passesLeft.
        if (IsClearingHost())
            return;
        const bool regional = m_settings.GetProductID() == kProductRegional;
        if (!m_view.AskYesNo(Box(regional ? "MsgDelHintForTW" : "MsgDelHint"), BoxIcon::Exclamation))
            return;
        if (!ClearDrvData(1))
            return;
        m_view.SetStatusText(Text("HintClose"));

        // The mark is written before the stop, so that there is no moment at which the host is
        // down and a dying driver leaves no trace of it.
        WriteClearMark(m_peers.appDir, m_settings.GetProductID());
        if (!Host().StopWrenTrader()) {
            // The host runs on: the driver stays with it, signed out, as after
            // clearing its own data.
            RemoveClearMark(m_peers.appDir);
            WriteErrorLog("stop wrentrader failed. return false.", __FILE__, "CDownloadDlg::DeleteData");
            m_view.SetStatusText({});
            m_view.ShowMessage(Box("MsgFailedSys1"), BoxIcon::Error);
            return;
        }
        m_view.SetStatusText(Text("HintDelSys"));

        std::string why;
        const auto folder = HostDataFolder(m_peers.parentDir, m_peers.hostExePath, &why);
        // The host is stopped from here on, so these early exits go through EndAfterClearing,
        // which starts it again.
        if (!folder) {
            WriteErrorLog("the host's data is not cleared: " + why, __FILE__, "CDownloadDlg::DeleteData");
            m_view.ShowMessage(Box("MsgFailedSys2"), BoxIcon::Error);
            EndAfterClearing();
            return;
        }
        if (folder->empty()) {
            LOG_LINE("the host's folder holds no data folder");
            EndAfterClearing();
            return;
        }
        m_hostData = *folder;
        m_passesLeft = m_peers.passes > 0 ? m_peers.passes : 1;
        // The first pass runs at once; the timer is started only if it fails.
        OnPassTimer();
    } catch (const std::exception& e) {
        LOG_ERROR("clearing the local data failed: %s", e.what());
    }
}

// With 50 passes and a pause of 100 ms, the first pass runs directly and up to 49 follow from the
// timer, about 5 seconds of waiting in all. The host stays stopped for that time.
void CDataClearer::OnPassTimer()
{
    try {
        if (m_passesLeft <= 0)
            return;
        --m_passesLeft;
        if (CFuncs::DelWrenData(m_hostData, m_settings.GetProductID())) {
            // The state is reset before EndAfterClearing, because this object may no longer exist
            // when that call returns.
            m_passesLeft = 0;
            m_passTimer.Stop();
            EndAfterClearing();
            return;
        }
        if (m_passesLeft > 0) {
            if (!m_passTimer.IsRunning())
                m_passTimer.Start(m_peers.passPauseMs);
            return;
        }
        // The timer stops before the box is shown, so that no tick arrives while the user is
        // reading it.
        m_passTimer.Stop();
        WriteErrorLog(FormatString("the host's data folder %s could not be cleared", m_hostData.c_str()),
                      __FILE__, "CDownloadDlg::DeleteData");
        m_view.ShowMessage(Box("MsgFailedSys2"), BoxIcon::Error);
        EndAfterClearing();
    } catch (const std::exception& e) {
        LOG_ERROR("clearing the host's data failed: %s", e.what());
    }
}

// Callers must not touch a member afterwards. The host is started before the mark is removed, so a
// driver that dies between the two leaves the mark and the next start repeats the clear.
void CDataClearer::EndAfterClearing()
{
    Host().ReStartWrenTrader();
    RemoveClearMark(m_peers.appDir);
    // The last step: ending the driver takes the pages (and this object) down.
    m_owner.EndDriver();
}
