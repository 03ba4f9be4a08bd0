#include "foundation/log/CLogThread1.h"

#include "foundation/core/ByteReader.h"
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
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

// Internal item type that marks a flush; never written to a file.
constexpr int kFlushType = -0x464C;
// Internal item type that names a batch of deferred records by its id.
constexpr int kBatchType = -0x4442;
// After a failed roll-over the file keeps taking lines and the next attempt
// waits until it has grown by this much more.
constexpr std::int64_t kRollOverRetryBytes = 1'048'576;

std::string ChooseFolder(const std::string& logFolder)
{
    std::error_code ec;
    std::filesystem::path folder(logFolder);
    if (std::filesystem::is_directory(folder, ec) || platform::CreatePrivateDirectory(logFolder))
        return logFolder;
    auto parent = folder.parent_path().string();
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
    std::string path;
    platform::AppendFile file;
    std::int64_t rollOverAt = kRollOverBytes;
    // The file's length with the pending lines; -1 until asked in a batch.
    std::int64_t size = -1;
    std::string pending; // lines of the batch not yet written
};

CLogThread1::CLogThread1(const std::string& logFolder, const std::string& exeName)
{
    auto folder = ChooseFolder(logFolder);
    static constexpr std::array<const char*, 3> kSuffixes = {"_error.inf", "_log.inf", "_data.inf"};
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        m_files[i] = std::make_unique<LogFile>();
        m_files[i]->path = folder + '/' + exeName + kSuffixes[i];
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
        std::lock_guard lock(m_flushMutex);
        ticket = ++m_flushNext;
    }
    // Posted without the flush lock: a stop hands flush items to OnDropData
    // under the queue lock, which then takes the flush lock.
    if (!Post(kFlushType, nullptr, 0)) {
        FlushReached(); // keeps the count of tickets whole
        return State() == 0;
    }
    std::unique_lock lock(m_flushMutex);
    return m_flushCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_flushDone >= ticket; });
}

int CLogThread1::Post(int type, const void* data, int len)
{
    // No batch whose item is queued ahead of this line takes records after it.
    std::lock_guard order(m_itemOrderMutex);
    QueueBatchItemsLocked(true);
    return PostData(type, data, len);
}

bool CLogThread1::QueueBatchItems()
{
    std::lock_guard order(m_itemOrderMutex);
    return QueueBatchItemsLocked(false);
}

bool CLogThread1::QueueBatchItemsLocked(bool close)
{
    // Items go into the queue in the order of their batches, each once: a
    // thread's records in an older batch never follow its newer ones. The
    // batch closed here is the one whose item is queued here: a batch opened
    // later gets its item later.
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(m_batchMutex);
        if (close)
            m_batchOpen = false;
        for (auto& batch : m_batches) {
            if (!batch.queued) {
                batch.queued = true;
                ids.push_back(batch.id);
            }
        }
    }
    bool all = true;
    for (auto id : ids) {
        char idBytes[8];
        deferredlog::PutLittleEndian(idBytes, id, 8);
        if (PostData(kBatchType, idBytes, sizeof idBytes))
            continue;
        // Stopping: the batch may hold lines accepted before, so it stays,
        // for the end of the stop (or the shutdown) to write.
        all = false;
        std::lock_guard lock(m_batchMutex);
        for (auto& batch : m_batches)
            if (batch.id == id)
                batch.queued = false;
    }
    return all;
}

int CLogThread1::PostDeferred(std::string_view record)
{
    return PostDeferredMade(
        [](std::string& records, const void* context) {
            records.append(*static_cast<const std::string_view*>(context));
        },
        &record);
}

int CLogThread1::PostDeferredMade(RecordMaker make, const void* context)
{
    if (m_shutDown.load())
        return 0;
    bool queue = false;
    try {
        std::lock_guard lock(m_batchMutex);
        if (!m_batchOpen) {
            std::string buffer;
            if (!m_spareBatches.empty()) {
                buffer = std::move(m_spareBatches.back());
                m_spareBatches.pop_back();
            } else {
                buffer.reserve(kBatchBytes + kBatchBytes / 16);
            }
            m_batches.push_back(DeferredBatch{++m_lastBatchId, std::move(buffer)});
            m_batchOpen = true;
            // While the timer runs the log thread comes for it unasked.
            queue = !m_timerArmed;
        }
        // The record is made in place behind its 32-bit little-endian length.
        auto& records = m_batches.back().records;
        const std::size_t start = records.size();
        try {
            records.append(4, '\0');
            make(records, context);
        } catch (...) {
            records.resize(start);
            throw;
        }
        deferredlog::PutLittleEndian(records.data() + start, records.size() - start - 4, 4);
        if (records.size() >= kBatchBytes) {
            m_batchOpen = false;
            queue = queue || !m_batches.back().queued;
        }
    } catch (...) {
        return 0;
    }
    // The item of a new batch (no timer) or of a full one is queued, without
    // the batch lock: a stop drops items under the queue's lock and then
    // takes the batch lock.
    if (!queue)
        return 1;
    return QueueBatchItems() ? 1 : 0;
}

