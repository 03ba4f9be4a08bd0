// quotesim as a process on 127.0.0.1, driven by a plain client built from the
// driver's packet builders and readers; its JSON log shows what it received.
#include "foundation/codec/CCompressManage.h"
#include "session/AccessList.h"
#include "session/ClientPackets.h"
#include "session/PacketHeader.h"
#include "session/PacketSplitter.h"
#include "session/ServerMessage.h"
#include "session/ServerPackets.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// The client end of each test below that talks over a socket. Bytes go out through Send, come back
// through m_socket into m_splitter, and Receive hands out whole packets one at a time. NextCommand
// keeps the packet it got so that a test can check the command first and then parse Last().
// ReadBytes takes bytes straight from the socket and past the splitter, so do not mix it with
// Receive on one connection: bytes that Receive already moved into the splitter are lost to
// ReadBytes.
class Client
{
public:
    bool Connect(quint16 port)
    {
        m_socket.connectToHost("127.0.0.1", port);
        return m_socket.waitForConnected(WaitMs);
    }
    // write() merely queues the bytes in the socket. The blocking wait after it pushes them out,
    // since this class runs no event loop that would do so.
    void Send(const std::string& packet)
    {
        m_socket.write(packet.data(), static_cast<qint64>(packet.size()));
        m_socket.waitForBytesWritten(WaitMs);
    }
    // The next whole packet, or nothing after `waitMs` or on a framing error.
    std::optional<std::string> Receive(int waitMs = WaitMs)
    {
        // One timer spans the whole call, so waitMs bounds the total wait and not the wait for
        // each read. A packet that trickles in cannot extend it.
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            std::string_view packet;
            // The splitter is asked before the socket, because one read may have brought several
            // packets. Waiting for new bytes first would time out while a complete packet is
            // already buffered. The view owns no bytes, so a packet is copied into a string before
            // the splitter is used again.
            auto status = m_splitter.Next(packet);
            if (status == PacketSplitter::Status::Packet)
                return std::string(packet);
            if (status == PacketSplitter::Status::Error)
                return std::nullopt;
            auto left = waitMs - static_cast<int>(timer.elapsed());
            // A closed connection ends up here too, as waitForReadyRead then returns false. To the
            // caller, timeout, closing and framing error look the same; FramingFailed() and
            // WaitClosed() tell them apart.
            if (left <= 0 || !m_socket.waitForReadyRead(left))
                return std::nullopt;
            auto bytes = m_socket.readAll();
            m_splitter.Append(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
    }
    // Returns 0 when no packet came, so a comparison with an expected command fails instead of
    // blocking. Last() is replaced on each call, and is empty after a call that got nothing.
    std::int32_t NextCommand(int waitMs = WaitMs)
    {
        auto packet = Receive(waitMs);
        m_last = packet.value_or(std::string());
        return packet ? PacketHeader::Read(*packet)->command : 0;
    }
    // Refers to the member itself, so its content changes with the next NextCommand. A test that
    // needs the packet later must copy it, as the replay test does. Receive leaves it alone.
    const std::string& Last() const { return m_last; }
    // The next `n` bytes as they arrive (fewer after `waitMs`), unframed.
    std::string ReadBytes(std::size_t n, int waitMs = WaitMs)
    {
        QElapsedTimer timer;
        timer.start();
        std::string bytes;
        while (bytes.size() < n) {
            auto left = waitMs - static_cast<int>(timer.elapsed());
            // Bytes already in the socket's buffer are taken even when the time is up. Without the
            // bytesAvailable test, waitForReadyRead would wait for new data although the wanted
            // bytes are there.
            if (m_socket.bytesAvailable() == 0 && (left <= 0 || !m_socket.waitForReadyRead(left)))
                break;
            auto chunk = m_socket.read(static_cast<qint64>(n - bytes.size()));
            bytes.append(chunk.constData(), static_cast<std::size_t>(chunk.size()));
            // Counts the reads that delivered the bytes, which lets a test see whether an answer
            // came in one piece or in several.
            ++m_reads;
        }
        return bytes;
    }
    int Reads() const { return m_reads; }
    bool FramingFailed() const { return m_splitter.Failed(); }
    bool WaitClosed()
    {
        // The peer may have closed before this call, and Qt does not allow waitForDisconnected on
        // an unconnected socket. The result is taken from the state afterwards, not from the
        // wait's return value.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            return true;
        m_socket.waitForDisconnected(WaitMs);
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }

    // Hello, then the sign-in that follows a 772 answer.
    bool SignIn(const char* user, const char* password)
    {
        Send(BuildHello());
        if (NextCommand() != CmdHello)
            return false;
        Send(BuildUserSignIn({user, password, 61, "prod", "host"}));
        // True means that a sign-in answer came, not that it was a good one. The refusal tests
        // rely on this: they call SignIn with a wrong password, expect true, and then read the
        // result from Last().
        return NextCommand() == CmdUserSignIn;
    }

private:
    QTcpSocket m_socket;
    // Holds the start of a packet whose rest has not arrived yet, so it belongs to one connection
    // and must live as long as the socket.
    PacketSplitter m_splitter;
    std::string m_last;
    int m_reads = 0;
};

} // namespace

