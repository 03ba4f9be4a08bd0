// Processes: open another process by id to watch or end it, start a program,
// and the few facts about the current process that the link needs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Process
{
public:
    ~Process();
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Opens the running process `pid` (a pidfd, so a reused id is never
    // mistaken for it later); nothing when it does not exist or pid <= 0.
    static std::optional<Process> Open(int pid);
    // Runs `body` in a copy of this process holding only the calling thread, and
    // ends the copy with body's result (0..255) without running exit handlers.
    // The copy is a child reaped by this object. For tests that need a second
    // process; the body may use only what is safe after a fork.
    static std::optional<Process> Fork(const std::function<int()>& body);
    // Starts `program` with `args` (argv[1..]) in the current environment.
    // Nothing when it cannot be started. The child is reaped by this object.
    static std::optional<Process> Spawn(const std::string& program, const std::vector<std::string>& args);
    // How SpawnWith starts a program: the variables of the current environment
    // it changes ("NAME=value" set, "NAME" taken out) and the one descriptor
    // of this process it is handed, under the number it expects (every other
    // descriptor is closed in it).
    struct SpawnOptions
    {
        std::vector<std::string> setVariables;
        std::vector<std::string> unsetVariables;
        int handOver = -1;
        int handOverAs = 3;
    };
    // Starts `program` with `args` as SpawnOptions say. Nothing when it cannot
    // be started. The child is reaped by this object.
    static std::optional<Process> SpawnWith(const std::string& program, const std::vector<std::string>& args,
                                            const SpawnOptions& options);
    // Starts `program` with `args` in the current environment as no child of
    // this process: in a session of its own, with every signal at its default
    // and none blocked, under the nearest reaper (init), which reaps it when it
    // ends. Its process id; nothing when it cannot be started (the program
    // cannot be run).
    static std::optional<int> SpawnDetached(const std::string& program, const std::vector<std::string>& args);
    // Ends the current process at once with `status`: stdio's buffers are
    // written out, but no exit handler or static object's destructor runs
    // (another thread may still use what they would take down).
    [[noreturn]] static void EndNow(int status);
    // Who a program started by SpawnAs runs as.
    struct User
    {
        unsigned uid = 0;
        unsigned gid = 0;
        std::vector<unsigned> groups; // its further groups
        unsigned mask = 077;          // its file-creation mask
    };
    // Starts `program` with `args` as `user`, with exactly `environment`
    // ("NAME=value" each). Nothing when it cannot be started; a child that
    // cannot become the user ends with 126, one that cannot run the program
    // with 127. The child is reaped by this object. For tests, run as root,
    // that act as other users.
    static std::optional<Process> SpawnAs(const User& user, const std::string& program,
                                          const std::vector<std::string>& args,
                                          const std::vector<std::string>& environment);

    int Pid() const { return m_pid; }
    // The process's pidfd (readable once it ended), for an event loop to
    // watch; -1 when there is none.
    int PidFd() const { return m_pidfd; }
    // True while the process runs (a zombie counts as ended).
    bool IsAlive();
    // Waits until the process ended or timeoutMs passed; true when it ended.
    bool WaitForExit(int timeoutMs);
    // Asks the process to end (SIGTERM) or ends it at once (SIGKILL).
    bool Terminate();
    bool Kill();
    // Continues the process (SIGCONT) should it stand still: a stall
    // StopSelfFor began ends now. False when the signal cannot be sent.
    bool Continue();
    // The exit status of a child started with Spawn once it ended, else -1.
    int ExitStatus() const { return m_exitStatus; }

    // Facts about processes and threads; no handle needed.
    static int CurrentId();
    static int ParentId();
    // The parent of process `pid`; -1 when unknown.
    static int ParentIdOf(int pid);
    static int CurrentThreadId();
    // True when a process (or a thread, by its id) with this id exists.
    static bool Exists(int pid);
    // True when process `pid` ended, as its pidfd tells (a zombie that no
    // one reaped yet has ended, though Exists still finds it), or there is
    // none with that id.
    static bool Ended(int pid);
    // True when process `pid` Ended, or is ending: every thread of it has
    // begun its exit. A killed process closes its files and sockets on the
    // way out, a moment before it has ended; a thread of it that still runs
    // (its first thread may end before the others) keeps it running.
    static bool Ending(int pid);
    // Whether a thread's stat text (the whole of /proc/PID/task/TID/stat)
    // says it has begun its exit: its state (after the last ')' of the text,
    // whatever bytes its name holds) is a zombie's or a dead task's, or its
    // flags say it is exiting. False for a text it cannot read.
    static bool ThreadStatEnding(std::string_view stat);
    // The user id that owns process `pid`; -1 when unknown.
    static long OwnerUid(int pid);
    // Path of the program that process `pid` runs; empty when unknown.
    static std::string ExecutablePath(int pid);
    static unsigned CurrentUserId();
    static int ProcessorCount();
    // The first core the calling thread may run on.
    static int FirstAllowedCore();
    // Keeps thread `thread` (a process's id: its main thread; 0: the calling
    // thread) to core `core` alone; false when the system refuses.
    static bool KeepToCore(int thread, int core);
    // Stops every thread of this process for about `ms` milliseconds, as a
    // process that gets no processor time would stand still (a test peer's
    // stall): a child started here continues it once the time has passed, and
    // ends by itself should this process end first. Returns once continued;
    // false (nothing stopped) when the child cannot be started.
    static bool StopSelfFor(int ms);

private:
    Process(int pid, int pidfd, bool child) : m_pid(pid), m_pidfd(pidfd), m_child(child) {}
    void Reap(bool block);

    int m_pid = 0;
    int m_pidfd = -1;
    bool m_child = false;
    bool m_reaped = false;
    int m_exitStatus = -1;
};

} // namespace platform
