#include "foundation/log/CLogThread1.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/DebugCheck.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/DeferredLine.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogRollOver.h"
#include "platform/File.h"
#include "platform/ProgramFolder.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

// Internal item types, never written to a file: a flush, the gather timer's
// wake-up, and a group of deferred records (each a 32-bit little-endian
// length, then the record).
constexpr int kFlushType = -0x464C;
constexpr int kGatherType = -0x4754;
constexpr int kGroupType = -0x4442;
// After a failed roll-over the file keeps taking lines and the next attempt
// waits until it has grown by this much more.
constexpr std::int64_t kRollOverRetryBytes = 1'048'576;

std::string ChooseFolder(const std::string& logFolder)
{
    // Made, or found, with the sharing of the program folder.
    if (platform::CreateSharedDirectory(logFolder))
        return logFolder;
    auto parent = std::filesystem::path(logFolder).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string ExecutableName()
{
    auto path = platform::ExecutablePath();
    auto slash = path.rfind('/');
    auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? std::string("tickpump") : name;
}

void ShutdownGlobalLog()
{
    CLogThread1::Global().Shutdown();
}

} // namespace

struct CLogThread1::LogFile
{
    platform::AppendFile file;
    std::int64_t rollOverAt = kRollOverBytes;
    // The file's length with the pending lines; -1 until asked in a batch.
    std::int64_t size = -1;
    std::string pending; // lines of the batch not yet written
    // The last open failed and said so: the next failures are not said again
    // (every line written tries the open anew) until an open succeeds.
    bool openFailureTold = false;
};

CLogThread1::CLogThread1(const std::string& logFolder, const std::string& exeName)
{
    auto folder = ChooseFolder(logFolder);
    static constexpr std::array<const char*, 3> kSuffixes = {"_error.inf", "_log.inf", "_data.inf"};
    for (std::size_t i = 0; i < m_paths.size(); ++i) {
        m_paths[i] = folder + '/' + exeName + kSuffixes[i];
        m_files[i] = std::make_unique<LogFile>();
    }
}

CLogThread1::~CLogThread1()
{
    Shutdown();
    StopBeforeDestroy(); // a thread a stop left behind ends while this object is whole
}

CLogThread1& CLogThread1::Global()
{
    // Never destroyed: lines logged by other objects' destructors at exit find
    // it still there (refused after the shutdown that atexit runs).
    static CLogThread1* global = [] {
        auto* log = new CLogThread1(ProgramPath("\\log"), ExecutableName());
        std::atexit(ShutdownGlobalLog);
        return log;
    }();
    return *global;
}

int CLogThread1::EnsureStarted()
{
    if (m_shutDown.load())
        return 0;
    if (State() != 0)
        return 1;
    // Posts are accepted from the moment Start returns, so nothing waits here.
    return Start();
}

bool CLogThread1::Flush(int timeoutMs)
{
    std::uint64_t ticket = 0;
    {
        CMutexLock lock(m_flushMutex);
        ticket = ++m_flushNext;
    }
    // Posted without the flush lock: a stop hands flush items to OnDropData
    // under the queue's lock, which then takes the flush lock.
    if (!PostData(kFlushType, nullptr, 0)) {
        FlushReached(); // keeps the count of tickets whole
        return State() == 0;
    }
    CMutexUniqueLock lock(m_flushMutex);
    return m_flushCv.wait_for(lock.Native(), std::chrono::milliseconds(timeoutMs), [&] {
        m_flushMutex.AssertHeld();
        return m_flushDone >= ticket;
    });
}

int CLogThread1::PostDeferredMade(RecordMaker make, const void* context)
{
    if (m_shutDown.load())
        return 0;
    try {
        return PostOrAdd([&](WorkItem* last, bool& wake) { return AddRecord(last, wake, make, context); });
    } catch (...) {
        return 0;
    }
}

WorkItemPtr CLogThread1::AddRecord(WorkItem* last, bool& wake, RecordMaker make, const void* context)
{
    WorkItemPtr group;
    WorkItem* into = last;
    if (!last || last->type != kGroupType || last->bytes.size() >= kBatchBytes) {
        group = m_spareGroups.Take(kBatchBytes);
        if (!group)
            throw std::bad_alloc();
        group->type = kGroupType;
        group->bytes.reserve(kBatchBytes + kBatchBytes / 16);
        into = group.get();
    }
    // The record is made in place behind its 32-bit little-endian length.
    std::string& records = into->bytes;
    const std::size_t start = records.size();
    try {
        records.append(4, '\0');
        make(records, context);
    } catch (...) {
        records.resize(start);
        throw;
    }
    deferredlog::PutLittleEndian(records.data() + start, records.size() - start - 4, 4);
    if (group) {
        // Counted before the timer is read (see m_timerArmed).
        m_groups.fetch_add(1);
        wake = !m_timerArmed.load();
    }
    if (records.size() >= kBatchBytes)
        wake = true;
    return group;
}