// Walks one session from hello to heartbeat and then compares it with the simulator's log. The log
// check at the end depends on the exact order of requests here, so a request added in the middle
// shifts both the command list and the indices into it.
TEST(QuoteSim, SignsInGrantsAccessServesAndPushesANode)
{
    SimProcess sim;
    ASSERT_NE(sim.Port(), 0);
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));

    client.Send(BuildHello());
    ASSERT_EQ(client.NextCommand(), CmdHello);
    EXPECT_EQ(ParseHelloAnswer(client.Last()), 772);

    client.Send(BuildUserSignIn({"alice", "secret", 61, "prod", "host"}));
    ASSERT_EQ(client.NextCommand(), CmdUserSignIn);
    auto signIn = ParseSignInAnswer(client.Last());
    ASSERT_TRUE(signIn);
    EXPECT_NE(signIn->result, 0);
    auto access = ParseAccessList(signIn->text, false);
    ASSERT_TRUE(access);
    ASSERT_EQ(access->entries.size(), 1u);
    EXPECT_EQ(access->entries[0].names, (std::vector<std::string>{"news", "notes"}));

    // Covers the three access values seen here: 1, 0 and -1. The market is checked as well, so an
    // answer that belongs to another request would be noticed.
    for (auto [market, expected] : {std::pair{513, 1}, {514, 0}, {2058, -1}, {600, 1}}) {
        client.Send(BuildUserAccess(market));
        ASSERT_EQ(client.NextCommand(), CmdUserAccess);
        auto answer = ParseAccessAnswer(client.Last());
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->market, market);
        EXPECT_EQ(answer->access, expected) << market;
    }

    // Subscribe, receive the node, then a pushed update.
    const NodePath common{99, 1};
    // The two zeros say that the client holds no version or sequence of the node yet, so the data
    // comes in full. The final true subscribes to pushes, which the later push command depends on.
    client.Send(BuildNodeDataRequest(common, 0, 0, true));
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    auto first = ParseNodeData(client.Last());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path, common);
    EXPECT_EQ(first->info.sequence, 1);
    EXPECT_EQ(first->data, "<p>first notice</p>");

    sim.Control("push 99,1");
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    auto pushed = ParseNodeData(client.Last());
    ASSERT_TRUE(pushed);
    EXPECT_EQ(pushed->info.sequence, 2);
    EXPECT_EQ(pushed->data, "<p>second notice</p>");

    // After the push is removed nothing more comes.
    client.Send(BuildRemovePush(common));
    // The control command does not travel over the client's socket, so it could overtake the
    // removal. Waiting until the simulator has logged the removal fixes the order.
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["cmd"] == CmdRemovePush; }));
    sim.Control("push 99,1");
    // The log shows that the simulator did move the node on to sequence 3. The silence checked
    // next is therefore due to the removed subscription and not to a push that did not happen.
    ASSERT_TRUE(
        sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "push" && l["sequence"] == 3; }));
    EXPECT_FALSE(client.Receive(100));

    client.Send(BuildStopAccess(513));
    client.Send(BuildHeartBeat());
    // No answer is read for the last two requests. The heartbeat was sent last on the same
    // connection, so once it is logged the earlier requests have arrived too.
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["cmd"] == CmdHeartBeat; }));

    // What the simulator saw, in order.
    auto received = sim.Received();
    std::vector<int> commands;
    for (const auto& line : received)
        commands.push_back(line["cmd"].toInt());
    // Hello is 31, sign-in 11, the four access requests 13, the node request 103, the removal 104,
    // stop access 14 and the heartbeat 1. Counting from 0, this puts the node request at index 6
    // and stop access at index 8, which the checks below use.
    EXPECT_EQ(commands, (std::vector<int>{31, 11, 13, 13, 13, 13, 103, 104, 14, 1}));
    EXPECT_EQ(received[1]["user"], "alice");
    EXPECT_EQ(received[1]["passwordLength"], 6);
    EXPECT_EQ(received[1]["productId"], 61);
    EXPECT_EQ(received[1]["build"], 20131212);
    EXPECT_EQ(received[6]["path"], "99,1");
    EXPECT_EQ(received[8]["market"], 513);
    for (const auto& line : received)
        EXPECT_TRUE(line["ok"].toBool()) << line["name"].toString().toStdString();
}