void CLogThread1::WriteDeferredBatch(std::string_view idBytes, bool gather)
{
    if (idBytes.size() != 8)
        return;
    WriteBatch(ByteReader(idBytes).U64(), gather);
}

void CLogThread1::OnIdle()
{
    // The timer: the batches made since the last look are queued (the open
    // one closed); with none the timer ends and the next batch wakes the
    // thread. Under the item order lock, as any other queueing.
    std::lock_guard order(m_itemOrderMutex);
    bool waiting = false;
    {
        std::lock_guard lock(m_batchMutex);
        for (const auto& batch : m_batches)
            waiting = waiting || !batch.queued;
        if (!waiting)
            m_timerArmed = false;
    }
    if (!waiting) {
        SetIdleTimeout(kInfinite);
        return;
    }
    QueueBatchItemsLocked(true);
}

void CLogThread1::OnStopped()
{
    WriteLeftBatches();
}

void CLogThread1::WriteLeftBatches()
{
    // Batches left for the timer are written after the lines the stop dropped.
    for (;;) {
        std::uint64_t id = 0;
        {
            std::lock_guard lock(m_batchMutex);
            m_timerArmed = false;
            if (m_batches.empty())
                break;
            id = m_batches.front().id;
        }
        WriteBatch(id, false);
    }
    EndBatch();
}

std::size_t CLogThread1::GroupCount() const
{
    std::lock_guard lock(m_batchMutex);
    return m_batches.size();
}

std::size_t CLogThread1::SpareGroupCount() const
{
    std::lock_guard lock(m_batchMutex);
    return m_spareBatches.size();
}

void CLogThread1::WriteBatch(std::uint64_t id, bool gather)
{
    std::string records;
    bool taken = false;
    {
        std::lock_guard lock(m_batchMutex);
        if (gather)
            m_timerArmed = true;
        if (gather && m_batchOpen && !m_batches.empty() && m_batches.back().id == id) {
            // Still taking records: the timer brings it back, with the records
            // made meanwhile.
            m_batches.back().queued = false;
        } else {
            for (auto it = m_batches.begin(); it != m_batches.end(); ++it) {
                if (it->id != id)
                    continue;
                if (std::next(it) == m_batches.end())
                    m_batchOpen = false;
                records = std::move(it->records);
                m_batches.erase(it);
                taken = true;
                break;
            }
        }
    }
    if (gather)
        SetIdleTimeout(kGatherMs);
    if (!taken)
        return;
    ByteReader reader(records);
    while (reader.Remaining() >= 4) {
        const std::uint32_t length = reader.U32();
        const std::string_view record = reader.TakeView(length);
        if (!reader.Ok())
            break;
        WriteItem(deferredlog::kItemType, record);
    }
    // The buffer goes back for another batch unless it grew past the usual size.
    records.clear();
    if (records.capacity() > 2 * kBatchBytes)
        return;
    std::lock_guard lock(m_batchMutex);
    if (m_spareBatches.size() < kSpareBatches)
        m_spareBatches.push_back(std::move(records));
}

void CLogThread1::Shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    if (State() != 0) {
        Flush(2000);
        Stop(true); // what is still queued reaches OnDropData, which writes it
    }
    WriteLeftBatches();
    std::lock_guard lock(m_fileMutex);
    EndBatchLocked();
    for (auto& file : m_files)
        file->file.Close();
}

std::string CLogThread1::PathOf(int type) const
{
    if (type < 1 || type > 3)
        return {};
    return m_files[static_cast<std::size_t>(type - 1)]->path;
}

void CLogThread1::OnDequeue(int count)
{
    // Only the log thread reads it, after this take.
    m_batchEnds = count <= 1;
    // Under the queue's lock, with the take: a drop, which holds the same lock,
    // sees either the item still queued or this mark.
    std::lock_guard lock(m_flightMutex);
    m_inFlight = true;
}

