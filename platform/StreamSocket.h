// One end of a connected pair of Unix stream sockets, owned: the channel
// between the driver and a child process of its own. The parent's end is read
// and written without blocking (an event loop watches its descriptor); the
// child's end, handed over as a known descriptor, with blocking whole reads
// and writes.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

namespace platform {

class CStreamSocket
{
public:
    CStreamSocket() = default;
    ~CStreamSocket();
    CStreamSocket(CStreamSocket&& other) noexcept;
    CStreamSocket& operator=(CStreamSocket&& other) noexcept;
    CStreamSocket(const CStreamSocket&) = delete;
    CStreamSocket& operator=(const CStreamSocket&) = delete;

    // A connected pair, both ends closed on exec (a descriptor handed to a
    // child is given through Process::SpawnWith); nothing when the system
    // gives none.
    static std::optional<std::pair<CStreamSocket, CStreamSocket>> Pair();
    // Takes the descriptor `fd` this process was handed (a child's end).
    static CStreamSocket Adopt(int fd);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    bool SetNonBlocking();

    // What a read or write without blocking did.
    enum class Io
    {
        Done,       // `bytes` moved (more than none)
        WouldBlock, // nothing to read, or no room to write, now
        Closed,     // the peer closed its end (read), or is gone (write)
        Failed,
    };
    struct Result
    {
        Io io;
        std::size_t bytes = 0;
    };
    // Reads up to `size` bytes, or writes up to `size` bytes, of what can move now.
    Result ReadSome(void* into, std::size_t size);
    Result WriteSome(const void* from, std::size_t size);

    // Blocking: reads exactly `size` bytes, writes all of them; false when the
    // peer is gone first (the child's end).
    bool ReadAll(void* into, std::size_t size);
    bool WriteAll(const void* from, std::size_t size);

    void Close();

private:
    explicit CStreamSocket(int fd) : m_fd(fd) {}

    int m_fd = -1;
};

} // namespace platform
