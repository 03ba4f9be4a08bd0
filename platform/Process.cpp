#include "platform/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace platform {

namespace {

int PidfdOpen(int pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// Reads exactly `size` bytes unless the writers are gone first; the bytes read.
std::size_t ReadFully(int fd, void* into, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, static_cast<char*>(into) + got, size - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    return got;
}

// In the started program's process, after the fork: only async-signal-safe calls.
[[noreturn]] void ExecDetached(const char* program, char* const* argv, int report)
{
    setsid();
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (signal != SIGKILL && signal != SIGSTOP)
            sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(program, argv, environ);
    const int failure = errno;
    (void)!write(report, &failure, sizeof failure);
    _exit(127);
}

} // namespace

Process::~Process()
{
    if (m_child && !m_reaped)
        Reap(false);
    if (m_pidfd >= 0)
        close(m_pidfd);
}

Process::Process(Process&& other) noexcept
    : m_pid(other.m_pid), m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_child(std::exchange(other.m_child, false)), m_reaped(other.m_reaped), m_exitStatus(other.m_exitStatus)
{}

Process& Process::operator=(Process&& other) noexcept
{
    if (this != &other) {
        if (m_pidfd >= 0)
            close(m_pidfd);
        m_pid = other.m_pid;
        m_pidfd = std::exchange(other.m_pidfd, -1);
        m_child = std::exchange(other.m_child, false);
        m_reaped = other.m_reaped;
        m_exitStatus = other.m_exitStatus;
    }
    return *this;
}

std::optional<Process> Process::Open(int pid)
{
    if (pid <= 0)
        return std::nullopt;
    int fd = PidfdOpen(pid);
    if (fd < 0)
        return std::nullopt;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Process(pid, fd, false);
}

std::optional<Process> Process::Spawn(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
    int fd = PidfdOpen(pid);
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Process(pid, fd, true);
}

std::optional<Process> Process::SpawnWith(const std::string& program, const std::vector<std::string>& args,
                                          const SpawnOptions& options)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The environment: the current one less what is taken out or set anew.
    auto named = [](const char* entry, const std::string& name) {
        return std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=';
    };
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool changed = false;
        for (const std::string& name : options.unsetVariables)
            changed = changed || named(*entry, name);
        for (const std::string& set : options.setVariables)
            changed = changed || named(*entry, set.substr(0, set.find('=')));
        if (!changed)
            envp.push_back(*entry);
    }
    for (const std::string& set : options.setVariables)
        envp.push_back(const_cast<char*>(set.c_str()));
    envp.push_back(nullptr);
    // The descriptor is moved above the number it goes to first: a dup2 onto
    // itself would leave it closed on exec.
    int handed = -1;
    if (options.handOver >= 0) {
        handed = fcntl(options.handOver, F_DUPFD_CLOEXEC, options.handOverAs + 1);
        if (handed < 0)
            return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (handed >= 0)
        posix_spawn_file_actions_adddup2(&actions, handed, options.handOverAs);
    posix_spawn_file_actions_addclosefrom_np(&actions, handed >= 0 ? options.handOverAs + 1 : 3);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (handed >= 0)
        close(handed);
    if (failed != 0)
        return std::nullopt;
    int fd = PidfdOpen(pid);
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Process(pid, fd, true);
}

void Process::EndNow(int status)
{
    std::fflush(nullptr);
    _exit(status & 0xFF);
}

