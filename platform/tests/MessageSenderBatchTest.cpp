#include "platform/MessageWindow.h"
#include "platform/tests/EnvelopeBytes.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::MessageSender;
using platform::MessageWindow;

namespace {

// A window of our own making that reads slowly, `chunk` bytes per read from a
// small receive buffer, keeps every byte and acknowledges each whole envelope,
// until `expected` bytes arrived or 30 s passed. With `read` false it never reads.
class SlowWindow
{
public:
    SlowWindow(std::size_t expected, std::size_t chunk, bool read = true)
    {
        m_listen = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::mt19937 random{std::random_device{}()};
        for (int attempt = 0; attempt < 32 && m_handle == 0; ++attempt) {
            std::uint32_t handle = random() | 1u;
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::string name = MessageWindow::NameOf(handle);
            std::memcpy(addr.sun_path + 1, name.data(), name.size());
            auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            if (bind(m_listen, reinterpret_cast<sockaddr*>(&addr), len) == 0)
                m_handle = handle;
        }
        listen(m_listen, 4);
        m_thread = std::thread([this, expected, chunk, read] { Serve(expected, chunk, read); });
    }
    ~SlowWindow()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        close(m_listen);
    }
    std::uint32_t Handle() const { return m_handle; }
    // While set, the window stops reading (it reads on once cleared).
    std::atomic<bool> paused{false};
    // The bytes received; call once the sender is done.
    const std::string& Wire()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_wire;
    }

private:
    void Serve(std::size_t expected, std::size_t chunk, bool read)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        pollfd p{m_listen, POLLIN, 0};
        while (!m_quit && poll(&p, 1, 10) == 0) {
        }
        if (m_quit)
            return;
        int fd = accept(m_listen, nullptr, nullptr);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string buffer(chunk, '\0');
        std::size_t parsed = 0; // bytes of whole envelopes acknowledged
        while (read && m_wire.size() < expected && std::chrono::steady_clock::now() < end) {
            if (paused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            pollfd q{fd, POLLIN, 0};
            if (poll(&q, 1, 10) <= 0)
                continue;
            ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            m_wire.append(buffer.data(), static_cast<std::size_t>(n));
            while (m_wire.size() - parsed >= 8) {
                std::uint32_t length = 0;
                for (int i = 0; i < 4; ++i)
                    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_wire[parsed + 4 + i]))
                              << (8 * i);
                if (m_wire.size() - parsed < 8 + length)
                    break;
                parsed += 8 + length;
                (void)!send(fd, "\x01", 1, MSG_NOSIGNAL);
            }
        }
        while (!m_quit) { // keep the connection open until the test is done
            pollfd q{fd, 0, 0};
            poll(&q, 1, 10);
        }
        close(fd);
    }

    int m_listen = -1;
    std::uint32_t m_handle = 0;
    std::atomic<bool> m_quit{false};
    std::string m_wire;
    std::thread m_thread;
};

std::string Pattern(std::size_t n, std::size_t seed)
{
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 131 + seed * 7) ^ (i >> 9));
    return bytes;
}

struct BatchCase
{
    const char* name;
    std::size_t count;
    std::size_t maxBytes; // message sizes vary from 0 to this
    std::size_t readChunk;
    bool partial; // the socket must take some writes in part
};

class SendBatchTest : public ::testing::TestWithParam<BatchCase>
{
};

} // namespace

// A batch goes out in gathering writes that the socket takes in part, and
// more messages than one write may carry: every message arrives whole, in
// order, framed exactly as single sends frame it.
TEST_P(SendBatchTest, DeliversEveryMessageWholeAndInOrderAcrossPartialWrites)
{
    const BatchCase c = GetParam();
    std::vector<std::string> messages;
    std::string expected;
    std::mt19937 random{static_cast<unsigned>(c.count)};
    for (std::size_t i = 0; i < c.count; ++i) {
        std::size_t size = i % 7 == 3 ? 0 : random() % (c.maxBytes + 1);
        messages.push_back(Pattern(size, i));
        expected += EnvelopeBytes(5, messages.back());
    }
    std::vector<std::string_view> views(messages.begin(), messages.end());
    SlowWindow window(expected.size(), c.readChunk);
    MessageSender sender;
    sender.SetSendBuffer(0); // the system's buffer, which these batches overflow
    std::size_t written = 0;
    auto result = sender.SendBatch(window.Handle(), getpid(), 5, views, 30000, written);
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    EXPECT_EQ(written, c.count);
    if (c.partial) {
        EXPECT_GT(sender.PartialWrites(), 0) << "the socket took every write whole: nothing was tested";
    }
    const std::string& wire = window.Wire();
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected) << "first difference at byte "
                                  << std::mismatch(wire.begin(), wire.end(), expected.begin()).first -
                                         wire.begin();
}

