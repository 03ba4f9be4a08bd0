#include "platform/MessageWindow.h"

#include "platform/ResourceLimit.h"
#include "platform/tests/EnvelopeBytes.h"
#include "platform/tests/RawConnection.h"
#include "testsupport/ProcessMemory.h"
#include "testsupport/WaitFor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using platform::MessageSender;
using platform::MessageWindow;
using platform::PeerCredentials;

namespace {

struct Received
{
    PeerCredentials sender;
    int slot = 0;
    std::string message;
};

// A window on the test's main thread that records what arrives.
class WindowFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_window.Create(
            [this](const PeerCredentials& from, std::int32_t slot, std::string_view bytes, std::string_view) {
                m_received.push_back({from, slot, std::string(bytes)});
            }));
        ASSERT_NE(m_window.Handle(), 0u);
    }

    // Runs `work` on another thread while the main thread serves the window.
    template <class Work> void WhileServing(Work&& work)
    {
        std::atomic<bool> done{false};
        std::thread thread([&] {
            work();
            done = true;
        });
        QElapsedTimer timer;
        timer.start();
        while (!done && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        thread.join();
        QCoreApplication::processEvents();
    }

    MessageWindow m_window;
    std::vector<Received> m_received;
};

} // namespace

TEST_F(WindowFixture, DeliversMessagesWithTheSendersCredentials)
{
    MessageSender::Result first{}, second{};
    WhileServing([&] {
        MessageSender sender;
        first = sender.Send(m_window.Handle(), getpid(), 3, "hello", 2000);
        second = sender.Send(m_window.Handle(), 0, 4, std::string_view(), 2000);
        sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(first, MessageSender::Result::Delivered);
    EXPECT_EQ(second, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 2u);
    EXPECT_EQ(m_received[0].message, "hello");
    EXPECT_EQ(m_received[0].slot, 3);
    EXPECT_EQ(m_received[0].sender.pid, getpid());
    EXPECT_EQ(m_received[0].sender.uid, geteuid());
    EXPECT_EQ(m_received[1].slot, 4);
    EXPECT_TRUE(m_received[1].message.empty());
}

TEST_F(WindowFixture, CarriesAFiveMegabyteMessageIntact)
{
    std::string big(5 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 131) ^ (i >> 11));
    MessageSender::Result result{};
    WhileServing([&] {
        MessageSender sender;
        result = sender.Send(m_window.Handle(), getpid(), 1, big, 4000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(m_window.Handle(), 4000);
    });
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_TRUE(m_received[0].message == big);
}

// A whole-market frame of one and a half megabytes goes into the socket in
// one write, with nobody reading yet, where the system lets a socket have the
// buffer for it (its default buffer takes a fraction and then waits for the reader).
TEST_F(WindowFixture, AFrameOfOneAndAHalfMegabytesGoesInOneWrite)
{
    long capBytes = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/wmem_max", "r")) {
        if (std::fscanf(f, "%ld", &capBytes) != 1)
            capBytes = 0;
        std::fclose(f);
    }
    if (capBytes < 2l << 20)
        GTEST_SKIP() << "the system caps a socket's send buffer at " << capBytes << " bytes";
    const std::string frame(3 << 19, 'f');
    MessageSender sender;
    EXPECT_EQ(sender.Send(m_window.Handle(), getpid(), 1, frame, 1000), MessageSender::Result::Delivered);
    EXPECT_EQ(sender.Writes(), 1);
    EXPECT_EQ(sender.PartialWrites(), 0);
}

TEST_F(WindowFixture, SenderRefusesAWindowOfAnotherProcess)
{
    MessageSender sender;
    EXPECT_EQ(sender.Send(m_window.Handle(), getpid() + 1, 1, "x", 500), MessageSender::Result::Refused);
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_received.empty());
}