std::size_t CLogThread1::GroupCount() const
{
    return m_groups.load();
}

std::size_t CLogThread1::SpareGroupCount() const
{
    return m_spareGroups.Count();
}

bool CLogThread1::OnLogThread() const
{
    return m_logThread.load() == std::this_thread::get_id();
}

void CLogThread1::OnThreadInit()
{
    m_logThread.store(std::this_thread::get_id());
}

void CLogThread1::OnIdle()
{
    TP_DEBUG_CHECK(OnLogThread());
    // The gather timer: the groups made since the last look are taken now, by
    // a wake-up queued behind them; with none the timer ends, and the next
    // group wakes the thread. The timer is cleared before the count is read
    // again: a group counted meanwhile is seen here or wakes the thread.
    if (m_groups.load() == 0) {
        m_timerArmed.store(false);
        if (m_groups.load() == 0) {
            SetIdleTimeout(kInfinite);
            return;
        }
    }
    PostData(kGatherType, nullptr, 0);
}

void CLogThread1::OnStopped()
{
    // A new run starts with the timer off (Start resets the idle time-out).
    m_timerArmed.store(false);
}

void CLogThread1::Shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    if (State() != 0) {
        Flush(2000);
        Stop(true); // what is still queued reaches OnDropData, which writes it
    }
    ClearQueue(); // what was posted while the stop ran, written too
    CMutexLock lock(m_fileMutex);
    EndBatchLocked();
    for (auto& file : m_files)
        file->file.Close();
}

std::string CLogThread1::PathOf(int type) const
{
    if (type < 1 || type > 3)
        return {};
    return m_paths[static_cast<std::size_t>(type - 1)];
}

void CLogThread1::OnDequeue(int count)
{
    TP_DEBUG_CHECK(OnLogThread());
    m_batchEnds = count <= 1;
    // Under the queue's lock, with the take: a drop, which holds the same lock,
    // sees either the item still queued or this mark.
    CMutexLock lock(m_flightMutex);
    m_inFlight = true;
}

void CLogThread1::OnData(int type, int len, const char* data)
{
    TP_DEBUG_CHECK(OnLogThread());
    struct EndOfLine
    {
        CLogThread1& log;
        ~EndOfLine() { log.EndLineInFlight(); }
    } end{*this};
    if (type == kFlushType) {
        EndBatch();
        FlushReached();
        return;
    }
    WriteItem(type, std::string_view(data, static_cast<std::size_t>(len)), true);
    if (m_batchEnds)
        EndBatch();
}

void CLogThread1::OnItemDone(WorkItemPtr item)
{
    // A group's buffer serves the next group unless it grew past the usual size.
    if (item->type == kGroupType)
        m_spareGroups.Give(std::move(item));
}

void CLogThread1::OnDropData(WorkItem* item)
{
    // Lines queued when the thread stops are written, not lost, and after the
    // line the thread is writing (a stop drops them while the thread writes it).
    // The queue's lock is held here, so the thread takes no further item.
    AwaitLineInFlight();
    if (item->type != kFlushType)
        WriteItem(item->type, item->bytes, false);
    EndBatch();
    if (item->type == kFlushType)
        FlushReached();
}

void CLogThread1::WriteItem(int type, std::string_view bytes, bool gather)
{
    if (type == kGroupType)
        WriteGroup(bytes, gather);
    else if (type != kGatherType)
        WriteLine(type, bytes);
}

void CLogThread1::WriteGroup(std::string_view records, bool gather)
{
    m_groups.fetch_sub(1);
    if (gather) {
        // The timer: the next groups wait for it, not for their posters.
        m_timerArmed.store(true);
        SetIdleTimeout(kGatherMs);
    }
    ByteReader reader(records);
    while (reader.Remaining() >= 4) {
        const std::uint32_t length = reader.U32();
        const std::string_view record = reader.TakeView(length);
        if (!reader.Ok())
            break;
        WriteRecord(record);
    }
}

void CLogThread1::WriteRecord(std::string_view record)
{
    // A line whose text is made here, off the thread that logged it.
    int lineType = 0;
    thread_local std::string line; // kept from line to line
    thread_local std::string debug;
    try {
        if (!deferredlog::ComposeRecord(record, lineType, line, debug))
            return;
    } catch (...) {
        DebugOutput("error CLogThread1::WriteRecord: a deferred line could not be made");
        return;
    }
    WriteLine(lineType, line);
    AddDebugLine(debug);
}

void CLogThread1::EndLineInFlight()
{
    {
        CMutexLock lock(m_flightMutex);
        m_inFlight = false;
    }
    m_flightCv.notify_all();
}

