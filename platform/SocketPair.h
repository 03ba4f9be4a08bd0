// A connected pair of Unix stream sockets with blocking whole-buffer reads and
// writes: the bare transport that the process link is measured against.
#pragma once

#include <cstddef>

namespace platform {

class SocketPair
{
public:
    SocketPair();
    ~SocketPair();
    SocketPair(const SocketPair&) = delete;
    SocketPair& operator=(const SocketPair&) = delete;

    bool IsOpen() const { return m_fd[0] >= 0; }
    // Writes or reads exactly n bytes on end 0 or 1; false when the pair broke.
    bool Write(int end, const void* data, std::size_t n);
    bool Read(int end, void* data, std::size_t n);
    // Shuts both directions down, waking a blocked reader.
    void Shutdown();

private:
    int m_fd[2] = {-1, -1};
};

} // namespace platform