TEST_F(WindowFixture, UnknownHandleHasNoWindow)
{
    MessageSender sender;
    EXPECT_TRUE(MessageWindow::Exists(m_window.Handle()));
    std::uint32_t other = m_window.Handle() ^ 0x5A5A5A5A;
    EXPECT_FALSE(MessageWindow::Exists(other));
    EXPECT_EQ(sender.Send(other, 0, 1, "x", 500), MessageSender::Result::NoWindow);
    EXPECT_EQ(sender.Send(0, 0, 1, "x", 500), MessageSender::Result::NoWindow);
}

TEST_F(WindowFixture, AWindowThatDoesNotReadTimesTheSenderOut)
{
    // The main thread does not serve the window during the send, and the
    // socket keeps the system's buffer, which the big message overflows.
    MessageSender sender;
    sender.SetSendBuffer(0);
    std::string big(4 * 1024 * 1024, 'x');
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sender.Send(m_window.Handle(), 0, 1, big, 200), MessageSender::Result::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    // Small messages fit the socket; the sender stops once too many lack their
    // acknowledgement.
    MessageSender small;
    small.SetSendBuffer(0);
    MessageSender::Result result = MessageSender::Result::Delivered;
    int written = 0;
    while (result == MessageSender::Result::Delivered && written < 1000) {
        result = small.Send(m_window.Handle(), 0, 1, "small", 100);
        written += result == MessageSender::Result::Delivered;
    }
    EXPECT_EQ(result, MessageSender::Result::TimedOut);
    EXPECT_EQ(written, MessageSender::kMaxUnacked);
}

