// The channel to a child: a pair of stream sockets read and written without
// blocking on one end, and one end handed to a program under a known number.
#include "platform/StreamSocket.h"

#include "platform/Process.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::CStreamSocket;
using platform::Process;

TEST(CStreamSocket, ANonBlockingEndTellsWhatMovedAndWhenThePeerIsGone)
{
    auto pair = CStreamSocket::Pair();
    ASSERT_TRUE(pair);
    auto& [ours, theirs] = *pair;
    ASSERT_TRUE(ours.SetNonBlocking());
    char buffer[16];
    EXPECT_EQ(ours.ReadSome(buffer, sizeof buffer).io, CStreamSocket::Io::WouldBlock);
    ASSERT_TRUE(theirs.WriteAll("hello", 5));
    const CStreamSocket::Result read = ours.ReadSome(buffer, sizeof buffer);
    EXPECT_EQ(read.io, CStreamSocket::Io::Done);
    EXPECT_EQ(std::string(buffer, read.bytes), "hello");
    // The peer's buffer fills: a write moves what fits, then nothing.
    const std::vector<char> block(1 << 20, 'x');
    std::size_t written = 0;
    for (;;) {
        const CStreamSocket::Result result = ours.WriteSome(block.data(), block.size());
        if (result.io != CStreamSocket::Io::Done)
            break;
        written += result.bytes;
    }
    EXPECT_GT(written, 0u);
    EXPECT_EQ(ours.WriteSome(block.data(), block.size()).io, CStreamSocket::Io::WouldBlock);
    theirs.Close();
    EXPECT_EQ(ours.ReadSome(buffer, sizeof buffer).io, CStreamSocket::Io::Closed);
    EXPECT_EQ(ours.WriteSome("x", 1).io, CStreamSocket::Io::Closed);
}

// A program started with one end gets it under the number asked for, the
// environment as changed, and no other descriptor of this process.
TEST(CStreamSocket, AProgramIsHandedItsEndUnderAKnownNumber)
{
    auto pair = CStreamSocket::Pair();
    ASSERT_TRUE(pair);
    auto& [ours, theirs] = *pair;
    auto leaked = CStreamSocket::Pair();
    ASSERT_TRUE(leaked);
    Process::SpawnOptions options;
    options.handOver = theirs.Fd();
    options.handOverAs = 3;
    options.setVariables = {"TP_HANDED=yes"};
    options.unsetVariables = {"HOME"};
    const std::string script = "printf '%s|%s|' \"$TP_HANDED\" \"${HOME-none}\" >&3; "
                               "ls /proc/self/fd | wc -l >&3";
    auto child = Process::SpawnWith("/bin/sh", {"-c", script}, options);
    ASSERT_TRUE(child);
    theirs.Close();
    std::string said;
    char buffer[64];
    while (said.size() < 64 && ours.ReadAll(buffer, 1))
        said += buffer[0];
    ASSERT_TRUE(child->WaitForExit(10000));
    EXPECT_EQ(child->ExitStatus(), 0);
    // 0, 1, 2, 3 and the listing's own.
    EXPECT_EQ(said, "yes|none|5\n");
}
