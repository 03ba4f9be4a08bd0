#include "foundation/log/CLogThread1.h"

#include "foundation/core/PathUtil.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/DeferredLine.h"
#include "foundation/log/Log.h"
#include "platform/File.h"
#include "platform/LocalTime.h"
#include "platform/ProgramFolder.h"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

// Internal item type that marks a flush; never written to a file.
constexpr int kFlushType = -0x464C;
// After a failed roll-over the file keeps taking lines and the next attempt
// waits until it has grown by this much more.
constexpr std::int64_t kRollOverRetryBytes = 1'048'576;

std::string RollOverStamp()
{
    return platform::LocalTimeText("%Y%m%d%H%M%S");
}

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
    if (!PostData(kFlushType, nullptr, 0)) {
        FlushReached(); // keeps the count of tickets whole
        return State() == 0;
    }
    std::unique_lock lock(m_flushMutex);
    return m_flushCv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_flushDone >= ticket; });
}

void CLogThread1::Shutdown()
{
    if (m_shutDown.exchange(true))
        return;
    if (State() != 0) {
        Flush(2000);
        Stop(true); // what is still queued reaches OnDropData, which writes it
    }
    std::lock_guard lock(m_fileMutex);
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
    (void)count;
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
    if (type == kFlushType)
        FlushReached();
    else
        WriteItem(type, std::string_view(data, static_cast<std::size_t>(len)));
}

void CLogThread1::WriteItem(int type, std::string_view bytes)
{
    if (type != deferredlog::kItemType) {
        WriteLine(type, bytes);
        return;
    }
    // A line whose text is made here, off the thread that logged it.
    int lineType = 0;
    std::string line;
    std::string debug;
    try {
        if (!deferredlog::ComposeRecord(bytes, lineType, line, debug))
            return;
    } catch (...) {
        DebugOutput("error CLogThread1::WriteItem: a deferred line could not be made");
        return;
    }
    WriteLine(lineType, line);
    DebugOutput(debug);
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
    if (item->type == kFlushType)
        FlushReached();
    else
        WriteItem(item->type, item->bytes);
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
        if (file.file.Size() > file.rollOverAt && !RollOver(file))
            return;
        std::string error;
        if (!file.file.Append(line, &error))
            DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                     file.path.c_str(), error.c_str()));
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
    // Never replaces an existing file: a name already taken gets "_1", "_2"...
    auto target = file.path + RollOverStamp();
    std::string error;
    bool moved = false;
    for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
        auto name = attempt == 0 ? target : target + "_" + std::to_string(attempt);
        moved = platform::RenameNoReplace(file.path, name, &error);
    }
    if (!moved) {
        // The file keeps taking lines, so a failed roll-over never silences the log.
        DebugOutput(FormatString("error CLogThread1::OnData(). file exception. filename:%s, cause:%s",
                                 file.path.c_str(), error.c_str()));
        file.rollOverAt = file.file.Size() + kRollOverRetryBytes;
        return true;
    }
    file.file.Close();
    return OpenWithBanner(file);
}