// A send that does not carry on the message a time-out cut short begins
// anew on a new connection: the window drops the part it got and takes the
// next message whole.
TEST_F(WindowFixture, ASendThatDoesNotCarryOnACutMessageBeginsAnew)
{
    MessageSender sender;
    sender.SetSendBuffer(0);
    const std::string big(4 * 1024 * 1024, 'x');
    std::size_t written = 0, offset = 0;
    const std::string_view first = big;
    ASSERT_EQ(sender.SendBatch(m_window.Handle(), 0, 1, std::span(&first, 1), 200, written, {}, &offset),
              MessageSender::Result::TimedOut);
    EXPECT_EQ(written, 0u);
    EXPECT_GT(offset, 0u);
    MessageSender::Result result{};
    WhileServing([&] {
        result = sender.Send(m_window.Handle(), 0, 1, "next", 1000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].message, "next");
}

TEST_F(WindowFixture, FlushWaitsForEveryAcknowledgement)
{
    MessageSender::Result flushed{};
    WhileServing([&] {
        MessageSender sender;
        for (int i = 0; i < 10; ++i)
            sender.Send(m_window.Handle(), 0, 1, "m" + std::to_string(i), 1000);
        flushed = sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(flushed, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 10u);
    EXPECT_EQ(m_received[9].message, "m9");
}

TEST_F(WindowFixture, OversizedLengthClosesTheConnectionWithoutDelivery)
{
    MessageWindow small;
    std::vector<std::string> got;
    ASSERT_TRUE(small.Create([&](const PeerCredentials&, std::int32_t, std::string_view m,
                                 std::string_view) { got.emplace_back(m); },
                             16));
    MessageSender::Result result{};
    WhileServing([&] {
        MessageSender sender;
        result = sender.Send(small.Handle(), 0, 1, std::string(17, 'a'), 1000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(small.Handle(), 1000);
    });
    EXPECT_EQ(result, MessageSender::Result::Failed);
    EXPECT_TRUE(got.empty());
}

TEST_F(WindowFixture, ConnectionFromAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    std::uint32_t handle = m_window.Handle();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setresuid(65534, 65534, 65534) != 0)
            _exit(2);
        // A raw envelope: slot 0, length 6, "forged"; an acknowledgement means it was taken.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string name = MessageWindow::NameOf(handle);
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
            _exit(0);
        const char envelope[] = {0, 0, 0, 0, 6, 0, 0, 0, 'f', 'o', 'r', 'g', 'e', 'd'};
        (void)!send(fd, envelope, sizeof envelope, MSG_NOSIGNAL); // the window may have closed already
        pollfd p{fd, POLLIN, 0};
        char ack = 0;
        bool acknowledged = poll(&p, 1, 1000) == 1 && read(fd, &ack, 1) == 1;
        _exit(acknowledged ? 1 : 0);
    }
    int status = 0;
    QElapsedTimer timer;
    timer.start();
    while (waitpid(child, &status, WNOHANG) == 0 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(m_received.empty());
    EXPECT_GE(m_window.RefusedConnections(), 1);
}

namespace {

// True when the window closed the connection (end of file) within the bound.
bool ClosedByTheWindow(int fd, int boundMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < boundMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        char byte;
        ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0)
            return true;
    }
    return false;
}

} // namespace

// A full backlog makes connect() fail with EAGAIN: nothing is connected, and a
// sender that took that for a connection read the credentials of nobody and
// dropped the message as refused. It tries again within its time-out instead.
TEST_F(WindowFixture, ASenderWaitsOutAFullBacklog)
{
    std::vector<int> flood;
    for (int fd; (fd = RawConnect(m_window.Handle())) >= 0 && flood.size() < 1000;)
        flood.push_back(fd);
    ASSERT_LT(flood.size(), 1000u) << "the backlog never filled";
    std::atomic<int> phase{0};
    MessageSender::Result result{};
    std::thread sender([&] {
        MessageSender s;
        phase = 1;
        result = s.Send(m_window.Handle(), getpid(), 2, "link is up", 3000);
        if (result == MessageSender::Result::Delivered)
            result = s.Flush(m_window.Handle(), 3000);
        phase = 2;
    });
    while (phase == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the sender meets the full backlog
    for (int fd : flood)
        close(fd);
    QElapsedTimer timer;
    timer.start();
    while (phase != 2 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.join();
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].message, "link is up");
    EXPECT_EQ(m_received[0].sender.pid, getpid());
}

TEST_F(WindowFixture, ABacklogThatStaysFullTimesTheSenderOut)
{
    std::vector<int> flood;
    for (int fd; (fd = RawConnect(m_window.Handle())) >= 0 && flood.size() < 1000;)
        flood.push_back(fd);
    MessageSender sender;
    EXPECT_EQ(sender.Send(m_window.Handle(), getpid(), 2, "x", 100), MessageSender::Result::TimedOut);
    for (int fd : flood)
        close(fd);
}

// Ten unfinished envelopes announcing 63 MiB each once held 630 MiB for peers
// that had no right to send them: a claim is judged as soon as the head is in.
TEST_F(WindowFixture, AClaimRefusedByTheAdmissionClosesTheConnectionBeforeItsBufferIsMade)
{
    std::vector<std::size_t> asked;
    m_window.SetAdmission([&](const PeerCredentials&, std::int32_t slot, std::size_t length) {
        asked.push_back(length);
        return slot == 1 ? MessageWindow::Claim::Take : MessageWindow::Claim::Refuse;
    });
    const char head[] = {5, 0, 0, 0, 0, 0, static_cast<char>(0xF0), 3}; // slot 5, 63 MiB
    std::vector<int> clients;
    for (int i = 0; i < 10; ++i) {
        int fd = RawConnect(m_window.Handle());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(send(fd, head, sizeof head, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof head));
        clients.push_back(fd);
    }
    for (int fd : clients) {
        EXPECT_TRUE(ClosedByTheWindow(fd, 3000));
        close(fd);
    }
    EXPECT_EQ(m_window.RefusedClaims(), 10);
    EXPECT_EQ(asked, std::vector<std::size_t>(10, std::size_t{63} << 20));
    EXPECT_TRUE(m_received.empty());

    MessageSender::Result result{};
    WhileServing([&] {
        MessageSender sender;
        result = sender.Send(m_window.Handle(), 0, 1, "admitted", 2000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 1u);
}

TEST_F(WindowFixture, ConnectionsBeyondTheLimitAreClosed)
{
    std::vector<int> clients;
    std::vector<std::string> notices;
    m_window.SetNoticeHandler([&](const std::string& text) { notices.push_back(text); });
    const std::size_t count = MessageWindow::kMaxConnections + 6;
    while (clients.size() < count) {
        int fd = RawConnect(m_window.Handle());
        if (fd < 0) { // the backlog is full: let the window take what it has
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            continue;
        }
        clients.push_back(fd);
    }
    QElapsedTimer timer;
    timer.start();
    while (m_window.ConnectionCount() + static_cast<std::size_t>(m_window.ConnectionsOverLimit()) < count &&
           timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(m_window.ConnectionCount(), MessageWindow::kMaxConnections);
    EXPECT_EQ(m_window.ConnectionsOverLimit(), 6);
    ASSERT_EQ(notices.size(), 1u) << "one notice for the whole run";
    EXPECT_NE(notices[0].find("64 connections are open"), std::string::npos) << notices[0];

    // Peers that went away make room again.
    for (std::size_t i = 0; i < 10; ++i)
        close(clients[i]);
    MessageSender::Result result{};
    WhileServing([&] {
        MessageSender sender;
        result = sender.Send(m_window.Handle(), 0, 1, "room again", 2000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    for (std::size_t i = 10; i < clients.size(); ++i)
        close(clients[i]);
}

namespace {

// Opens `count` connections that never write, and lets the window take them.
std::vector<int> IdleConnections(MessageWindow& window, std::size_t count)
{
    std::vector<int> clients;
    while (clients.size() < count) {
        int fd = RawConnect(window.Handle());
        if (fd < 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            continue;
        }
        clients.push_back(fd);
    }
    QElapsedTimer timer;
    timer.start();
    while (window.ConnectionCount() < count && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clients;
}

} // namespace

// Connections of the window's own user that connect and never write used to
// fill the window for good: the host then got no message through.
TEST_F(WindowFixture, ConnectionsThatClaimNoSlotInTimeAreClosed)
{
    std::atomic<std::int64_t> now{50'000};
    m_window.SetClock([&] { return now.load(); });
    std::vector<std::string> notices;
    m_window.SetNoticeHandler([&](const std::string& text) { notices.push_back(text); });
    std::vector<int> idle = IdleConnections(m_window, MessageWindow::kMaxConnections - 1);
    // One connection claims its slot with a message and keeps its place.
    int claimer = RawConnect(m_window.Handle());
    ASSERT_GE(claimer, 0);
    const char envelope[] = {1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'};
    ASSERT_EQ(send(claimer, envelope, sizeof envelope, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof envelope));
    QElapsedTimer timer;
    timer.start();
    while (m_received.empty() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(m_received.size(), 1u);
    ASSERT_EQ(m_window.ConnectionCount(), MessageWindow::kMaxConnections);

    now += MessageWindow::kClaimTimeoutMs - 1;
    m_window.CloseUnclaimed();
    EXPECT_EQ(m_window.ConnectionCount(), MessageWindow::kMaxConnections) << "not yet";

    now += 1; // the periodic check closes them
    timer.restart();
    while (m_window.ConnectionCount() > 1 && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(m_window.ConnectionCount(), 1u);
    EXPECT_EQ(m_window.UnclaimedClosed(), static_cast<int>(MessageWindow::kMaxConnections) - 1);
    EXPECT_TRUE(ClosedByTheWindow(idle.front(), 3000));
    EXPECT_FALSE(ClosedByTheWindow(claimer, 50));
    ASSERT_EQ(notices.size(), 1u) << "one notice for the whole sweep";
    EXPECT_NE(notices[0].find("no slot claimed within 2000 ms"), std::string::npos) << notices[0];

    MessageSender::Result result{};
    WhileServing([&] {
        MessageSender sender;
        result = sender.Send(m_window.Handle(), 0, 1, "through", 2000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    for (int fd : idle)
        close(fd);
    close(claimer);
}

// The host's connection finds room at once, however many others are open.
TEST_F(WindowFixture, APriorityPeerFindsRoomInAFullWindow)
{
    m_window.SetClock([] { return std::int64_t{0}; }); // no connection ages meanwhile
    std::vector<int> idle = IdleConnections(m_window, MessageWindow::kMaxConnections);
    ASSERT_EQ(m_window.ConnectionCount(), MessageWindow::kMaxConnections);
    std::atomic<bool> hostsTurn{true};
    m_window.SetPriority([&](const PeerCredentials&) { return hostsTurn.load(); });
    MessageSender::Result result{};
    WhileServing([&] {
        MessageSender sender;
        result = sender.Send(m_window.Handle(), getpid(), 0, "host", 2000);
        if (result == MessageSender::Result::Delivered)
            result = sender.Flush(m_window.Handle(), 2000);
    });
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].message, "host");
    EXPECT_EQ(m_window.Evicted(), 1);
    EXPECT_EQ(m_window.ConnectionsOverLimit(), 0);
    EXPECT_TRUE(ClosedByTheWindow(idle.front(), 3000)) << "the oldest idle connection made room";
    for (int fd : idle)
        close(fd);
}

// Without a free descriptor accept() fails while the connection stays pending,
// and the window was woken for it again at once: 100 % processor. It pauses.
TEST_F(WindowFixture, WithoutDescriptorsTheWindowPausesInsteadOfSpinning)
{
    MessageSender::Result result{};
    std::atomic<bool> written{false};
    std::thread sender([&] {
        MessageSender s;
        result = s.Send(m_window.Handle(), 0, 1, "later", 3000);
        written = true;
        if (result == MessageSender::Result::Delivered)
            result = s.Flush(m_window.Handle(), 3000);
    });
    while (!written)
        std::this_thread::yield();
    {
        platform::ScopedDescriptorExhaustion exhaustion;
        ASSERT_TRUE(exhaustion.Applied());
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 300)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_GE(m_window.AcceptFailures(), 1);
    EXPECT_LE(m_window.AcceptFailures(), 300 / MessageWindow::kAcceptBackoffMs + 1);
    QElapsedTimer timer;
    timer.start();
    while (m_received.empty() && timer.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    sender.join();
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(m_received.size(), 1u);
    EXPECT_EQ(m_received[0].message, "later");
}

// A handler takes each envelope's buffer without a copy and leaves buffers of
// every kind in its place (none, smaller, far bigger, filled with other
// bytes): every later envelope is read whole, nothing of the left buffer's
// bytes shows, and each taken buffer is exactly one envelope.
TEST(MessageWindowHandOver, AHandlerTakesEachEnvelopeAndLeavesAnyBufferInItsPlace)
{
    MessageWindow window;
    std::vector<std::string> taken;
    std::vector<bool> viewedInPlace;
    ASSERT_TRUE(window.Create(
        [&](const PeerCredentials&, std::int32_t, std::string_view message, std::string& envelope) {
            viewedInPlace.push_back(message.data() == envelope.data() + 8 &&
                                    message.size() + 8 == envelope.size());
            taken.emplace_back();
            taken.back().swap(envelope);
            switch (taken.size() % 4) {
            case 0:
                break; // the empty string of the swap
            case 1:
                envelope.assign(5, '#');
                break;
            case 2:
                envelope.assign(3 << 20, '#');
                break;
            default:
                envelope.assign(1000, '#');
                break;
            }
        }));
    std::vector<std::string> messages;
    const std::size_t sizes[] = {0, 1, 7, 100, 300000, 5, 2 << 20, 10, 70000, 999, 1000, 1001};
    for (int round = 0; round < 3; ++round)
        for (std::size_t size : sizes) {
            std::string message(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                message[i] = static_cast<char>(i * 29 + (i >> 10) + round + size);
            messages.push_back(std::move(message));
        }
    std::atomic<bool> done{false};
    MessageSender::Result result = MessageSender::Result::Failed;
    std::thread sender([&] {
        MessageSender link;
        std::vector<std::string_view> views(messages.begin(), messages.end());
        std::size_t written = 0;
        result = link.SendBatch(window.Handle(), getpid(), 6, views, 30000, written);
        if (result == MessageSender::Result::Delivered)
            result = link.Flush(window.Handle(), 30000);
        done = true;
    });
    QElapsedTimer timer;
    timer.start();
    while ((!done || taken.size() < messages.size()) && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    sender.join();
    EXPECT_EQ(result, MessageSender::Result::Delivered);
    ASSERT_EQ(taken.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(viewedInPlace[i]) << "envelope " << i;
        EXPECT_TRUE(taken[i] == EnvelopeBytes(6, messages[i])) << "envelope " << i;
    }
}

// A sender tells at once whether a message goes without waiting: only on a
// connection it keeps, with room in the allowance of unacknowledged messages
// and in the socket's buffer. The biggest message it allows is written whole
// at once, even to a window that reads nothing meanwhile (a send with no time
// at all).
TEST_F(WindowFixture, TheBiggestMessageThatCanBeSentAtOnceGoesInOneWriteWithoutWaiting)
{
    MessageSender sender; // a buffer of megabytes where the system allows it
    EXPECT_FALSE(sender.CanSendAtOnce(m_window.Handle(), 0, 1)); // no connection yet
    ASSERT_EQ(sender.Send(m_window.Handle(), 0, 1, "hello", 1000), MessageSender::Result::Delivered);
    EXPECT_FALSE(sender.CanSendAtOnce(m_window.Handle(), getpid() + 1, 1)) << "another process";

    std::size_t allowed = 0, refused = 64u << 20;
    while (allowed + 1 < refused) {
        const std::size_t size = (allowed + refused) / 2;
        (sender.CanSendAtOnce(m_window.Handle(), getpid(), size) ? allowed : refused) = size;
    }
    ASSERT_GE(allowed, 16u << 10);
    ASSERT_LT(refused, 64u << 20);
    const std::string message(allowed, 'm');
    EXPECT_EQ(sender.Send(m_window.Handle(), 0, 1, message, 0), MessageSender::Result::Delivered);
    EXPECT_EQ(sender.Writes(), 2);
    EXPECT_EQ(sender.PartialWrites(), 0);
}

TEST_F(WindowFixture, NoMessageIsSentAtOnceWhileTooManyLackTheirAcknowledgement)
{
    MessageSender sender;
    for (int i = 0; i < MessageSender::kMaxUnacked; ++i)
        ASSERT_EQ(sender.Send(m_window.Handle(), 0, 1, "small", 1000), MessageSender::Result::Delivered);
    EXPECT_FALSE(sender.CanSendAtOnce(m_window.Handle(), 0, 100));
    // The window reads and acknowledges: the acknowledgements are taken
    // without a wait, and there is room again.
    QElapsedTimer timer;
    timer.start();
    while (m_received.size() < static_cast<std::size_t>(MessageSender::kMaxUnacked) && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(m_received.size(), static_cast<std::size_t>(MessageSender::kMaxUnacked));
    timer.restart();
    bool room = false;
    while (!(room = sender.CanSendAtOnce(m_window.Handle(), 0, 100)) && timer.elapsed() < 5000)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(room);
}

namespace {

// A window on the test's thread whose handler takes every envelope, the
// reader giving their memory back when the test says.
class HeldWindow
{
public:
    explicit HeldWindow(std::size_t bound)
    {
        window.SetHeldBound(bound);
        window.SetAdmission([this](const PeerCredentials&, std::int32_t slot, std::size_t) {
            return slot == droppedSlot ? MessageWindow::Claim::Drop : MessageWindow::Claim::Take;
        });
        created = window.Create([this](const PeerCredentials&, std::int32_t, std::string_view,
                                       std::string& envelope) { taken.emplace_back().swap(envelope); });
    }
    // Gives back what was taken and not given back yet, as a reader that
    // handled it.
    void GiveBack()
    {
        std::size_t bytes = 0;
        for (; given < taken.size(); ++given)
            bytes += MessageWindow::HeldBy(taken[given]);
        window.Release(bytes);
    }

    MessageWindow window;
    bool created = false;
    int droppedSlot = -1;
    std::vector<std::string> taken;
    std::size_t given = 0;
};

std::string Message(std::size_t size, int seed)
{
    std::string message(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        message[i] = static_cast<char>(i * 31 + (i >> 9) + static_cast<std::size_t>(seed));
    return message;
}

} // namespace

// Eight envelope heads of a peer, each declaring 64 MiB and sending 8 bytes of
// it, once held 512 MB for as long as their connections stayed open: the
// window made each message's buffer at its declared length. It costs what arrived.
TEST(MessageWindowHeld, AHeadDeclaringSixtyFourMebibytesCostsWhatArrivedOfIt)
{
    HeldWindow held(1u << 20);
    ASSERT_TRUE(held.created);
    const std::int64_t before = ResidentBytes();
    std::string start = EnvelopeBytes(1, std::string(8, 'x'));
    start[4] = 0, start[5] = 0, start[6] = 0, start[7] = 4; // 64 MiB declared
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        const int fd = RawConnect(held.window.Handle());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(WriteAll(fd, start));
        clients.push_back(fd);
    }
    ASSERT_TRUE(WaitFor([&] { return held.window.HeldBytes() >= 8 * start.size(); }));
    Pump(50);
    EXPECT_LE(held.window.HeldBytes(), 8 * 64u) << "the heads and the bytes that came, nothing more";
    EXPECT_LT(ResidentBytes() - before, std::int64_t{16} << 20);
    EXPECT_TRUE(held.taken.empty());
    for (int fd : clients)
        close(fd);
}

// While what the window handed on and what it reads fill its bound, it reads
// no more and acknowledges nothing more, so the sender's allowance holds the
// sender back; once the reader gives back, it reads on to the last message.
TEST(MessageWindowHeld, AFullWindowStopsReadingAndAcknowledgingUntilItsReaderGivesBack)
{
    constexpr std::size_t kBound = 64u << 10, kSize = 16u << 10;
    constexpr int kMessages = 40;
    HeldWindow held(kBound);
    ASSERT_TRUE(held.created);
    const int fd = RawConnect(held.window.Handle());
    ASSERT_GE(fd, 0);
    std::string envelopes;
    for (int i = 0; i < kMessages; ++i)
        envelopes += EnvelopeBytes(1, Message(kSize, i));
    BackgroundWriter writer(fd, envelopes);

    ASSERT_TRUE(WaitFor([&] { return held.window.PausesForRoom() == 1; }));
    const std::size_t handedOn = held.taken.size();
    Pump(100);
    EXPECT_EQ(held.taken.size(), handedOn) << "nothing more is read while nothing is given back";
    EXPECT_LT(handedOn, static_cast<std::size_t>(kMessages));
    EXPECT_LE(held.window.HeldBytes(), kBound);
    EXPECT_EQ(AcknowledgementsOn(fd), static_cast<int>(handedOn)) << "each message handed on, none beyond";

    int acknowledged = static_cast<int>(handedOn);
    ASSERT_TRUE(WaitFor([&] {
        held.GiveBack();
        acknowledged += AcknowledgementsOn(fd);
        return held.taken.size() == kMessages && acknowledged == kMessages;
    }));
    EXPECT_TRUE(writer.Join());
    for (int i = 0; i < kMessages; ++i)
        EXPECT_TRUE(held.taken[static_cast<std::size_t>(i)].empty() ||
                    held.taken[static_cast<std::size_t>(i)] == EnvelopeBytes(1, Message(kSize, i)));
    close(fd);
}

// One envelope larger than the whole bound, or several begun at once that
// fill it between them, are read whole one at a time while nothing handed on
// is out: none waits for ever, and no more than the bound and one envelope is held.
TEST(MessageWindowHeld, EnvelopesBegunPastTheBoundAreReadWholeOneAtATime)
{
    constexpr std::size_t kBound = 64u << 10;
    struct Case
    {
        int connections;
        std::size_t size;
    };
    for (const Case c : {Case{1, 1u << 20}, Case{3, 48u << 10}, Case{4, 300u << 10}}) {
        SCOPED_TRACE(testing::Message() << c.connections << " connections of " << c.size << " bytes");
        HeldWindow held(kBound);
        ASSERT_TRUE(held.created);
        std::vector<int> clients;
        std::vector<std::string> halves;
        for (int i = 0; i < c.connections; ++i) {
            clients.push_back(RawConnect(held.window.Handle()));
            ASSERT_GE(clients.back(), 0);
            halves.push_back(EnvelopeBytes(1, Message(c.size, i)));
        }
        // Every connection begins its envelope before any ends.
        std::vector<std::unique_ptr<BackgroundWriter>> firstHalves, secondHalves;
        for (std::size_t i = 0; i < clients.size(); ++i)
            firstHalves.push_back(
                std::make_unique<BackgroundWriter>(clients[i], halves[i].substr(0, halves[i].size() / 2)));
        EXPECT_TRUE(WaitFor([&] {
            return std::all_of(firstHalves.begin(), firstHalves.end(), [](auto& w) { return w->Done(); });
        }));
        for (auto& writer : firstHalves)
            EXPECT_TRUE(writer->Join());
        for (std::size_t i = 0; i < clients.size(); ++i)
            secondHalves.push_back(
                std::make_unique<BackgroundWriter>(clients[i], halves[i].substr(halves[i].size() / 2)));
        std::size_t most = 0;
        EXPECT_TRUE(WaitFor([&] {
            most = std::max(most, held.window.HeldBytes());
            held.GiveBack();
            return held.taken.size() == clients.size();
        }));
        for (auto& writer : secondHalves)
            EXPECT_TRUE(writer->Join());
        EXPECT_LE(most, kBound + MessageWindow::kEnvelopeHeadBytes + c.size + 64);
        for (int fd : clients)
            close(fd);
    }
}

// A slot whose messages the reader does not take is read into the window's
// fixed buffer and dropped: its flood, messages larger than the bound
// included, costs nothing, stops nothing and is acknowledged; the next
// message of a slot the reader takes arrives.
TEST(MessageWindowHeld, ADroppedSlotsMessagesAreReadIntoTheFixedBufferAndAcknowledged)
{
    constexpr std::size_t kBound = 64u << 10;
    HeldWindow held(kBound);
    held.droppedSlot = 2;
    ASSERT_TRUE(held.created);
    const int fd = RawConnect(held.window.Handle());
    ASSERT_GE(fd, 0);
    std::string flood;
    for (int i = 0; i < 200; ++i)
        flood += EnvelopeBytes(2, Message(4u << 10, i));
    for (int i = 0; i < 3; ++i)
        flood += EnvelopeBytes(2, Message(1u << 20, i));
    flood += EnvelopeBytes(1, "after the flood");
    const std::int64_t before = ResidentBytes();
    BackgroundWriter writer(fd, flood);
    int acknowledged = 0;
    ASSERT_TRUE(WaitFor([&] {
        acknowledged += AcknowledgementsOn(fd);
        return acknowledged == 204;
    }));
    EXPECT_TRUE(writer.Join());
    ASSERT_EQ(held.taken.size(), 1u);
    EXPECT_EQ(held.taken[0], EnvelopeBytes(1, "after the flood"));
    EXPECT_EQ(held.window.DroppedEnvelopes(), 203);
    EXPECT_EQ(held.window.PausesForRoom(), 0);
    EXPECT_EQ(held.window.HeldBytes(), MessageWindow::HeldBy(held.taken[0]));
    EXPECT_LT(ResidentBytes() - before, std::int64_t{16} << 20);
    close(fd);
}