// A server that replays: once told to, it sends the node answers the client
// asked for again, byte for byte and in turn, never the invalid-node answer;
// "replay 0" stops it and logs how many went.
TEST(QuoteSim, ReplaysTheAnswersAskedForOnCommand)
{
    // A rate of 0 switches on the keeping of answers without sending any again, so the answers can
    // be collected undisturbed first.
    SimProcess sim({"--replay-answers", "0"});
    ASSERT_NE(sim.Port(), 0);
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));
    std::vector<std::string> answers;
    for (const NodePath& path : {NodePath{99, 1}, NodePath{515, 1, 2, 0}}) {
        client.Send(BuildNodeDataRequest(path, 0, 0, false));
        ASSERT_EQ(client.NextCommand(), CmdNodeData);
        answers.push_back(client.Last());
    }
    client.Send(BuildNodeDataRequest(NodePath{515, 9, 9}, 0, 0, false));
    ASSERT_EQ(client.NextCommand(), CmdInvalidNode);
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["dir"] == "send" && l["cmd"] == 101; }));
    EXPECT_FALSE(client.Receive(100)); // kept, not sent: no rate yet

    sim.Control("replay 2000");
    // Six packets are three rounds of the two kept answers: even i must match the first, odd i the
    // second. An invalid-node answer in the rotation would break this pattern.
    for (int i = 0; i < 6; ++i) {
        auto packet = client.Receive();
        ASSERT_TRUE(packet) << i;
        EXPECT_EQ(*packet, answers[static_cast<std::size_t>(i % 2)]) << i;
    }
    sim.Control("replay 0");
    auto counted =
        sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "replay" && l["rate"] == 0; });
    ASSERT_TRUE(counted);
    EXPECT_EQ((*counted)["kept"], 2);
    // A lower bound, because the simulator goes on replaying between the sixth packet read here
    // and the moment it handles "replay 0".
    EXPECT_GE((*counted)["sent"].toInt(), 6);
}

TEST(QuoteSim, ServesSegmentsInvalidNodesAndEncodedRecords)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    client.Send(BuildNodeDataSegRequest(NodePath{513, 5, 1}, 0, 0, 100));
    std::vector<std::string> chunks;
    // Runs until a segment is marked as the last. If one fails to arrive, NextCommand returns 0
    // after its wait and the assertion ends the test, so the loop cannot hang.
    for (;;) {
        ASSERT_EQ(client.NextCommand(), CmdNodeDataSeg);
        auto segment = ParseNodeDataSeg(client.Last());
        ASSERT_TRUE(segment);
        chunks.emplace_back(segment->data);
        if (segment->lastSegment)
            break;
    }
    // To rebuild the node, a reader has to put each later chunk in front of the earlier ones,
    // which here gives ABCDEFGHIJKL.
    EXPECT_EQ(chunks, (std::vector<std::string>{"IJKL", "EFGH", "ABCD"})) << "newest chunk first";

    client.Send(BuildNodeDataRequest(NodePath{515, 9, 9}, 0, 0, false));
    ASSERT_EQ(client.NextCommand(), CmdInvalidNode);
    EXPECT_EQ(ParseInvalidNode(client.Last())->path, (NodePath{515, 9, 9}));
    client.Send(BuildNodeDataRequest(NodePath{1, 2, 3}, 0, 0, false));
    ASSERT_EQ(client.NextCommand(), CmdInvalidNode);

    client.Send(BuildNodeDataRequest(NodePath{515, 1, 2, 0}, 0, 0, false));
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    auto records = ParseNodeData(client.Last());
    ASSERT_TRUE(records);
    EXPECT_EQ(records->info, (NodeInfo{7, 3, 0x1090000, 100, 8}));
    // The data travels packed, so its size is checked after unpacking: 24 bytes.
    EXPECT_EQ(CCompressManage::UnCompressData(records->data, true).size(), 24u);

    // A requester holding the node's version and sequence gets no data.
    client.Send(BuildNodeDataRequest(NodePath{515, 1, 2, 0}, 7, 3, false));
    // The answer is still a node-data packet, just with empty data. It must not be confused with
    // the invalid-node answer for an unknown path.
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    EXPECT_TRUE(ParseNodeData(client.Last())->data.empty());
}

