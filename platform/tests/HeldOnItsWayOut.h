// A child process killed and held on its way out, for tests of what a peer
// whose process is ending (platform::Process::Ending: every thread of it has
// begun its exit) and has not ended (Process::Ended: its pidfd does not say
// so) costs. Its second thread is traced, so once the process is killed that
// thread stays a zombie until its tracer (the test) takes it: the process's
// first thread has ended too, and the process has not, for as long as the
// test holds it. No sleep stands for the state: it is the kernel's until
// LetGo.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sched.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace held_on_its_way_out {

// The child's second thread, started with clone (a thread library or a
// sanitizer's runtime may start no thread in a child forked from a process
// of many): raw system calls only, and nothing of a sanitizer's, whose state
// it does not have. It tells its id on `out` and waits to be killed.
__attribute__((no_sanitize("address", "thread"))) inline int SecondThread(void* out)
{
    const auto tid = static_cast<pid_t>(syscall(SYS_gettid));
    syscall(SYS_write, static_cast<int>(reinterpret_cast<std::intptr_t>(out)), &tid, sizeof tid);
    for (;;)
        syscall(SYS_pause);
    return 0;
}

} // namespace held_on_its_way_out

class HeldOnItsWayOut
{
public:
    // Starts the child with a second thread, traces that thread, kills the
    // child and waits until both its threads have ended as far as they can.
    // Held() false (Why() says why) when the system lets this process trace
    // no child (a sandbox's seccomp, for one).
    HeldOnItsWayOut()
    {
        if (UnderThreadSanitizer()) {
            m_why = "ThreadSanitizer keeps a forked child of a process of many threads from a second thread";
            return;
        }
        int told[2];
        if (pipe(told) != 0) {
            m_why = std::string("pipe: ") + std::strerror(errno);
            return;
        }
        m_pid = fork();
        if (m_pid == 0) {
            close(told[0]);
            alignas(16) static char stack[64 << 10];
            clone(&held_on_its_way_out::SecondThread, stack + sizeof stack,
                  CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM,
                  reinterpret_cast<void*>(static_cast<std::intptr_t>(told[1])));
            for (;;)
                pause();
        }
        close(told[1]);
        if (m_pid < 0) {
            m_why = std::string("fork: ") + std::strerror(errno);
            close(told[0]);
            return;
        }
        const bool read = ::read(told[0], &m_thread, sizeof m_thread) == sizeof m_thread;
        close(told[0]);
        if (!read) {
            m_why = "the child's second thread did not start";
            End();
            return;
        }
        if (ptrace(PTRACE_SEIZE, m_thread, nullptr, nullptr) != 0) {
            m_why = std::string("the system lets no child be traced: ") + std::strerror(errno);
            End();
            return;
        }
        kill(m_pid, SIGKILL);
        // The traced thread has ended, a zombie held for its tracer.
        siginfo_t info{};
        int waited = -1;
        do {
            waited = waitid(P_PID, static_cast<id_t>(m_thread), &info, WEXITED | WNOWAIT | __WALL);
        } while (waited != 0 && errno == EINTR);
        // And the first thread (the kernel ends it right after the kill).
        const std::string stat = "/proc/" + std::to_string(m_pid) + "/stat";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!Zombie(stat) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_held = waited == 0 && Zombie(stat);
        if (!m_held) {
            m_why = "the killed child did not end as far as it could";
            LetGo();
        }
    }
    ~HeldOnItsWayOut() { LetGo(); }
    HeldOnItsWayOut(const HeldOnItsWayOut&) = delete;
    HeldOnItsWayOut& operator=(const HeldOnItsWayOut&) = delete;

    bool Held() const { return m_held; }
    const std::string& Why() const { return m_why; }
    int Pid() const { return m_pid; }

    // Lets it end (its traced thread taken), and reaps it.
    void LetGo()
    {
        m_held = false;
        if (m_pid <= 0 || m_reaped)
            return;
        int status = 0;
        if (m_thread > 0)
            waitpid(m_thread, &status, __WALL);
        waitpid(m_pid, &status, __WALL);
        m_reaped = true;
    }

private:
    static constexpr bool UnderThreadSanitizer()
    {
#if defined(__SANITIZE_THREAD__)
        return true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
        return true;
#endif
#endif
        return false;
    }
    // The state after the last ')' of a stat file is a zombie's.
    static bool Zombie(const std::string& path)
    {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto end = text.rfind(')');
        return end != std::string::npos && text.compare(end, 3, ") Z") == 0;
    }
    // Kills and reaps a child that was not held.
    void End()
    {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_reaped = true;
    }

    pid_t m_pid = -1;
    pid_t m_thread = 0;
    bool m_held = false;
    bool m_reaped = false;
    std::string m_why;
};