std::optional<int> Process::SpawnDetached(const std::string& program, const std::vector<std::string>& args)
{
    // Everything the children use is made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The middle process writes the program's id, the program its exec's
    // failure; the pipe closes at the exec.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return std::nullopt;
    const pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return std::nullopt;
    }
    if (middle == 0) {
        // Ends at once, so that the program is handed to the reaper.
        const pid_t started = fork();
        if (started == 0)
            ExecDetached(argv[0], argv.data(), report[1]);
        const int id = started;
        (void)!write(report[1], &id, sizeof id);
        _exit(started < 0 ? 1 : 0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int started = -1;
    int failure = 0;
    const bool gotId = ReadFully(report[0], &started, sizeof started) == sizeof started;
    const bool execFailed = ReadFully(report[0], &failure, sizeof failure) == sizeof failure;
    close(report[0]);
    if (!gotId || started <= 0 || execFailed)
        return std::nullopt;
    return started;
}

std::optional<Process> Process::SpawnAs(const User& user, const std::string& program,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& environment)
{
    // Everything the child uses is made before the fork.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : environment)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::vector<gid_t> groups(user.groups.begin(), user.groups.end());
    const pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
            setresuid(user.uid, user.uid, user.uid) != 0)
            _exit(126);
        umask(static_cast<mode_t>(user.mask & 0777));
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int fd = PidfdOpen(pid);
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Process(pid, fd, true);
}

std::optional<Process> Process::Fork(const std::function<int()>& body)
{
    pid_t pid = fork();
    if (pid < 0)
        return std::nullopt;
    if (pid == 0) {
        int code = 1;
        try {
            code = body ? body() : 0;
        } catch (...) {
        }
        _exit(code & 0xFF);
    }
    int fd = PidfdOpen(pid);
    if (fd >= 0)
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    return Process(pid, fd, true);
}

void Process::Reap(bool block)
{
    if (!m_child || m_reaped)
        return;
    int status = 0;
    pid_t r = waitpid(m_pid, &status, block ? 0 : WNOHANG);
    if (r == m_pid) {
        m_reaped = true;
        m_exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (r < 0 && errno == ECHILD) {
        m_reaped = true;
    }
}

bool Process::IsAlive()
{
    if (m_child) {
        Reap(false);
        if (m_reaped)
            return false;
    }
    if (m_pidfd < 0)
        return m_child ? !m_reaped : Exists(m_pid);
    pollfd p{m_pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) == 0)
        return true;
    // A child that ended after the look above is reaped now, so that how it
    // ended is known to whoever saw it end.
    Reap(true);
    return false;
}