TEST(QuoteSim, PushesUpdatesOnATimerUntilTheyRunOut)
{
    SimProcess sim({"--push-every", "20"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));
    client.Send(BuildNodeDataRequest(NodePath{99, 1}, 0, 0, true));
    std::vector<std::int32_t> sequences;
    // The loop ends after 300 ms of silence, fifteen times the push interval, so a push that is
    // somewhat late does not cut the list short. Sequence 1 is the answer to the request; 2 and 3
    // are the timed pushes.
    while (client.NextCommand(300) == CmdNodeData)
        sequences.push_back(ParseNodeData(client.Last())->info.sequence);
    EXPECT_EQ(sequences, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(QuoteSim, RefusesAWrongPassword)
{
    SimProcess sim({"--refuse-text", "bad password"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    // The sign-in is expected to succeed as an exchange, since the refusal is a regular answer:
    // result 0 with the configured text as its reason.
    ASSERT_TRUE(client.SignIn("alice", "wrong"));
    auto answer = ParseSignInAnswer(client.Last());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, 0);
    EXPECT_EQ(answer->text, "bad password");
    EXPECT_TRUE(
        sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "signin" && l["result"] == 0; }));
}

TEST(QuoteSim, AnswersHelloWithTheConfiguredVersion)
{
    SimProcess sim({"--version", "771"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    client.Send(BuildHello());
    ASSERT_EQ(client.NextCommand(), CmdHello);
    EXPECT_EQ(ParseHelloAnswer(client.Last()), 771);
}

// The hello's answers a speed test meets: every form as bytes on the wire.
TEST(QuoteSim, AnswersHelloInEveryForm)
{
    // The explicit length is needed because the bytes contain zeros; a string built from the bare
    // literal would stop at the first one. Numbers are little-endian: 04 03 is 0x0304, or 772.
    const std::string version = std::string("\x04\x03\x00\x00", 4); // 772
    const std::string hello = std::string("\x1f\x00\x00\x00", 4);   // command 31
    const std::string length12 = std::string("\x0c\x00\x00\x00", 4);
    const std::string length14 = std::string("\x0e\x00\x00\x00", 4);
    // A complete packet of another command sent ahead of the hello answer. Its length counts
    // itself: 4 for the length, 4 for the version, 4 for the command and 8 zero bytes make 20, or
    // 0x14.
    const std::string other = std::string("\x14\x00\x00\x00", 4) + version +
                              std::string("\x01\x00\x00\x00", 4) + std::string(8, '\0');
    struct Case
    {
        QStringList options;
        std::string expected;
    };
    // A plain answer is 12 bytes. A load adds two little-endian bytes and makes it 14: 990 is
    // 0x03de and goes out as de 03, 850 is 0x0352 and goes out as 52 03. The zero-length form
    // changes just the length field; version, command and load still follow.
    const Case cases[] = {
        {{}, length12 + version + hello},
        {{"--hello-load", "990"}, length14 + version + hello + std::string("\xde\x03", 2)},
        {{"--hello", "other-first", "--hello-load", "5"},
         other + length14 + version + hello + std::string("\x05\x00", 2)},
        {{"--hello", "zero-length"}, std::string(4, '\0') + version + hello},
        {{"--hello", "bytewise", "--hello-load", "850"},
         length14 + version + hello + std::string("\x52\x03", 2)},
        {{"--delay", "31:50", "--hello", "zero-length", "--hello-load", "1"},
         std::string(4, '\0') + version + hello + std::string("\x01\x00", 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options.join(' ').toStdString());
        SimProcess sim(c.options);
        Client client;
        ASSERT_TRUE(client.Connect(sim.Port()));
        client.Send(BuildHello());
        // Read unframed, because the exact bytes matter here, including a length field of zero
        // that does not describe its packet.
        EXPECT_EQ(client.ReadBytes(c.expected.size()), c.expected);
        // Asks for one byte more than expected and gives it 100 ms, so surplus bytes after a
        // correct answer are caught as well.
        EXPECT_EQ(client.ReadBytes(1, 100), "") << "nothing more";
    }
}

TEST(QuoteSim, BytewiseHelloArrivesInPiecesAndControlChangesTheForm)
{
    SimProcess sim({"--hello", "bytewise"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    client.Send(BuildHello());
    EXPECT_EQ(client.ReadBytes(12).size(), 12u);
    EXPECT_GE(client.Reads(), 3) << "5 ms apart: not in one read";
    EXPECT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["bytewise"] == true && l["len"] == 12; }));

    sim.Control("hello plain");
    sim.Control("hello-load 200");
    // Both commands must have taken effect before the next hello goes out. Waiting for the later
    // line is enough as long as control lines are handled in order.
    ASSERT_TRUE(sim.WaitForLog(
        [](const QJsonObject& l) { return l["line"] == "hello-load 200" && l["ok"] == true; }));
    client.Send(BuildHello());
    // The same connection now gets the new form: 12 bytes plus the two of the load, where 200 is
    // c8 00.
    auto answer = client.ReadBytes(14);
    ASSERT_EQ(answer.size(), 14u);
    EXPECT_EQ(answer.substr(12), std::string("\xc8\x00", 2));
    sim.Control("hello nonsense");
    EXPECT_TRUE(sim.WaitForLog(
        [](const QJsonObject& l) { return l["line"] == "hello nonsense" && l["ok"] == false; }));
}

TEST(QuoteSim, SendsServerPacketsOnCommand)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    sim.Control("info <m><Info>maintenance tonight</Info><Note/></m>");
    ASSERT_EQ(client.NextCommand(), CmdInfo);
    // The two elements make a single step: Info supplies the text and Note the action.
    auto steps = ParseServerMessage(ParseServerMessagePacket(client.Last())->xml, "(cut)");
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 1u);
    EXPECT_EQ((*steps)[0], (ServerMessageStep{ServerMessageAction::Note, "maintenance tonight"}));

    // The first word after the command is the market; the rest of the line, spaces included, is
    // the text.
    sim.Control("stopservice 513 market closed");
    ASSERT_EQ(client.NextCommand(), CmdStopService);
    auto stop = ParseStopService(client.Last());
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->market, 513);
    EXPECT_EQ(stop->text, "market closed");

    sim.Control("disconnect going down");
    ASSERT_EQ(client.NextCommand(), CmdDisConnect);
    EXPECT_EQ(ParseDisConnect(client.Last())->text, "going down");
}

