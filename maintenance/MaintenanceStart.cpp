/*
 * Clears up at start what an interrupted maintenance run left, and decides whether a waiting
 * upgrade may be installed. FinishMaintenanceAtStart tries to take the program folder alone,
 * removes the temporaries of dead writers, and goes on to TakeUpInterruptedWork only if the take
 * allows it. That step claims the job lock, removes leftovers and then finishes an interrupted
 * clear, which may end the start. MayInstallUpgradeAtStart reads the outcome of the last take, so
 * it belongs after it. Both removal functions log standard exceptions instead of passing them on,
 * so that a failed cleanup does not stop the start.
 */
#include "maintenance/MaintenanceStart.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"
#include "maintenance/CArchiveDownload.h"
#include "maintenance/CArchiveStage.h"
#include "maintenance/CBodyFile.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/CUpgradeInstaller.h"
#include "platform/File.h"
#include "platform/FolderHandle.h"
#include "platform/Process.h"

#include <exception>
#include <string_view>

namespace {

using platform::EntryType;
using platform::FolderHandle;

constexpr std::size_t kRandomLetters = 6;

// `prefix`, six letters or digits, `suffix`.
bool IsOurTemporary(std::string_view name, std::string_view prefix, std::string_view suffix)
{
    // The exact length is checked first: it keeps prefix and suffix from overlapping and the
    // substr below in bounds. For ".upgrade-Ab3xY9" it is 9 + 6 + 0 = 15.
    if (name.size() != prefix.size() + kRandomLetters + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    for (char c : name.substr(prefix.size(), kRandomLetters))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// Name and type must both fit: a file called like a staging folder stays, and so does an entry
// that is neither file nor folder, such as a link.
bool IsProgramLeftover(const std::string& name, EntryType type)
{
    if (type == EntryType::Folder)
        return IsOurTemporary(name, ".upgrade-", "");
    if (type != EntryType::File)
        return false;
    // A body that one of this driver's downloads writes is no leftover.
    if (IsOurTemporary(name, ".download-", ".part"))
        return !CBodyFile::IsWritten(name);
    if (name == CArchiveDownload::kF10FileName || name == CArchiveDownload::kMonthFileName)
        return true;
    // Only the temporaries match, such as "." + kJournal + ".Ab3xY9.new". The manifest, the
    // journal and the clear mark themselves are kept, since the later steps work from them.
    for (const char* own : {UpgradeFolders::kManifest, UpgradeFolders::kJournal, UpgradeFolders::kFailed,
                            CDataClearer::kClearMark})
        if (IsOurTemporary(name, "." + std::string(own) + ".", ".new"))
            return true;
    return false;
}

void RecoverStages(const std::string& root, const std::vector<std::string>& parts)
{
    std::string why;
    // A folder that does not open is passed over without a log line, as there is then nothing to
    // recover in it.
    if (auto folder = OpenTreeFolder(root, parts, false, &why))
        CArchiveStage::RecoverLeftovers(*folder);
}

// The temporaries of whole-file writes in `folder` whose writer is gone.
void RemoveDeadWritersTemporariesIn(const FolderHandle& folder)
{
    auto entries = folder.List(nullptr);
    if (!entries)
        return;
    for (const auto& [name, type] : *entries) {
        // 0 stands for a name that is no such temporary. Only the process number is tested, so a
        // file whose number is in use again stays until a later start.
        const int writer = type == EntryType::File ? platform::WholeFileTemporaryWriter(name) : 0;
        if (writer == 0 || platform::Process::Exists(writer))
            continue;
        platform::FileError error;
        if (folder.Remove(name, &error))
            LOG_LINE("the leftover %s of process %d is removed", folder.PathOf(name).c_str(), writer);
        else
            LOG_ERROR("the leftover %s cannot be removed: %s", folder.PathOf(name).c_str(),
                      error.text.c_str());
    }
}

} // namespace

// All steps share one try block: a failed removal is logged and the loop goes on, but an exception
// skips every step after it.
void RemoveMaintenanceLeftovers(const std::string& appDir, const std::string& parentDir)
{
    try {
        if (auto program = FolderHandle::Open(appDir, nullptr)) {
            if (auto entries = program->List(nullptr)) {
                for (const auto& [name, type] : *entries) {
                    if (!IsProgramLeftover(name, type))
                        continue;
                    platform::FileError error;
                    // RemoveTree serves both cases, as a leftover may be a single file or a
                    // staging folder with its contents.
                    if (program->RemoveTree(name, &error))
                        LOG_LINE("the leftover %s is removed", program->PathOf(name).c_str());
                    else
                        LOG_ERROR("the leftover %s cannot be removed: %s", program->PathOf(name).c_str(),
                                  error.text.c_str());
                }
            }
        }
        RecoverStages(appDir, {"data", "Temporary"});
        RecoverStages(parentDir, {"DATA"});
        RecoverStages(parentDir, {"StkBlock"});
        // Rolling back an installation needs both folders, so with either one unknown the journal
        // is left where it is.
        if (!appDir.empty() && !parentDir.empty())
            CUpgradeInstaller::RecoverJournal(UpgradeFolders{appDir, parentDir});
    } catch (const std::exception& e) {
        LOG_ERROR("removing the maintenance leftovers failed: %s", e.what());
    }
}

void RemoveDeadWritersTemporaries(const std::string& appDir, const std::string& parentDir)
{
    try {
        std::string why;
        if (auto program = FolderHandle::Open(appDir, nullptr)) {
            RemoveDeadWritersTemporariesIn(*program);
            if (auto user = program->Child("User", false, 0, nullptr))
                RemoveDeadWritersTemporariesIn(*user);
        }
        // Without this test an empty parentDir would be used as the root for the host's folders.
        if (!parentDir.empty())
            for (const char* hostFolder : {"DATA", "StkBlock"})
                if (auto data = OpenTreeFolder(parentDir, {hostFolder}, false, &why))
                    RemoveDeadWritersTemporariesIn(*data);
    } catch (const std::exception& e) {
        LOG_ERROR("removing the temporaries of whole-file writes failed: %s", e.what());
    }
}

namespace {

// Fills only what the caller left empty, so folders given explicitly win over the start-up's
// facts. Running it twice changes nothing, which lets FinishMaintenanceAtStart pass on peers it
// has already completed.
DataClearPeers WithStartupFolders(DataClearPeers peers)
{
    const CStartupFacts& facts = CStartupFacts::Get();
    if (peers.appDir.empty())
        peers.appDir = facts.appDir;
    if (peers.parentDir.empty())
        peers.parentDir = facts.parentDir;
    if (peers.hostExePath.empty())
        peers.hostExePath = facts.hostExePath;
    return peers;
}

} // namespace

TakeUp TakeUpInterruptedWork(IHostControl& host, DataClearPeers peers)
{
    peers = WithStartupFolders(std::move(peers));
    if (peers.appDir.empty())
        return TakeUp::Done;
    // No job of any driver stages, moves in or installs meanwhile, this one's
    // included. One owner for every take-up (user-interface thread), so that
    // a retry that waits for a job logs that once.
    static CMaintenanceJob job(CMaintenanceJob::WhenBusy::LookedAtLater);
    auto hold = job.Claim(peers.appDir, "taking up what interrupted work left");
    // Busy tells the two failures apart: a lock held by a job is worth another try, while a claim
    // that failed otherwise ends as Done.
    if (!hold)
        return job.Busy() ? TakeUp::Later : TakeUp::Done;
    // `hold` lives until the function returns, so the removal and the clear below run under one
    // claim and no other job can start between them.
    RemoveMaintenanceLeftovers(peers.appDir, peers.parentDir);
    return CDataClearer::FinishInterruptedClear(host, peers) ? TakeUp::HostStarted : TakeUp::Done;
}

bool FinishMaintenanceAtStart(IHostControl& host, CProgramFolderLock& folder, DataClearPeers peers)
{
    peers = WithStartupFolders(std::move(peers));
    if (peers.appDir.empty())
        return false;
    const bool takeUp = folder.TakeAlone(peers.appDir);
    // Runs before `takeUp` is looked at, because these files name their writer and can be judged
    // even while another driver shares the folder.
    RemoveDeadWritersTemporaries(peers.appDir, peers.parentDir);
    if (!takeUp)
        return false;
    // Later counts as false as well: the start goes on, and the retry is left to a further call of
    // TakeUpInterruptedWork.
    return TakeUpInterruptedWork(host, peers) == TakeUp::HostStarted;
}

// The order of the tests picks the log line: a read-only folder is sorted out first, so that it is
// not reported as a failed lock.
bool MayInstallUpgradeAtStart(const CProgramFolderLock& folder)
{
    if (folder.MayTakeUp())
        return true;
    if (folder.IsReadOnly())
        return false; // the start-up said why nothing is written in the folder
    if (folder.LastTake() == platform::FolderLock::Take::HeldElsewhere)
        LOG_LINE("another driver works in the program folder: a waiting upgrade is left to it");
    else
        LOG_LINE(
            "the program folder cannot be locked (%s): a waiting upgrade is not installed while it cannot",
            folder.TakeError().c_str());
    return false;
}
