// Watches, beside a test, whether a process (this one, or another of the same
// user) opens a pipe or holds /dev/zero open: the files a hostile page names
// so that its reader hangs or reads until the memory runs out. Header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

// A reader that opens a pipe waits in its open for a writer, and so does the
// watch's writer for a reader: when the process opens the pipe both go on,
// the watch tells it, and the reader reads to the end of the pipe's empty
// text, so that a test fails rather than hangs. A reader of /dev/zero reads
// until the memory runs out: in this process the watch ends the test program
// at once; of another it tells.
class COpenWatch
{
public:
    // `pipe`: a pipe the test made (mkfifo); `pid`: the process watched, 0 for this one.
    explicit COpenWatch(std::string pipe, std::int64_t pid = 0)
        : m_pipe(std::move(pipe)), m_fds(pid > 0 ? "/proc/" + std::to_string(pid) + "/fd" : "/proc/self/fd"),
          m_self(pid <= 0), m_zeros(ZeroReaders())
    {
        m_writer = std::thread([this] { Write(); });
        m_looker = std::thread([this] { Look(); });
    }
    ~COpenWatch()
    {
        m_ending = true;
        {
            std::ifstream last(m_pipe); // lets the writer's open go on
        }
        m_writer.join();
        m_looker.join();
    }
    COpenWatch(const COpenWatch&) = delete;
    COpenWatch& operator=(const COpenWatch&) = delete;

    bool PipeOpened() const { return m_pipeOpened; }
    bool ZeroOpened() const { return m_zeroOpened; }

private:
    std::set<std::string> ZeroReaders() const
    {
        std::set<std::string> readers;
        std::error_code error;
        for (const auto& fd : std::filesystem::directory_iterator(m_fds, error)) {
            std::error_code unreadable;
            if (std::filesystem::read_symlink(fd.path(), unreadable) == "/dev/zero")
                readers.insert(fd.path().filename().string());
        }
        return readers;
    }
    void Write()
    {
        while (!m_ending) {
            std::ofstream writer(m_pipe);
            if (!m_ending)
                m_pipeOpened = true;
        }
    }
    void Look()
    {
        while (!m_ending) {
            for (const std::string& fd : ZeroReaders()) {
                if (m_zeros.count(fd) > 0)
                    continue;
                m_zeroOpened = true;
                if (m_self) {
                    std::fprintf(stderr, "this process opened /dev/zero (fd %s): the test ends here\n",
                                 fd.c_str());
                    std::abort();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::string m_pipe;
    std::string m_fds;
    bool m_self;
    std::set<std::string> m_zeros; // held open before the watch began
    std::atomic<bool> m_ending{false};
    std::atomic<bool> m_pipeOpened{false};
    std::atomic<bool> m_zeroOpened{false};
    std::thread m_writer;
    std::thread m_looker;
};