// The long texts of the driver's tests: a notice of N bytes (one letter or
// GBK words of 9 bytes), and sign-ins refused from then on with such a reason.
TEST(QuoteSim, SendsLongTextsOnCommand)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    sim.Control("info-long 100000 words");
    ASSERT_EQ(client.NextCommand(), CmdInfo);
    auto message = ParseServerMessagePacket(client.Last());
    ASSERT_TRUE(message);
    // Four GBK characters of two bytes each and a space make 9 bytes. Words are not cut: 100000 /
    // 9 gives 11111 words, so the text is 99999 bytes long.
    const std::string word = "\xD0\xD0\xC7\xE9\xCA\xFD\xBE\xDD "; // "行情数据 "
    std::string words;
    for (int i = 0; i < 100000 / 9; ++i)
        words += word;
    EXPECT_EQ(message->xml, "<M><Info>" + words + "</Info><Note/></M>");

    sim.Control("refuse-long 3000 letter");
    sim.Control("info-long 0 letter");
    // Besides checking that a length of 0 is refused, this shows that the line before it was
    // handled, so the new client signs in after the long refusal was set.
    EXPECT_TRUE(sim.WaitForLog(
        [](const QJsonObject& l) { return l["line"] == "info-long 0 letter" && l["ok"] == false; }));
    Client refused;
    ASSERT_TRUE(refused.Connect(sim.Port()));
    // The password is the right one, yet the answer is a refusal: refuse-long overrides the check
    // for sign-ins that come after it.
    ASSERT_TRUE(refused.SignIn("alice", "secret"));
    auto answer = ParseSignInAnswer(refused.Last());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result, 0);
    EXPECT_EQ(answer->text, std::string(3000, 'x'));
}

