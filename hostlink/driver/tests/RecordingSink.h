// A host-command sink for the tests of the driver's end of the link: each
// handler call recorded as one line.
#pragma once

#include "hostlink/driver/IHostCommandSink.h"
#include "hostlink/wire/HostCommand.h"

#include <string>
#include <vector>

// Every handler appends to the same vector, so the order of calls across different handlers is
// kept and a test can compare a whole exchange with a list of strings. There is no lock: the calls
// and the reading of the list must not overlap between threads.
class RecordingSink final : public IHostCommandSink
{
public:
    // Oldest first; no handler clears it, so lines add up until the owner does.
    std::vector<std::string> calls;

    void xStock_Quit() override { calls.push_back("quit"); }
    void xStock_deleteDataDir() override { calls.push_back("deleteDataDir"); }
    void xSetWtInfo(const HostInfoRecord& r) override
    {
        // Only the product id is kept: records that differ in other fields give the same line.
        calls.push_back("wtinfo " + std::to_string(r.productId));
    }
    void xSetMarketLst(std::string_view r) override
    {
        // The size is recorded, not the view, which need not outlive the call; an empty list gives
        // "marketlist 0".
        calls.push_back("marketlist " + std::to_string(r.size()));
    }
    void xSetInfoDirLst(std::string_view r) override
    {
        calls.push_back("infodirs " + std::to_string(r.size()));
    }
    void xSetupReceiver(int show) override { calls.push_back("show " + std::to_string(show)); }
    void xResetMarket(const std::string& m) override { calls.push_back("reset " + m); }
    void SetPriorMkt(const std::string& m) override { calls.push_back("prior " + m); }
    void xSetInfoUserPass(const std::string& u, const std::string& p) override
    {
        // Joined without quoting: "a b" with "c" and "a" with "b c" both give "user a b c".
        calls.push_back("user " + u + " " + p);
    }
    void xShowInfoWnd() override { calls.push_back("infownd"); }
    void xQueryStarted() override { calls.push_back("started?"); }
    void xQueryDownloading() override { calls.push_back("downloading?"); }
    void xSetAppSubNameKey(const std::string& k) override { calls.push_back("key " + k); }
    void xGetTradeData(const std::string& l, std::int32_t t) override
    {
        calls.push_back("trade " + l + " " + std::to_string(t));
    }
    void xReSend(std::int32_t type, std::string_view r) override
    {
        calls.push_back("resend " + std::to_string(type) + " " + std::to_string(r.size()));
    }
    void xGetInfoMine(const std::string& l, std::int32_t a, std::int32_t b) override
    {
        calls.push_back("infomine " + l + " " + std::to_string(a) + " " + std::to_string(b));
    }
    void xGetNodeInfo() override { calls.push_back("nodeinfo"); }
};
