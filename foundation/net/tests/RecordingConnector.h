// A connector for the tests that writes down every hook it sees.
#pragma once

#include "foundation/net/CConnector3.h"
#include "testsupport/RefusingPort.h"

#include <QHostAddress>
#include <QTcpServer>
#include <functional>
#include <string>
#include <vector>

// Hooks that mark a stage go into events as text, so a test can compare their order; data, ticks
// and send completions are kept apart and leave that order undisturbed.
class RecordingConnector : public CConnector3
{
public:
    using CConnector3::CConnector3;
    // Stopping here, while this class's members and overrides still exist, lets hooks raised by
    // Stop be recorded; in the base destructor they would no longer reach these overrides.
    ~RecordingConnector() override { Stop(1); }

    std::vector<std::string> events; // start, connecting, connect, close:S:E, stop:R, keepalive
    std::vector<int> chunks;         // lengths handed to OnReceiveData
    std::string received;
    int ticks = 0;
    int sendCompletes = 0;
    bool zeroTerminated = true;
    std::function<void()> onConnect;

    // Matches the whole text: "close" does not count "close:3:7".
    int Count(const std::string& event) const
    {
        int n = 0;
        for (const std::string& e : events)
            n += e == event ? 1 : 0;
        return n;
    }
    bool Has(const std::string& event) const { return Count(event) > 0; }
    std::string Last() const { return events.empty() ? std::string() : events.back(); }

protected:
    void OnStart() override { events.push_back("start"); }
    void OnStop(int reason) override { events.push_back("stop:" + std::to_string(reason)); }
    void OnConnecting() override { events.push_back("connecting"); }
    void OnClose(int state, int error) override
    {
        events.push_back("close:" + std::to_string(state) + ":" + std::to_string(error));
    }
    void OnConnect() override
    {
        // Recorded before the callback, so events the callback causes come after "connect".
        events.push_back("connect");
        if (onConnect)
            onConnect();
    }
    void OnKeepAlive() override { events.push_back("keepalive"); }
    void OnReceiveData(const char* data, int len) override
    {
        chunks.push_back(len);
        received.append(data, static_cast<std::size_t>(len));
        // Reads one byte past the data, so the caller's buffer must hold at least len + 1 bytes.
        // One chunk without the zero leaves the flag false for good.
        zeroTerminated = zeroTerminated && data[len] == '\0';
    }
    void OnTick() override { ++ticks; }
    void OnSendComplete() override { ++sendCompletes; }
};
