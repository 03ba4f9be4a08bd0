// What stands in front of the host link for a while (CForwardingHostSender, a
// burst of frames) passes every operation it does not change on to the sender
// behind it: the answers are that sender's, never the interface's defaults.
#include "hostlink/wire/CForwardingHostSender.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/IHostSender.h"

#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <span>
#include <string>
#include <vector>

namespace {

// Writes down each operation asked of it. Its answers differ from those the
// interface would give by default (TakesPiece is not !Congested, PeerTakes
// not TakesPiece), so that a default answering in its place shows.
class CAnsweringHost final : public IHostSender
{
public:
    // Records the bytes and the target of each message and answers with the size of the batch, so
    // a single message gives 1.
    int Send(std::span<HostMessage> messages) override
    {
        for (const HostMessage& message : messages)
            asked.push_back("Send " + std::string(message.Bytes()) + " " + std::to_string(message.target));
        return static_cast<int>(messages.size());
    }
    using IHostSender::Send;
    std::vector<HostPeer> Peers() const override
    {
        asked.emplace_back("Peers");
        // The three numbers differ, so fields that were mixed up on the way would fail the
        // comparison.
        return {HostPeer{2, 77, 88}};
    }
    bool Congested() const override
    {
        asked.emplace_back("Congested");
        return true;
    }
    bool TakesPiece() const override
    {
        asked.emplace_back("TakesPiece");
        // A default of !Congested would answer false here, since Congested is true, and would
        // leave "Congested" in the list in place of "TakesPiece".
        return true;
    }
    // The watcher is neither kept nor called, so it may be destroyed before this host.
    void WatchClear(ILinkClearWatcher& /*watcher*/) override { asked.emplace_back("WatchClear"); }
    void ForgetClear(ILinkClearWatcher& /*watcher*/) override { asked.emplace_back("ForgetClear"); }
    void MakingWhole(int slot, bool on) override
    {
        asked.push_back("MakingWhole " + std::to_string(slot) + (on ? " on" : " off"));
    }
    bool PeerTakes(int slot, std::int64_t bytes) const override
    {
        asked.push_back("PeerTakes " + std::to_string(slot) + " " + std::to_string(bytes));
        // A default that fell back on TakesPiece would answer true.
        return false;
    }
    void WatchPeer(ILinkClearWatcher& /*watcher*/, int slot, std::int64_t bytes) override
    {
        asked.push_back("WatchPeer " + std::to_string(slot) + " " + std::to_string(bytes));
    }

    // Mutable because the const operations are written down as well.
    mutable std::vector<std::string> asked;
};

class CNoWatcher final : public ILinkClearWatcher
{
public:
    void OnLinkClear() override {}
};

// One operation asked of the sender in front: what the host behind it is
// asked, and the answer that comes back ("" for none).
struct ForwardCase
{
    const char* name;
    // The call goes through the interface, so the same row serves whichever sender stands in
    // front.
    std::function<std::string(IHostSender&, ILinkClearWatcher&)> ask;
    // The exact line the host must write down, arguments included.
    std::string hostAsked;
    std::string answer;
};

std::string YesNo(bool yes)
{
    return yes ? "yes" : "no";
}

// One row for each forwarded operation, two for MakingWhole. An operation added to the interface
// needs a row here, or these tests do not notice that a sender in front fails to pass it on.
const std::vector<ForwardCase>& OperationsOtherThanSend()
{
    static const std::vector<ForwardCase> cases = {
        {"Peers",
         [](IHostSender& s, ILinkClearWatcher&) {
             const auto peers = s.Peers();
             // The size is tested first, so an empty list gives "other peers" and is not indexed.
             return peers.size() == 1 && peers[0] == HostPeer{2, 77, 88} ? std::string("host's peers")
                                                                         : std::string("other peers");
         },
         "Peers", "host's peers"},
        {"Congested", [](IHostSender& s, ILinkClearWatcher&) { return YesNo(s.Congested()); }, "Congested",
         "yes"},
        {"TakesPiece", [](IHostSender& s, ILinkClearWatcher&) { return YesNo(s.TakesPiece()); }, "TakesPiece",
         "yes"},
        {"WatchClear",
         [](IHostSender& s, ILinkClearWatcher& w) {
             s.WatchClear(w);
             return std::string();
         },
         "WatchClear", ""},
        {"ForgetClear",
         [](IHostSender& s, ILinkClearWatcher& w) {
             s.ForgetClear(w);
             return std::string();
         },
         "ForgetClear", ""},
        {"MakingWhole on",
         [](IHostSender& s, ILinkClearWatcher&) {
             s.MakingWhole(3, true);
             return std::string();
         },
         "MakingWhole 3 on", ""},
        {"MakingWhole off",
         [](IHostSender& s, ILinkClearWatcher&) {
             // The second row for the same slot shows that the flag itself is passed on, not a
             // fixed value.
             s.MakingWhole(3, false);
             return std::string();
         },
         "MakingWhole 3 off", ""},
        {"PeerTakes", [](IHostSender& s, ILinkClearWatcher&) { return YesNo(s.PeerTakes(2, 4096)); },
         "PeerTakes 2 4096", "no"},
        {"WatchPeer",
         [](IHostSender& s, ILinkClearWatcher& w) {
             // Slot and byte count differ widely, so swapped arguments would be written down as
             // "WatchPeer 4096 2".
             s.WatchPeer(w, 2, 4096);
             return std::string();
         },
         "WatchPeer 2 4096", ""},
    };
    return cases;
}

// Runs each case against the front and checks both ends: the answer given to the caller and the
// request seen by the host. The host must be the one that the front was built on.
void ExpectForwarded(IHostSender& front, CAnsweringHost& host, const std::vector<ForwardCase>& cases)
{
    CNoWatcher watcher;
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops what earlier cases, or the building of the front, left in the list.
        host.asked.clear();
        EXPECT_EQ(c.ask(front, watcher), c.answer);
        // The whole list is compared, so a call made twice, or an extra question to the host,
        // fails as surely as a missing one.
        EXPECT_EQ(host.asked, std::vector<std::string>{c.hostAsked});
    }
}

} // namespace

TEST(HostSenderForwarding, ABurstPassesEveryOperationButSendToItsHost)
{
    CAnsweringHost host;
    // The host is declared first and so outlives the burst that refers to it. Send is left out of
    // the cases because a burst does not simply pass it on.
    HostPayload::CFrameBurst burst(host);
    ExpectForwarded(burst, host, OperationsOtherThanSend());
}

TEST(HostSenderForwarding, AForwardingSenderPassesEveryOperationOn)
{
    CAnsweringHost host;
    CForwardingHostSender front(host);
    // A copy, so that the Send row added below does not reach the shared table that the burst test
    // uses.
    std::vector<ForwardCase> cases = OperationsOtherThanSend();
    cases.push_back({"Send",
                     [](IHostSender& s, ILinkClearWatcher&) {
                         // The single-message form ends in the host's span form: one message with
                         // target 4 is written down as "Send frame 4" and answered with 1.
                         return std::to_string(s.Send(HostMessage::Copy("frame", HostPost::Other(), 4)));
                     },
                     "Send frame 4", "1"});
    ExpectForwarded(front, host, cases);
}
