// The fixture of the CServer suite: two loopback quote servers (1 faster than
// 2) and the sessions' neighbours as fakes on a fake clock.
#pragma once

#include "testsupport/SessionTestSupport.h"

// The suite carries the class's name; inside this namespace the real class is `Session`.
namespace sessiontest {

using Session = ::CServer;

// The period of the connector's check, in milliseconds.
inline constexpr std::int64_t kTickMs = 500;

// Two loopback servers (1 faster than 2) and one type that can use both.
class CServer : public testing::Test
{
protected:
    void SetUp() override
    {
        peerA.AnswerHello(0);
        peerB.AnswerHello(0);
        peerC.AnswerHello(0);
        h.AddServer(1, peerA.Port(), 50);
        h.AddServer(2, peerB.Port(), 100);
    }

    // Starts the type on server 1 and waits for the hello it sends.
    Session& Up(std::vector<int> services = {513})
    {
        auto& type = h.AddType(1, {1, 2}, std::move(services));
        type.Start(0);
        EXPECT_TRUE(WaitFor([&] { return peerA.Count(31) == 1; }));
        return h.Server(1);
    }

    static void Feed(Session& server, const std::string& bytes)
    {
        server.Connector().OnReceiveData(bytes.data(), static_cast<int>(bytes.size()));
    }

    // Hello answered, sign-in sent and answered with `accessList`.
    Session& SignedIn(std::vector<int> services = {513}, const std::string& accessList = "<A/>")
    {
        auto& server = Up(std::move(services));
        Feed(server, HelloAnswer());
        EXPECT_TRUE(WaitFor([&] { return peerA.Count(11) == 1; }));
        Feed(server, SignInAnswer(1, accessList));
        EXPECT_EQ(server.m_bSignedIn, 1);
        return server;
    }

    // The type has left server 1 for server 2.
    void ExpectMovedToServer2()
    {
        EXPECT_EQ(h.Type(1).m_nCurServer, 2);
        EXPECT_EQ(h.settings.runServers, std::set<int>{2});
        EXPECT_TRUE(h.Server(1).m_setServiceTypes.empty());
        EXPECT_TRUE(WaitFor([&] { return peerB.Count(31) == 1; }));
    }

    CLoopbackQuoteServer peerA, peerB, peerC;
    CSessionHarness h;
};

inline std::string Header(std::int32_t length, std::int32_t version, std::int32_t command)
{
    ByteWriter writer;
    writer.I32(length).I32(version).I32(command);
    return writer.Take();
}

} // namespace sessiontest