// Mended: a long text of 16 MiB made a packet longer than any client frames,
// and the sessions ended. Now the longest text fills the longest packet a
// client takes, header included, and one byte more is refused.
TEST(QuoteSim, LongTextsFitTheLongestPacketAClientFrames)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));
    constexpr std::size_t kLongest = PacketSplitter::DefaultMaxPacketSize;
    // The byte counts in this test are written out for this limit. If the limit changes, the test
    // stops here instead of failing later with puzzling sizes.
    ASSERT_EQ(kLongest, 16777216u);

    // Most of these lie one step outside a limit. For info-long, the tags around the text take 27
    // bytes and the rest of the packet 16, so 16777216 - 43 = 16777173 is the longest text and
    // 16777174 is refused. A fill of 6 fails because the enclosing <M></M> alone needs 7. The last
    // line is accepted and affects later sign-ins, not the client already signed in.
    const struct
    {
        const char* line;
        bool ok;
    } lines[] = {
        {"info-long 16777174 letter", false},  {"refuse-long 16777200 words", false},
        {"info-fill 16777201 <a/>", false},    {"info-repeat 0 <m/>", false},
        {"info-repeat 100001 <m/>", false},    {"info-fill 6 <a/>", false},
        {"refuse-long 16777199 letter", true},
    };
    for (const auto& line : lines) {
        sim.Control(line.line);
        EXPECT_TRUE(sim.WaitForLog([&](const QJsonObject& l) {
            return l["line"] == line.line && l["ok"] == line.ok;
        })) << line.line;
    }

    // 16 MiB to build, send and frame: on a loaded machine, or a sanitized
    // build, that takes a while.
    sim.Control("info-long 16777173 letter");
    ASSERT_EQ(client.NextCommand(kSlowPeerBoundMs), CmdInfo);
    EXPECT_EQ(client.Last().size(), kLongest);
    auto message = ParseServerMessagePacket(client.Last());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->xml, "<M><Info>" + std::string(16777173, 'x') + "</Info><Note/></M>");

    sim.Control("info-fill 16777200 <a/>");
    ASSERT_EQ(client.NextCommand(kSlowPeerBoundMs), CmdInfo);
    // Not an exact size, since the filling consists of whole pieces. Of 16777200 bytes, 7 go to
    // the enclosing tags; the remaining 16777193 hold 4194298 pieces of 4 bytes, so the document
    // is 16777199 bytes long, one less than asked for.
    EXPECT_LE(client.Last().size(), kLongest);
    message = ParseServerMessagePacket(client.Last());
    ASSERT_TRUE(message);
    EXPECT_EQ(message->xml.size(), 3 + (16777200 - 7) / 4 * 4 + 4);
    EXPECT_TRUE(message->xml.starts_with("<M><a/><a/>"));
    EXPECT_TRUE(message->xml.ends_with("<a/></M>"));
    EXPECT_FALSE(client.FramingFailed());
}

// Many server messages at once, and one of many small pieces.
TEST(QuoteSim, RepeatsAndFillsServerMessagesOnCommand)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    sim.Control("info-repeat 3 <m><Info>x</Info><Message/></m>");
    // The three messages may arrive in a single read. The splitter still hands them out one by
    // one, so the loop sees three packets.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client.NextCommand(), CmdInfo) << i;
        auto message = ParseServerMessagePacket(client.Last());
        ASSERT_TRUE(message);
        EXPECT_EQ(message->xml, "<m><Info>x</Info><Message/></m>");
    }
    sim.Control("info-fill 40 <a/>");
    ASSERT_EQ(client.NextCommand(), CmdInfo);
    auto message = ParseServerMessagePacket(client.Last());
    ASSERT_TRUE(message);
    // 40 bytes less the 7 of the enclosing tags leave 33, room for 8 pieces of 4 bytes. The
    // document is 39 bytes long.
    EXPECT_EQ(message->xml, "<M><a/><a/><a/><a/><a/><a/><a/><a/></M>");
}

// What fill-head and fill-tail set stands before and after every later
// filled document, within its bytes, until they are set empty.
TEST(QuoteSim, PutsTheFillHeadAndTailAroundTheDocumentsItFills)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    sim.Control("fill-head <!DOCTYPE r [<!-- ' -->]>");
    sim.Control("fill-tail <!-- ' ] -->");
    sim.Control("info-fill 56 <a/>");
    ASSERT_EQ(client.NextCommand(), CmdInfo);
    auto message = ParseServerMessagePacket(client.Last());
    ASSERT_TRUE(message);
    // Head and tail count towards the requested size: 56 less 25 for the head, 12 for the tail and
    // 7 for the enclosing tags leaves 12, which is three pieces.
    EXPECT_EQ(message->xml, "<!DOCTYPE r [<!-- ' -->]><M><a/><a/><a/></M><!-- ' ] -->");

    sim.Control("fill-head");
    sim.Control("fill-tail");
    sim.Control("info-fill 12 <a/>");
    ASSERT_EQ(client.NextCommand(), CmdInfo);
    message = ParseServerMessagePacket(client.Last());
    ASSERT_TRUE(message);
    // With 12 bytes asked for, one piece fits between the tags. Had the head and tail still been
    // set, their 37 bytes alone would have exceeded the size.
    EXPECT_EQ(message->xml, "<M><a/></M>");
}