void CLogThread1::OnData(int type, int len, const char* data)
{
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

void CLogThread1::WriteItem(int type, std::string_view bytes, bool gather)
{
    if (type == kBatchType) {
        WriteDeferredBatch(bytes, gather);
        return;
    }
    if (type != deferredlog::kItemType) {
        WriteLine(type, bytes);
        return;
    }
    // A line whose text is made here, off the thread that logged it.
    int lineType = 0;
    thread_local std::string line; // kept from line to line
    thread_local std::string debug;
    try {
        if (!deferredlog::ComposeRecord(bytes, lineType, line, debug))
            return;
    } catch (...) {
        DebugOutput("error CLogThread1::WriteItem: a deferred line could not be made");
        return;
    }
    WriteLine(lineType, line);
    AddDebugLine(debug);
}

void CLogThread1::EndLineInFlight()
{
    {
        std::lock_guard lock(m_flightMutex);
        m_inFlight = false;
    }
    m_flightCv.notify_all();
}

void CLogThread1::AwaitLineInFlight()
{
    // Bounded as a stop is: a writer that hangs does not hang the stop for good.
    std::unique_lock lock(m_flightMutex);
    if (!m_flightCv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return !m_inFlight; }))
        DebugOutput("error CLogThread1::OnDropData: the line being written did not finish within " +
                    std::to_string(kStopWaitMs) + " ms; the dropped lines follow it anyway.");
}

void CLogThread1::OnDropData(WorkItem* item)
{
    // Lines queued when the thread stops are written, not lost, and after the
    // line the thread is writing (a stop drops them while the thread writes it).
    // The queue's lock is held here, so the thread takes no further item.
    AwaitLineInFlight();
    if (item->type != kFlushType)
        WriteItem(item->type, item->bytes);
    EndBatch();
    if (item->type == kFlushType)
        FlushReached();
}

void CLogThread1::FlushReached()
{
    {
        std::lock_guard lock(m_flushMutex);
        ++m_flushDone;
    }
    m_flushCv.notify_all();
}

void CLogThread1::WriteLine(int type, std::string_view line)
{
    if (type < 1 || type > 3)
        return;
    std::lock_guard lock(m_fileMutex);
    auto& file = *m_files[static_cast<std::size_t>(type - 1)];
    try {
        if (!file.file.IsOpen() && !OpenWithBanner(file))
            return;
        if (file.size < 0)
            file.size = file.file.Size();
        if (file.size > file.rollOverAt) {
            WritePending(file);
            if (!RollOver(file))
                return;
            file.size = file.file.Size();
        }
        file.pending.append(line);
        file.size += static_cast<std::int64_t>(line.size());
        if (file.pending.size() >= kBatchBytes)
            WritePending(file);
    } catch (...) {
        DebugOutput("error CLogThread1::OnData()");
    }
}

bool CLogThread1::WritePending(LogFile& file)
{
    if (file.pending.empty())
        return true;
    std::string error;
    const bool written = file.file.Append(file.pending, &error);
    file.pending.clear();
    if (file.pending.capacity() > 4 * kBatchBytes)
        file.pending.shrink_to_fit();
    if (!written)
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 file.path.c_str(), error.c_str()));
    return written;
}

void CLogThread1::AddDebugLine(std::string_view text)
{
    std::lock_guard lock(m_fileMutex);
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
    for (auto& file : m_files) {
        if (file->file.IsOpen())
            WritePending(*file);
        file->pending.clear();
        file->size = -1;
    }
    WriteDebugPending();
}

void CLogThread1::EndBatch()
{
    std::lock_guard lock(m_fileMutex);
    try {
        EndBatchLocked();
    } catch (...) {
        DebugOutput("error CLogThread1::OnData()");
    }
}

bool CLogThread1::OpenWithBanner(LogFile& file)
{
    std::string error;
    bool opened = file.file.Open(file.path, true, &error);
    if (!opened) {
        // The log folder may have been removed while the program ran.
        std::error_code ec;
        if (std::filesystem::create_directory(std::filesystem::path(file.path).parent_path(), ec))
            opened = file.file.Open(file.path, true, &error);
    }
    if (!opened) {
        DebugOutput(FormatString("error CLogThread1::OnData(). open file %s failed. cause:%s.",
                                 file.path.c_str(), error.c_str()));
        return false;
    }
    file.rollOverAt = kRollOverBytes;
    if (!file.file.Append(kBanner, &error)) {
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 file.path.c_str(), error.c_str()));
        return false;
    }
    return true;
}

bool CLogThread1::RollOver(LogFile& file)
{
    std::string error;
    if (!MoveLogAside(file.path, kKeptRolledFiles, &error)) {
        // The file keeps taking lines, so a failed roll-over never silences the log.
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 file.path.c_str(), error.c_str()));
        file.rollOverAt = file.file.Size() + kRollOverRetryBytes;
        return true;
    }
    file.file.Close();
    return OpenWithBanner(file);
}