void CLogThread1::AwaitLineInFlight()
{
    // Bounded as a stop is: a writer that hangs does not hang the stop for good.
    CMutexUniqueLock lock(m_flightMutex);
    if (!m_flightCv.wait_for(lock.Native(), std::chrono::milliseconds(kStopWaitMs), [this] {
            m_flightMutex.AssertHeld();
            return !m_inFlight;
        }))
        DebugOutput("error CLogThread1::OnDropData: the line being written did not finish within " +
                    std::to_string(kStopWaitMs) + " ms; the dropped lines follow it anyway.");
}

void CLogThread1::FlushReached()
{
    {
        CMutexLock lock(m_flushMutex);
        ++m_flushDone;
    }
    m_flushCv.notify_all();
}

void CLogThread1::WriteLine(int type, std::string_view line)
{
    if (type < 1 || type > 3)
        return;
    const auto index = static_cast<std::size_t>(type - 1);
    CMutexLock lock(m_fileMutex);
    auto& file = *m_files[index];
    try {
        if (!file.file.IsOpen() && !OpenWithBanner(index))
            return;
        if (file.size < 0)
            file.size = file.file.Size();
        if (file.size > file.rollOverAt) {
            WritePending(index);
            if (!RollOver(index))
                return;
            file.size = file.file.Size();
        }
        file.pending.append(line);
        file.size += static_cast<std::int64_t>(line.size());
        if (file.pending.size() >= kBatchBytes)
            WritePending(index);
    } catch (...) {
        DebugOutput("error CLogThread1::OnData()");
    }
}

bool CLogThread1::WritePending(std::size_t index)
{
    auto& file = *m_files[index];
    if (file.pending.empty())
        return true;
    std::string error;
    const bool written = file.file.Append(file.pending, &error);
    file.pending.clear();
    if (file.pending.capacity() > 4 * kBatchBytes)
        file.pending.shrink_to_fit();
    if (!written)
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 m_paths[index].c_str(), error.c_str()));
    return written;
}

void CLogThread1::AddDebugLine(std::string_view text)
{
    CMutexLock lock(m_fileMutex);
    try {
        const std::size_t before = m_debugPending.size();
        AppendDebugOutputText(m_debugPending, text);
        // Pieces of whole lines that a pipe takes whole or not at all.
        if (before > 0 && m_debugPending.size() > PIPE_BUF) {
            const std::string line = m_debugPending.substr(before);
            m_debugPending.resize(before);
            WriteDebugPending();
            m_debugPending = line;
        }
        ++m_debugLines;
    } catch (...) {
        DebugOutput("error CLogThread1::OnData()");
    }
}

void CLogThread1::WriteDebugPending()
{
    DebugOutputFormed(m_debugPending, m_debugLines);
    m_debugPending.clear();
    m_debugLines = 0;
}

void CLogThread1::EndBatchLocked()
{
    for (std::size_t index = 0; index < m_files.size(); ++index) {
        auto& file = *m_files[index];
        if (file.file.IsOpen())
            WritePending(index);
        file.pending.clear();
        file.size = -1;
    }
    WriteDebugPending();
}

void CLogThread1::EndBatch()
{
    CMutexLock lock(m_fileMutex);
    try {
        EndBatchLocked();
    } catch (...) {
        DebugOutput("error CLogThread1::OnData()");
    }
}

bool CLogThread1::OpenWithBanner(std::size_t index)
{
    auto& file = *m_files[index];
    const std::string& path = m_paths[index];
    std::string error;
    bool opened = file.file.Open(path, true, &error);
    if (!opened) {
        // The log folder may have been removed while the program ran: it is
        // made again. One that is there is left as it is: it may be the
        // program folder itself (where the files go when no log folder could
        // be made), whose mode is its owner's choice.
        const std::string folder = std::filesystem::path(path).parent_path().string();
        std::error_code missing;
        if (!std::filesystem::exists(folder, missing) && !missing && platform::CreateSharedDirectory(folder))
            opened = file.file.Open(path, true, &error);
    }
    if (!opened) {
        // A user who may only read the program folder was told so at start:
        // the files it cannot open there say nothing more.
        if (!file.openFailureTold && CStartupFacts::Get().programFolderWritable)
            DebugOutput(FormatString("error CLogThread1::OnData(). open file %s failed. cause:%s.",
                                     path.c_str(), error.c_str()));
        file.openFailureTold = true;
        return false;
    }
    file.openFailureTold = false;
    file.rollOverAt = kRollOverBytes;
    if (!file.file.Append(kBanner, &error)) {
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 path.c_str(), error.c_str()));
        return false;
    }
    return true;
}

bool CLogThread1::RollOver(std::size_t index)
{
    auto& file = *m_files[index];
    std::string error;
    if (!MoveLogAside(m_paths[index], kKeptRolledFiles, &error)) {
        // The file keeps taking lines, so a failed roll-over never silences the log.
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 m_paths[index].c_str(), error.c_str()));
        file.rollOverAt = file.file.Size() + kRollOverRetryBytes;
        return true;
    }
    file.file.Close();
    return OpenWithBanner(index);
}