// The steps share one connection and their order matters. The oversized packet puts the client's
// splitter into its failed state, so it comes after the steps that still read packets, and closing
// comes last. Where a request follows a command, the log is awaited first, because otherwise the
// request could be answered before the new behaviour is in force.
TEST(QuoteSim, MisbehavesOnCommand)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    // Short: the access answer arrives well framed but too short to be read.
    sim.Control("misbehave short");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["line"] == "misbehave short"; }));
    client.Send(BuildUserAccess(513));
    ASSERT_EQ(client.NextCommand(), CmdUserAccess);
    EXPECT_EQ(client.Last().size(), 16u);
    EXPECT_FALSE(ParseAccessAnswer(client.Last()));

    // Bad compression: the encoded records no longer unpack.
    sim.Control("misbehave badcompress");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["line"] == "misbehave badcompress"; }));
    client.Send(BuildNodeDataRequest(NodePath{515, 1, 2, 0}, 0, 0, false));
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    auto records = ParseNodeData(client.Last());
    // The packet and the node still parse; the damage is confined to the packed data, where
    // unpacking reports it by returning nothing.
    ASSERT_TRUE(records);
    EXPECT_TRUE(CCompressManage::UnCompressData(records->data, true).empty());

    // Stall: nothing comes back.
    sim.Control("misbehave stall");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["line"] == "misbehave stall"; }));
    client.Send(BuildHello());
    EXPECT_FALSE(client.Receive(200));

    // Oversized: the declared length is refused by the client's splitter.
    sim.Control("misbehave oversized");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["line"] == "misbehave oversized"; }));
    client.Send(BuildHello());
    EXPECT_FALSE(client.Receive());
    // Receive also returns nothing on a timeout. This check shows that the splitter rejected the
    // length.
    EXPECT_TRUE(client.FramingFailed());

    // Close: the connection goes.
    sim.Control("misbehave close");
    EXPECT_TRUE(client.WaitClosed());
}

TEST(QuoteSim, ClosesAConnectionThatSendsAnOversizedPacket)
{
    SimProcess sim;
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    // A bare 12-byte header that declares a length of 0x7fffffff, with version 772 and command
    // 0x66, or 102. The body is not sent, so the simulator has to act on the declared length alone
    // instead of waiting for the rest.
    client.Send(std::string("\xff\xff\xff\x7f\x04\x03\x00\x00\x66\x00\x00\x00", 12));
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "framing-error"; }));
}

TEST(QuoteSim, ServesSeveralServersEachWithItsOwnVersionAndRefusal)
{
    // Each --port opens the settings of a further server, so two of them make three servers.
    // Options before the first one belong to the first server. The second sets a version but no
    // refusal text and the third the reverse, which shows that settings are not carried over: what
    // is left out falls back to the default. Port 0 lets the system pick a free port.
    SimProcess sim({"--refuse-text", "first says no", "--port", "0", "--version", "773", "--port", "0",
                    "--refuse-text", "third says no"},
                   3);
    ASSERT_NE(sim.Port(2), 0);
    const std::int32_t versions[] = {772, 773, 772};
    const char* refusals[] = {"first says no", "user name or password wrong", "third says no"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        Client client;
        ASSERT_TRUE(client.Connect(sim.Port(i)));
        client.Send(BuildHello());
        ASSERT_EQ(client.NextCommand(), CmdHello);
        EXPECT_EQ(ParseHelloAnswer(client.Last()), versions[i]);
        client.Send(BuildUserSignIn({"alice", "wrong", 0, "", ""}));
        ASSERT_EQ(client.NextCommand(), CmdUserSignIn);
        EXPECT_EQ(ParseSignInAnswer(client.Last())->text, refusals[i]);
    }
    // Every log line names its server's port.
    for (std::size_t i = 0; i < 3; ++i) {
        const int port = sim.Port(i);
        EXPECT_TRUE(sim.WaitForLog([port](const QJsonObject& l) {
            return l["port"].toInt() == port && l["event"] == "signin" && l["result"] == 0;
        })) << port;
    }
}

TEST(QuoteSim, ControlCommandsReachOneServerByItsPort)
{
    SimProcess sim({"--port", "0"}, 2);
    Client first, second;
    ASSERT_TRUE(first.Connect(sim.Port(0)));
    ASSERT_TRUE(second.Connect(sim.Port(1)));
    ASSERT_TRUE(first.SignIn("alice", "secret"));
    ASSERT_TRUE(second.SignIn("alice", "secret"));
    sim.Control("port " + std::to_string(sim.Port(1)) + " disconnect only you");
    ASSERT_EQ(second.NextCommand(), CmdDisConnect);
    EXPECT_EQ(ParseDisConnect(second.Last())->text, "only you");
    // The first server's client is signed in just the same, so its silence shows that the command
    // stayed with the addressed server.
    EXPECT_FALSE(first.Receive(100));
    // Port 1 belongs to neither server here, so the command must be logged as failed.
    sim.Control("port 1 close");
    EXPECT_TRUE(
        sim.WaitForLog([](const QJsonObject& l) { return l["line"] == "port 1 close" && l["ok"] == false; }));
}