INSTANTIATE_TEST_SUITE_P(Batches, SendBatchTest,
                         ::testing::Values(
                             // Past the gathering write's iovec entries and the unacknowledged allowance.
                             BatchCase{"ManySmall", 3000, 300, 61, false},
                             // Several megabytes: writes end inside messages and heads.
                             BatchCase{"Large", 400, 40000, 997, true},
                             BatchCase{"Mixed", 1500, 12000, 13, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SendBatch, AnEmptyBatchIsDeliveredWithoutAConnection)
{
    MessageSender sender;
    std::size_t written = 7;
    EXPECT_EQ(sender.SendBatch(0x7FFFFFFF, 0, 1, {}, 100, written), MessageSender::Result::NoWindow);
    EXPECT_EQ(written, 0u);
}

namespace {

// Eight messages of a megabyte for a window that does not read, from a sender
// that keeps the system's send buffer, which they overflow.
struct UnreadBatch
{
    UnreadBatch() { sender.SetSendBuffer(0); }

    SlowWindow window{0, 1, false};
    std::vector<std::string> messages = std::vector<std::string>(8, std::string(1 << 20, 'x'));
    std::vector<std::string_view> views{messages.begin(), messages.end()};
    MessageSender sender;
    std::size_t written = 0;
};

} // namespace

// A window that stops reading: the batch stops at the proceed check instead
// of waiting out the time-out, and tells how far it got.
TEST(SendBatch, StopsAtTheProceedCheckWhileThePeerDoesNotRead)
{
    UnreadBatch b;
    int asked = 0;
    const auto start = std::chrono::steady_clock::now();
    auto result =
        b.sender.SendBatch(b.window.Handle(), 0, 1, b.views, 30000, b.written, [&] { return ++asked < 2; });
    EXPECT_EQ(result, MessageSender::Result::Stopped);
    EXPECT_LT(b.written, b.messages.size());
    EXPECT_EQ(asked, 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

// Without a proceed check the same peer times the batch out: each message has
// the time-out from the moment the one before it was written.
TEST(SendBatch, APeerThatDoesNotReadTimesTheBatchOut)
{
    UnreadBatch b;
    EXPECT_EQ(b.sender.SendBatch(b.window.Handle(), 0, 1, b.views, 200, b.written),
              MessageSender::Result::TimedOut);
    EXPECT_LT(b.written, b.messages.size());
}

// A batch that timed out keeps its connection with the message it stopped
// in, and tells how far that message went: the next batch, which begins with
// that message at that offset, goes on from where the first stopped, and the
// window gets every message whole, once and in order.
TEST(SendBatch, ABatchThatTimedOutGoesOnWhereItStopped)
{
    std::vector<std::string> messages;
    std::string expected;
    for (std::size_t i = 0; i < 6; ++i) {
        messages.push_back(Pattern(300000 + i, i));
        expected += EnvelopeBytes(1, messages.back());
    }
    const std::vector<std::string_view> views(messages.begin(), messages.end());
    SlowWindow window(expected.size(), 65536);
    window.paused = true;
    MessageSender sender;
    sender.SetSendBuffer(0); // the system's buffer, which the messages overflow
    std::size_t written = 0;
    std::size_t offset = 0;
    ASSERT_EQ(sender.SendBatch(window.Handle(), 0, 1, views, 100, written, {}, &offset),
              MessageSender::Result::TimedOut);
    ASSERT_LT(written, views.size());
    window.paused = false;
    const auto rest = std::span<const std::string_view>(views).subspan(written);
    std::size_t wrong = offset + 1, none = 0;
    EXPECT_EQ(sender.SendBatch(window.Handle(), 0, 1, rest, 10000, none, {}, &wrong),
              MessageSender::Result::Failed); // not where it stopped: nothing written
    EXPECT_EQ(wrong, 0u);
    std::size_t more = 0;
    EXPECT_EQ(sender.SendBatch(window.Handle(), 0, 1, rest, 10000, more, {}, &offset),
              MessageSender::Result::Delivered);
    EXPECT_EQ(more, rest.size());
    EXPECT_EQ(offset, 0u);
    const std::string& wire = window.Wire();
    ASSERT_EQ(wire.size(), expected.size());
    EXPECT_TRUE(wire == expected);
}
