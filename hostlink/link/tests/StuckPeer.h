// A peer for the link's tests that stops reading when asked.
#pragma once

#include "foundation/thread/CWndThread.h"
#include "platform/MessageWindow.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A receive window on a thread of its own whose loop can be held up, as a peer
// that stops reading; it keeps what it receives.
class StuckPeer final : public CWndThread
{
public:
    ~StuckPeer() override
    {
        m_release = true;
        Stop(true);
    }
    std::atomic<std::uint32_t> handle{0};
    // Stops its reading until Release (again after a Release). Back once its
    // loop stands: on a loaded machine its thread could read on for a while
    // before it took the hold, and a test counts what it read after.
    void Hold()
    {
        m_release = false;
        if (m_holding)
            return; // it stands already
        SendThreadData(1, nullptr, 0);
        for (int waited = 0; waited < kHoldWaitMs && !m_holding; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Lets its loop go on: it reads again.
    void Release() { m_release = true; }
    // Its window closes on its thread without reading what waits, held or
    // not, as the window of a peer that is killed: the kernel closes the
    // socket and its connections.
    void Vanish()
    {
        m_vanish = true;
        SendThreadData(2, nullptr, 0);
    }
    // Cleared, each message is kept as its first byte (a test of memory
    // does not count the peer's own copies).
    std::atomic<bool> keepWhole{true};
    std::vector<std::string> Received() const
    {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // What came after the first `first` messages.
    std::vector<std::string> ReceivedSince(std::size_t first) const
    {
        std::lock_guard lock(m_mutex);
        if (first >= m_received.size())
            return {};
        return {m_received.begin() + static_cast<std::ptrdiff_t>(first), m_received.end()};
    }
    std::size_t ReceivedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_received.size();
    }

protected:
    void OnThreadStarted() override
    {
        m_window = std::make_unique<platform::MessageWindow>();
        if (m_window->Create([this](const platform::PeerCredentials&, std::int32_t, std::string_view message,
                                    std::string_view) {
                std::lock_guard lock(m_mutex);
                m_received.emplace_back(keepWhole ? message : message.substr(0, 1));
            }))
            handle = m_window->Handle();
    }
    void OnThreadData(int, int, const char*) override
    {
        m_holding = true;
        while (!m_release && !m_vanish)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_holding = false;
        if (m_vanish)
            m_window.reset();
    }
    void OnThreadExit() override { m_window.reset(); }

private:
    std::unique_ptr<platform::MessageWindow> m_window;
    std::atomic<bool> m_release{false};
    std::atomic<bool> m_vanish{false};
    std::atomic<bool> m_holding{false};
    // How long Hold waits for its loop to stand at the most.
    static constexpr int kHoldWaitMs = 30000;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_received;
};