TEST(QuoteSim, HoldsAnswersUntilReleasedAndDelaysOthers)
{
    SimProcess sim({"--hold", "11", "--delay", "13:50"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    client.Send(BuildHello());
    ASSERT_EQ(client.NextCommand(), CmdHello);
    client.Send(BuildUserSignIn({"alice", "secret", 0, "", ""}));
    // SignIn is not used in this test because it waits for the very answer that is being held
    // back.
    EXPECT_FALSE(client.Receive(200)) << "the sign-in answer is withheld";
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "held" && l["cmd"] == 11; }));
    sim.Control("release 11");
    ASSERT_EQ(client.NextCommand(), CmdUserSignIn);
    EXPECT_NE(ParseSignInAnswer(client.Last())->result, 0);

    client.Send(BuildUserAccess(513));
    ASSERT_EQ(client.NextCommand(), CmdUserAccess);
    // The delay is confirmed from the log and not by measuring time, which would make the test
    // depend on the load of the machine.
    EXPECT_TRUE(sim.WaitForLog(
        [](const QJsonObject& l) { return l["event"] == "delayed" && l["cmd"] == 13 && l["ms"] == 50; }));

    sim.Control("hold 13");
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["line"] == "hold 13"; }));
    client.Send(BuildUserAccess(514));
    // The 50 ms delay for command 13 is still configured. Waiting 200 ms outlasts it, so the
    // silence is due to the hold.
    EXPECT_FALSE(client.Receive(200));
}

TEST(QuoteSim, ServesTheUpgradeFileListAndAnUpgradeFile)
{
    SimProcess sim({"--filelist", QString(QUOTESIM_FIXTURES) + "/filelist.xml"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));
    client.Send(BuildLastVersion(61));
    ASSERT_EQ(client.NextCommand(), CmdLastVersion);
    auto list = ParseFileList(client.Last());
    ASSERT_TRUE(list);
    EXPECT_NE(list->xml.find("<File ID=\"7\""), std::string_view::npos);

    // The third number, 7, is the ID of the file found in the list above. An upgrade file is
    // fetched with an ordinary node request on such a path.
    const NodePath file{0xFFFF, 0xF400, 7, 0xFFFF};
    client.Send(BuildNodeDataRequest(file, 0, 0, false, 773));
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    auto node = ParseNodeData(client.Last());
    ASSERT_TRUE(node);
    EXPECT_EQ(node->path, file);
    EXPECT_EQ(node->data, "upgrade file seven");
}

TEST(QuoteSim, HelpPrintsTheUsage)
{
    QProcess process;
    // Started directly, because with --help the program prints and exits by itself, and there is
    // no server to connect to.
    process.start(QUOTESIM_PATH, {"--help"});
    ASSERT_TRUE(process.waitForFinished(5000));
    // Checked before the exit code, which has a meaning only if the process ended normally and did
    // not crash.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardOutput().startsWith("usage: quotesim"));
}

// The older regional pages' knobs: tick page 3 is answered only once page 2
// was (answers in another order than asked), and page 1 never.
TEST(QuoteSim, AnswersANodeThatWaitsForAnotherAfterItAndWithholdsAnother)
{
    SimProcess sim({"--regional", "7:20:older=1,olderlate,olderwithheld"});
    Client client;
    ASSERT_TRUE(client.Connect(sim.Port()));
    ASSERT_TRUE(client.SignIn("alice", "secret"));

    // Stock 1: market 1, code 2.
    client.Send(BuildNodeDataRequest(NodePath{7, 0x7001, 2, 8, 3}, 0, 0, false));
    // The page is the last number of the path. Page 3 was asked for first, and its answer is kept
    // back until page 2 has been answered, so the two arrive as 2, then 3.
    client.Send(BuildNodeDataRequest(NodePath{7, 0x7001, 2, 8, 2}, 0, 0, false));
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    EXPECT_EQ(ParseNodeData(client.Last())->path, (NodePath{7, 0x7001, 2, 8, 2}));
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    EXPECT_EQ(ParseNodeData(client.Last())->path, (NodePath{7, 0x7001, 2, 8, 3}));

    client.Send(BuildNodeDataRequest(NodePath{7, 0x7001, 2, 8, 1}, 0, 0, false));
    client.Send(BuildNodeDataRequest(NodePath{7, 0x7001, 2, 8, 0}, 0, 0, false));
    // Page 1 was asked for before page 0, so page 0 arriving first shows that page 1 was passed
    // over. The log entry then confirms that it was withheld on purpose and is not merely late.
    ASSERT_EQ(client.NextCommand(), CmdNodeData);
    EXPECT_EQ(ParseNodeData(client.Last())->path, (NodePath{7, 0x7001, 2, 8, 0})) << "page 1 is withheld";
    ASSERT_TRUE(sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "withheld"; }));
}