bool Process::WaitForExit(int timeoutMs)
{
    if (m_pidfd >= 0) {
        pollfd p{m_pidfd, POLLIN, 0};
        int r = 0;
        do {
            r = poll(&p, 1, timeoutMs);
        } while (r < 0 && errno == EINTR);
        if (r == 0)
            return false;
        Reap(true);
        return true;
    }
    for (int waited = 0;; waited += 10) {
        if (!IsAlive())
            return true;
        if (timeoutMs >= 0 && waited >= timeoutMs)
            return false;
        usleep(10'000);
    }
}

bool Process::Terminate()
{
    return m_pid > 0 && kill(m_pid, SIGTERM) == 0;
}

bool Process::Kill()
{
    return m_pid > 0 && kill(m_pid, SIGKILL) == 0;
}

bool Process::Continue()
{
    return m_pid > 0 && kill(m_pid, SIGCONT) == 0;
}

int Process::CurrentId()
{
    return static_cast<int>(getpid());
}

int Process::ParentId()
{
    return static_cast<int>(getppid());
}

int Process::ParentIdOf(int pid)
{
    if (pid <= 0)
        return -1;
    // "PID (NAME) STATE PPID ...": the name may hold anything but ends at the last ')'.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return -1;
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    int parent = -1;
    if (!(rest >> state >> parent))
        return -1;
    return parent;
}

bool Process::StopSelfFor(int ms)
{
    const pid_t self = getpid();
    const pid_t waker = fork();
    if (waker < 0)
        return false;
    if (waker == 0) {
        // Only what is safe after a fork. The helper ends with the process it
        // would wake (killed while it stands still), not when the stall would
        // have ended. The continue is repeated until the stopped process ends
        // this child: one sent before the stop took hold is not lost.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self)
            _exit(0);
        timespec left{ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        const timespec again{0, 20 * 1000000L};
        while (getppid() == self) {
            kill(self, SIGCONT);
            nanosleep(&again, nullptr);
        }
        _exit(0);
    }
    // A signal the process sends itself takes hold before kill returns.
    kill(self, SIGSTOP);
    kill(waker, SIGKILL);
    int status = 0;
    while (waitpid(waker, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

namespace {

// The calling thread's id, asked of the system once per thread. A forked child
// keeps only the forking thread, under a new id: the fork handler forgets it.
thread_local int t_threadId = 0;

void ForgetThreadIdInChild()
{
    t_threadId = 0;
}

} // namespace

int Process::CurrentThreadId()
{
    static const bool registered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild) == 0;
    (void)registered;
    if (t_threadId == 0)
        t_threadId = static_cast<int>(gettid());
    return t_threadId;
}

bool Process::Exists(int pid)
{
    if (pid <= 0)
        return false;
    return kill(pid, 0) == 0 || errno == EPERM;
}

bool Process::Ended(int pid)
{
    if (pid <= 0)
        return true;
    const int fd = PidfdOpen(pid);
    if (fd < 0)
        return errno == ESRCH || !Exists(pid);
    pollfd p{fd, POLLIN, 0};
    int r = 0;
    do {
        r = poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    close(fd);
    return r > 0;
}

namespace {

// A thread's flag that it has begun its exit (the kernel's PF_EXITING, field
// 9 of /proc/PID/task/TID/stat).
constexpr unsigned long kThreadExiting = 0x4;
// The most bytes of a thread's stat file read: its fields take some 350, its
// name at most 64.
constexpr std::streamsize kMaxStatBytes = 4096;

// Whether the thread whose stat file is `stat` has begun its exit, or is gone.
bool ThreadExiting(const std::filesystem::path& stat)
{
    std::ifstream in(stat, std::ios::binary);
    std::string text(static_cast<std::size_t>(kMaxStatBytes), '\0');
    in.read(text.data(), kMaxStatBytes);
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.empty())
        return true; // gone since it was listed
    return Process::ThreadStatEnding(text);
}

} // namespace

bool Process::ThreadStatEnding(std::string_view stat)
{
    // The name between the parentheses is the thread's own, any bytes but a
    // NUL (a newline or a ')' among them): the fields begin after the last ')'
    // of the whole text.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string_view::npos)
        return false;
    std::istringstream fields{std::string(stat.substr(nameEnd + 1))};
    std::string state;
    std::string skipped;
    unsigned long flags = 0;
    fields >> state;
    for (int i = 0; i < 5; ++i) // ppid, pgrp, session, tty_nr, tpgid
        fields >> skipped;
    fields >> flags;
    if (!fields)
        return false;
    return state == "Z" || state == "X" || (flags & kThreadExiting) != 0;
}

bool Process::Ending(int pid)
{
    if (Ended(pid))
        return true;
    std::error_code error;
    std::filesystem::directory_iterator task("/proc/" + std::to_string(pid) + "/task", error);
    if (error)
        return !Exists(pid);
    bool anyThread = false;
    for (; task != std::filesystem::directory_iterator(); task.increment(error)) {
        if (error)
            return false;
        anyThread = true;
        if (!ThreadExiting(task->path() / "stat"))
            return false;
    }
    if (error)
        return false;
    return anyThread || !Exists(pid);
}

long Process::OwnerUid(int pid)
{
    struct stat st
    {
    };
    if (pid <= 0 || stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return -1;
    return static_cast<long>(st.st_uid);
}

std::string Process::ExecutablePath(int pid)
{
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : path.string();
}

unsigned Process::CurrentUserId()
{
    return static_cast<unsigned>(geteuid());
}

int Process::ProcessorCount()
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int Process::FirstAllowedCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &set))
            return core;
    return 0;
}

bool Process::KeepToCore(int thread, int core)
{
    if (core < 0 || core >= CPU_SETSIZE)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(thread, sizeof set, &set) == 0;
}

} // namespace platform
