// The start gate with fakes for everything around it: the catalogue, the
// pages, the windows, the timers and the portal. Each test names the edge case
// it pins.
#include "app/CStartGate.h"

#include "app/TimerSet.h"
#include "foundation/net/ProxySettings.h"

#include <QStringDecoder>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The gate logs in GBK bytes while the expected strings in this source are UTF-8, so observed
// lines are converted before they are compared. Wrapping the decoder's result in QString forces
// the conversion, which QStringDecoder otherwise puts off.
std::string Utf8(const std::string& gbk)
{
    QStringDecoder decoder("GBK");
    return QString(decoder(QByteArray::fromStdString(gbk))).toStdString();
}

// Nothing here ever fires: a test plays the tick itself by calling the gate's OnTimer. An id is in
// running only between Start and Stop, whereas starts survives Stop, so a test can tell "armed
// once" from "armed again".
class CCountingTimers final : public ITimerSet
{
public:
    void Start(int id, int periodMs) override
    {
        running[id] = periodMs;
        ++starts[id];
    }
    void Stop(int id) override { running.erase(id); }
    bool IsActive(int id) const override { return running.count(id) != 0; }

    std::map<int, int> running;
    std::map<int, int> starts;
};

// Queries are answered from the public fields, which a test changes to move the world on. Nearly
// every command becomes one string in events, so a test can check both that something happened and
// in what order.
class CFakeGatePeers final : public IStartGatePeers
{
public:
    bool HasHostInfo() const override { return hostInfo; }
    // Reads 0 while there is no host information, so a gate that looked at the product too early
    // would see no real product.
    std::int32_t ProductId() const override { return hostInfo ? product : 0; }
    int ServiceListState() const override { return listState; }
    std::string ServiceListFault() const override { return listFault; }
    bool ServiceListUnreadable() const override { return listUnreadable; }
    // The map yields the ids in ascending order, a negative id before 0. The tests that let the
    // gate choose a group rely on this order.
    std::vector<int> GroupIds() const override
    {
        std::vector<int> ids;
        for (const auto& [id, facts] : groups)
            ids.push_back(id);
        return ids;
    }
    std::optional<GroupFacts> Group(int groupId) const override
    {
        // Uses find because operator[] would add the group and make an unknown id look like one in
        // the catalogue.
        auto found = groups.find(groupId);
        if (found == groups.end())
            return std::nullopt;
        return found->second;
    }
    void StartGroup(int groupId, int serverId) override
    {
        Event("start " + std::to_string(groupId) + " " + std::to_string(serverId));
        // The flag is kept so that the gate, asking Group later, sees which groups still run; that
        // decides whether a stop closes the cycle. Starting an id that is not in the map adds it.
        groups[groupId].started = true;
    }
    void StopGroup(int groupId) override
    {
        Event("stop " + std::to_string(groupId));
        groups[groupId].started = false;
    }
    std::string LngText(std::string_view section, std::string_view key) const override
    {
        // The trailing %s shows what the caller did with the text: a box that still ends in %s was
        // shown unformatted, while a log line with the reason in its place went through
        // formatting.
        return std::string(section) + "/" + std::string(key) + ":%s";
    }
    CodePage LngPage() const override { return CodePage::Gbk; }
    void ShowLog(const std::string& text) override { Event("log " + text); }
    void ShowNotice(const std::string& text, int kind, int param, int stayMs) override
    {
        Event("notice " + text + " " + std::to_string(kind) + " " + std::to_string(param) + " " +
              std::to_string(stayMs));
    }
    void ShowMessage(const CodedText& text) override { Event("box " + text.bytes); }
    void ResetStartManager() override { Event("reset start manager"); }
    void HideAndSaveMessageWindow() override { Event("message window saved"); }
    void SaveSettingsAndCloseStore() override { Event("settings saved, store closed"); }
    void HideMessageWindow() override { Event("message window hidden"); }
    void OpenSuspendWindow() override { Event("suspend window opened"); }
    void CloseSuspendWindow() override { Event("suspend window closed"); }
    void SelectStatusTabAfterSignIn() override { Event("status tab"); }
    void ShowSigningIn() override { Event("signing in"); }
    void ShowSignedIn(int result) override { Event("signed in " + std::to_string(result)); }
    void ShowSignedOut() override { Event("signed out"); }
    bool ReadSignInBoxes(std::string& user, std::string& password) override
    {
        user = "alice";
        password = "secret";
        return true;
    }
    ProxySettings Proxy() const override { return {}; }

    void Event(const std::string& text) { events.push_back(text); }
    std::vector<std::string> Starts() const
    {
        std::vector<std::string> starts;
        for (const auto& e : events)
            if (e.rfind("start ", 0) == 0)
                starts.push_back(e);
        return starts;
    }
    // Compares whole events, so a box with extra text before or after the expected one does not
    // match.
    bool Has(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }

    bool hostInfo = true;
    std::int32_t product = 1;
    // The tests use 1 for a list still awaited and 2 for a finished one; a finished list may still
    // hold no groups.
    int listState = 0;
    std::string listFault;
    bool listUnreadable = false;
    std::map<int, GroupFacts> groups;
    std::vector<std::string> events;
};

// Stands for a portal that answers later: Start only records the request, and the test delivers
// the answer through sink when it chooses. With startable false the request itself fails and no
// answer follows.
class CFakePortal final : public IPortalSignIn
{
public:
    bool Start(const std::string& userName, const std::string& pass, const ProxySettings&,
               IPortalSignInSink& answer) override
    {
        ++starts;
        user = userName;
        password = pass;
        // Only the address is kept, so the sink's owner must outlive any answer a test sends
        // through it.
        sink = &answer;
        return startable;
    }

    bool startable = true;
    int starts = 0;
    std::string user;
    std::string password;
    IPortalSignInSink* sink = nullptr;
};

class CStartGateFixture : public testing::Test
{
protected:
    CStartGateFixture()
    {
        // Set in the constructor's body, when logLines already exists. The observer's first
        // argument is ignored; only the text is recorded.
        gate.SetLogObserver(
            [this](std::string_view, const std::string& text) { logLines.push_back(Utf8(text)); });
    }
    bool Logged(const std::string& utf8) const
    {
        return std::find(logLines.begin(), logLines.end(), utf8) != logLines.end();
    }
    // A catalogue with startable groups 3 and 5 and the Selected group 8.
    void ListArrives()
    {
        // The three values are whether the group is Selected, whether it is started, and how many
        // candidate servers it has. Writing whole entries also clears any earlier started flag.
        peers.groups[3] = {false, false, 1};
        peers.groups[5] = {false, false, 2};
        peers.groups[8] = {true, false, 1};
        peers.listState = 2;
    }

    // The order of these members matters: the gate takes references to the peers and timers and a
    // pointer to the portal, so they are built before it and destroyed after it.
    CFakeGatePeers peers;
    CCountingTimers timers;
    CFakePortal portal;
    CStartGate gate{peers, timers, &portal};
    std::vector<std::string> logLines;
};

} // namespace

TEST_F(CStartGateFixture, StartsParkedBeforeTheListStartInOrderWithEverySelectedGroup)
{
    peers.listState = 1;
    // Group 5 is asked for before group 3 on purpose: the replay below must follow the group ids
    // and not the order of the calls.
    gate.StartServiceType(5, 0);
    gate.StartServiceType(3, 7);
    EXPECT_TRUE(peers.Starts().empty());
    EXPECT_EQ(timers.starts[CStartGate::kWaitListTimer], 1) << "timer 2 is armed once";
    EXPECT_EQ(timers.running[CStartGate::kWaitListTimer], 200);
    EXPECT_EQ(gate.WaitListState(), CStartGate::kArmed);
    EXPECT_TRUE(gate.IsStarted());

    // Not yet there: the timer keeps running.
    EXPECT_TRUE(gate.OnTimer(CStartGate::kWaitListTimer));
    EXPECT_TRUE(timers.IsActive(CStartGate::kWaitListTimer));

    ListArrives();
    EXPECT_TRUE(gate.OnTimer(CStartGate::kWaitListTimer));
    EXPECT_FALSE(timers.IsActive(CStartGate::kWaitListTimer));
    EXPECT_EQ(gate.WaitListState(), CStartGate::kSeen);
    // Parked starts are keyed by group, so 3 comes before 5, each with its own server. Group 8 was
    // never asked for; it joins because it is Selected when the awaited list arrives, with server
    // 0.
    EXPECT_EQ(peers.Starts(), (std::vector<std::string>{"start 3 7", "start 5 0", "start 8 0"}));
    EXPECT_TRUE(gate.WaitStart().empty());
    EXPECT_TRUE(Logged("服务列表收到了"));
}

TEST_F(CStartGateFixture, TheSameGroupParkedTwiceKeepsTheLaterServer)
{
    peers.listState = 1;
    gate.StartServiceType(4, 1);
    gate.StartServiceType(4, 9);
    // One entry per group: the second call overwrites server 1 with 9, so a replay would start
    // group 4 once.
    EXPECT_EQ(gate.WaitStart(), (std::map<int, int>{{4, 9}}));
}

TEST_F(CStartGateFixture, AProductWithoutWebSignInPassesTheWebGateWithinTheCall)
{
    ListArrives();
    gate.StartServiceType(3, 0);
    EXPECT_EQ(peers.Starts(), std::vector<std::string>{"start 3 0"});
    // Product 1 needs no web sign-in, so the portal is never asked although the gate has one.
    EXPECT_EQ(portal.starts, 0);
    EXPECT_EQ(gate.AuthState(), CStartGate::kAuthPassed);
    EXPECT_TRUE(Logged("不需要Web认证"));
    EXPECT_TRUE(Logged("启动组3"));
    // The cycle opened once: the start manager reset, the page shows signing in.
    EXPECT_EQ(peers.events.front(), "reset start manager");
    EXPECT_TRUE(peers.Has("signing in"));
}

// Every group's start passes the same gates: each "passed" line once per
// cycle, the group's own line every time.
TEST_F(CStartGateFixture, EachGateIsLoggedPassedOncePerCycle)
{
    ListArrives();
    gate.StartServiceType(3, 0);
    gate.StartServiceType(5, 0);
    gate.StartServiceType(8, 0);
    // Group 3's line appears twice because its first call is parked at the web gate and then
    // replayed once that gate opens. Groups 5 and 8 find all gates passed and log only their own
    // line.
    EXPECT_EQ(logLines,
              (std::vector<std::string>{"启动组3", "鹪鹩信息已取到", "还没有通过Web认证，加入等待队列",
                                        "开始Web认证", "不需要Web认证", "启动组3", "已通过Web认证",
                                        "已取到服务列表", "启动组5", "启动组8"}));
    // A new cycle says them again.
    for (int id : {3, 5, 8})
        peers.groups[id].started = false;
    gate.StopServiceType(3);
    EXPECT_FALSE(gate.IsStarted());
    logLines.clear();
    gate.StartServiceType(5, 0);
    EXPECT_TRUE(Logged("鹪鹩信息已取到"));
    EXPECT_TRUE(Logged("已取到服务列表"));
}

TEST_F(CStartGateFixture, WebSignInProductsWaitForThePortal)
{
    for (std::int32_t product : {2, 131, 132, 133, 160}) {
        SCOPED_TRACE(product);
        // Every product gets its own fakes and gate, since a gate that has passed the web sign-in
        // for one product would not ask the portal for the next.
        CFakeGatePeers p;
        p.product = product;
        p.groups[3] = {false, false, 1};
        p.listState = 2;
        CCountingTimers t;
        CFakePortal portalOfCase;
        CStartGate g(p, t, &portalOfCase);
        g.StartServiceType(3, 0);
        EXPECT_TRUE(p.Starts().empty());
        EXPECT_EQ(g.AuthState(), CStartGate::kAuthRunning);
        ASSERT_EQ(portalOfCase.starts, 1);
        EXPECT_EQ(portalOfCase.user, "alice");
        g.StartServiceType(3, 0); // under way: asked once
        EXPECT_EQ(portalOfCase.starts, 1);
        // Result 1 is a pass. Group 3 was asked for twice but starts once, as both calls share one
        // parked entry.
        portalOfCase.sink->AuthFinished(1, {});
        EXPECT_EQ(p.Starts(), std::vector<std::string>{"start 3 0"});
        EXPECT_EQ(g.AuthState(), CStartGate::kAuthPassed);
    }
}

TEST_F(CStartGateFixture, APortalThatCannotBeAskedDoesNotHoldTheStartBack)
{
    peers.product = 133;
    ListArrives();
    portal.startable = false;
    gate.StartServiceType(3, 0);
    // The portal reports that it could not take the request, so no answer would ever release the
    // parked start; the gate goes on as if the sign-in had passed.
    EXPECT_EQ(peers.Starts(), std::vector<std::string>{"start 3 0"});
    EXPECT_TRUE(Logged("pHttp->Download失败"));

    // Without any portal (not installed yet) the same.
    CFakeGatePeers p;
    p.product = 133;
    p.groups[3] = {false, false, 1};
    p.listState = 2;
    CCountingTimers t;
    // A null portal is a valid argument: product 133 needs a web sign-in, yet its start still goes
    // through.
    CStartGate withoutPortal(p, t, nullptr);
    withoutPortal.StartServiceType(3, 0);
    EXPECT_EQ(p.Starts(), std::vector<std::string>{"start 3 0"});
}

TEST_F(CStartGateFixture, GroupZeroWithoutAStartableGroupShowsNoServiceAndClosesTheCycle)
{
    struct Case
    {
        std::int32_t product;
        const char* box;
    };
    for (const Case& c :
         {Case{1, "box TICKPUMPDlg/MsgNoService:%s"}, Case{61, "box TICKPUMPDlg/MsgNoServiceForTW:%s"}}) {
        SCOPED_TRACE(c.product);
        CFakeGatePeers p;
        p.product = c.product;
        // The three groups cover each reason for being passed over: -1 has three candidates but is
        // the system group, 0 is the id that asks for a choice, and 4 has no candidate.
        p.groups[-1] = {true, false, 3}; // the system group is never chosen
        p.groups[0] = {false, false, 2};
        p.groups[4] = {true, false, 0}; // no candidate server
        p.listState = 2;
        CCountingTimers t;
        CStartGate g(p, t, nullptr);
        // Group 0 asks the gate to choose a group. With none to choose, it shows a box whose text
        // depends on the product, and ends the cycle.
        g.StartServiceType(0, 0);
        EXPECT_TRUE(p.Starts().empty());
        EXPECT_TRUE(p.Has(c.box));
        EXPECT_FALSE(g.IsStarted());
        EXPECT_TRUE(p.Has("signed out"));
    }
}

TEST_F(CStartGateFixture, GroupZeroTakesTheFirstGroupWithCandidates)
{
    peers.groups[-1] = {false, false, 1};
    peers.groups[2] = {false, false, 0};
    peers.groups[6] = {false, false, 1};
    peers.groups[9] = {false, false, 4};
    peers.listState = 2;
    gate.StartServiceType(0, -1);
    // Group -1 is skipped despite its candidate and group 2 for having none, so 6 wins over 9 by
    // its lower id, not by its number of candidates. The server -1 is passed on unchanged.
    EXPECT_EQ(peers.Starts(), std::vector<std::string>{"start 6 -1"});
}

TEST_F(CStartGateFixture, AFinishedListWithoutGroupsShowsNoServer)
{
    // State 2 with an empty group map: the list has arrived and holds nothing, so waiting longer
    // would not help.
    peers.listState = 2;
    gate.StartServiceType(3, 0);
    EXPECT_TRUE(peers.Has("box TICKPUMPDlg/MsgNoServer:%s"));
    EXPECT_FALSE(gate.IsStarted());
    EXPECT_TRUE(Logged("组为空，停止"));
}

// Mended: a broken list file was blamed on the network alone, and then named
// after the network advice; the box names the file and where it is broken
// first.
TEST_F(CStartGateFixture, NoServerNamesTheBrokenListFileFirst)
{
    peers.listState = 2;
    peers.listFault = "service.xml line 3";
    gate.StartServiceType(3, 0);
    // The fault comes first, then a line break, then the usual network advice.
    EXPECT_TRUE(peers.Has("box service.xml line 3\r\nTICKPUMPDlg/MsgNoServer:%s"));
}

// Mended: a list file that this user may not read was blamed on the
// network; the box names the file and why, and nothing else.
TEST_F(CStartGateFixture, NoServerNamesTheListFileThatCannotBeReadAlone)
{
    peers.listState = 2;
    peers.listFault = "service.xml: no right to read it";
    peers.listUnreadable = true;
    gate.StartServiceType(3, 0);
    // Has compares whole events, so this match alone means the box carries the fault and no
    // advice.
    EXPECT_TRUE(peers.Has("box service.xml: no right to read it"));
    EXPECT_FALSE(peers.Has("box TICKPUMPDlg/MsgNoServer:%s\r\nservice.xml: no right to read it"));
}

TEST_F(CStartGateFixture, AnUnknownGroupPassesTheGatesAndLeavesTheCycleOpen)
{
    ListArrives();
    gate.StartServiceType(42, 0);
    EXPECT_TRUE(peers.Starts().empty());
    // Group 42 passes every gate but is not in the catalogue, so nothing starts. The catalogue
    // does hold groups, so this is not the "no server" case that ends the cycle.
    EXPECT_TRUE(gate.IsStarted());
}

TEST_F(CStartGateFixture, ARefusedWebSignInLeavesNothingParkedAndAsksAgainNextTime)
{
    peers.product = 133;
    ListArrives();
    gate.StartServiceType(3, 0);
    gate.StartServiceType(5, 0);
    ASSERT_EQ(portal.starts, 1);
    // Result 0 is a refusal. It drops both parked groups, not just the one whose start asked the
    // portal.
    portal.sink->AuthFinished(0, "bad user");
    EXPECT_FALSE(gate.IsStarted());
    EXPECT_TRUE(gate.WaitStart().empty());
    EXPECT_TRUE(peers.Starts().empty());
    EXPECT_TRUE(peers.Has("signed out"));
    EXPECT_TRUE(peers.Has("log FreeUserAuthHttp/FailedSignIn:bad user"));
    // The same reason goes to three places: formatted into the page's log text, as it stands in a
    // notice kept for 10000 ms, and in the gate's own log.
    EXPECT_TRUE(peers.Has("notice bad user 1 0 10000"));
    EXPECT_TRUE(Logged("web认证失败。bad user"));

    gate.StartServiceType(3, 0);
    EXPECT_EQ(portal.starts, 2) << "every cycle asks the portal again";
}

TEST_F(CStartGateFixture, StoppingAGroupThatDoesNotExistStillClosesTheCycle)
{
    ListArrives();
    gate.StartServiceType(3, 0);
    ASSERT_TRUE(gate.IsStarted());
    // The flag is cleared behind the gate's back, so no group runs while the cycle is still open.
    // The stop of an unknown group must still notice this.
    peers.groups[3].started = false;
    gate.StopServiceType(77);
    EXPECT_FALSE(gate.IsStarted());

    // While another group runs, the cycle stays.
    gate.StartServiceType(3, 0);
    gate.StartServiceType(5, 0);
    gate.StopServiceType(3);
    // Group 5 still runs, so stopping 3 does not end the cycle; only the last stop does.
    EXPECT_TRUE(gate.IsStarted());
    gate.StopServiceType(5);
    EXPECT_FALSE(gate.IsStarted());
}

TEST_F(CStartGateFixture, SignedInIsHonouredOncePerCycle)
{
    struct Case
    {
        std::int32_t product;
        bool statusTab;
        bool suspendWindow;
    };
    // The three products separate the two choices: 10001 gets no status tab, and of these only 133
    // gets the suspend window. The null portal lets 133 start without a web sign-in.
    for (const Case& c : {Case{1, true, false}, Case{10001, false, false}, Case{133, true, true}}) {
        SCOPED_TRACE(c.product);
        CFakeGatePeers p;
        p.product = c.product;
        p.groups[3] = {false, false, 1};
        p.listState = 2;
        CCountingTimers t;
        CStartGate g(p, t, nullptr);
        g.OnSignedIn(1);
        EXPECT_FALSE(g.IsSignedIn()) << "no cycle: nothing";
        g.StartServiceType(3, 0);
        // The first grant, with result 2, is honoured; the following 1 in the same cycle is
        // ignored, so "signed in 1" never shows.
        g.OnSignedIn(2);
        g.OnSignedIn(1);
        EXPECT_TRUE(g.IsSignedIn());
        EXPECT_EQ(std::count(p.events.begin(), p.events.end(), "signed in 2"), 1);
        EXPECT_FALSE(p.Has("signed in 1"));
        EXPECT_EQ(p.Has("status tab"), c.statusTab);
        EXPECT_EQ(std::count(p.events.begin(), p.events.end(), "suspend window opened"),
                  c.suspendWindow ? 1 : 0);

        // The last group stops while signed in: everything is saved and closed.
        p.events.clear();
        g.StopServiceType(3);
        // The whole sequence is compared because order counts: the message window is saved before
        // the store closes. The suspend window is told to close for every product, even one that
        // never opened it.
        EXPECT_EQ(p.events, (std::vector<std::string>{"stop 3", "reset start manager", "message window saved",
                                                      "settings saved, store closed", "suspend window closed",
                                                      "message window hidden", "signed out"}));
    }
}

// A refused sign-in leaves the page showing the refusal: no status tab, no
// reopened store or user record, no hiding, nothing saved when the cycle ends.
TEST_F(CStartGateFixture, ARefusedSignInIsNoSignIn)
{
    ListArrives();
    gate.StartServiceType(3, 0);
    peers.events.clear();
    gate.OnSignedIn(0);
    EXPECT_FALSE(gate.IsSignedIn());
    // Events were cleared after the start, so an empty list means that the refusal caused no call
    // that the fake records.
    EXPECT_TRUE(peers.events.empty());
    gate.StopServiceType(3);
    EXPECT_FALSE(peers.Has("message window saved"));
    EXPECT_FALSE(peers.Has("settings saved, store closed"));

    // A later grant in a new cycle is honoured.
    gate.StartServiceType(3, 0);
    gate.OnSignedIn(1);
    EXPECT_TRUE(gate.IsSignedIn());
    EXPECT_TRUE(peers.Has("signed in 1"));
}

TEST_F(CStartGateFixture, ACycleEndedWithoutSignInSavesNothing)
{
    ListArrives();
    gate.StartServiceType(3, 0);
    peers.events.clear();
    gate.StopServiceType(3);
    EXPECT_FALSE(peers.Has("message window saved"));
    EXPECT_FALSE(peers.Has("settings saved, store closed"));
    // Hiding the message window belongs to every end of a cycle; only the saving depends on a
    // sign-in.
    EXPECT_TRUE(peers.Has("message window hidden"));
}

TEST_F(CStartGateFixture, ArrivalsAfterTheCycleClosedAreOnlyLogged)
{
    // No start was made, so no cycle is open. Each arrival is logged with the remark that the
    // system has stopped, and nothing reaches the peers.
    gate.WrenInfoGetted();
    gate.ServiceListGetted();
    gate.AuthFinished(1, {});
    EXPECT_TRUE(Logged("鹪鹩信息收到了，但系统停止了"));
    EXPECT_TRUE(Logged("服务列表收到了，但系统停止了"));
    EXPECT_TRUE(Logged("web认证通过了，但系统停止了"));
    EXPECT_TRUE(peers.events.empty());
}

TEST_F(CStartGateFixture, AStartWaitsForTheHostInformation)
{
    peers.hostInfo = false;
    ListArrives();
    gate.StartServiceType(5, 2);
    gate.StartServiceType(3, 0);
    EXPECT_EQ(timers.starts[CStartGate::kWaitInfoTimer], 1);
    EXPECT_EQ(gate.WaitInfoState(), CStartGate::kArmed);
    EXPECT_TRUE(Logged("还没有鹪鹩信息，加入等待队列"));
    // A tick without the information starts nothing; both groups stay parked for the next one.
    gate.OnTimer(CStartGate::kWaitInfoTimer);
    EXPECT_TRUE(peers.Starts().empty());

    peers.hostInfo = true;
    gate.OnTimer(CStartGate::kWaitInfoTimer);
    EXPECT_FALSE(timers.IsActive(CStartGate::kWaitInfoTimer));
    EXPECT_EQ(gate.WaitInfoState(), CStartGate::kSeen);
    // Ordered by group, each with its own server. Selected group 8 is missing here: the list was
    // already present, so this replay brings only what was parked.
    EXPECT_EQ(peers.Starts(), (std::vector<std::string>{"start 3 0", "start 5 2"}));
}

// Mended: a sign-out while the list was awaited left the list's wait armed,
// so the next cycle's park armed no timer and its start never ran.
TEST_F(CStartGateFixture, AllStoppedResetsBothWaits)
{
    peers.listState = 1;
    peers.hostInfo = false;
    gate.StartServiceType(3, 0);
    peers.hostInfo = true;
    // The start leaves the information wait and is parked again at the next gate, so that both
    // waits have been used before the sign-out.
    gate.OnTimer(CStartGate::kWaitInfoTimer); // replays; parks for the list
    ASSERT_EQ(gate.WaitListState(), CStartGate::kArmed);
    gate.OnAllStopped(); // the user signs out
    EXPECT_EQ(gate.WaitInfoState(), CStartGate::kNotArmed);
    EXPECT_EQ(gate.WaitListState(), CStartGate::kNotArmed);
    EXPECT_FALSE(timers.IsActive(CStartGate::kWaitListTimer));

    gate.StartServiceType(3, 0); // signs in again
    // A park arms the timer only when its wait is not armed yet, so a wait left armed by the last
    // cycle would leave this start parked for good.
    EXPECT_TRUE(timers.IsActive(CStartGate::kWaitListTimer));
    ListArrives();
    gate.OnTimer(CStartGate::kWaitListTimer);
    EXPECT_EQ(peers.Starts(), (std::vector<std::string>{"start 3 0", "start 8 0"}));
}

// Mended: pages built again while a cycle ran cleared the started flag, so
// host command 107 reported 0 while groups ran.
TEST_F(CStartGateFixture, NewPagesKeepARunningCycle)
{
    ListArrives();
    gate.StartServiceType(3, 0);
    gate.OnSignedIn(1);
    // Called in the middle of a cycle, this must leave the started, signed-in and web sign-in
    // states alone.
    gate.ResetForNewPages();
    EXPECT_TRUE(gate.IsStarted());
    EXPECT_TRUE(gate.IsSignedIn());
    EXPECT_EQ(gate.AuthState(), CStartGate::kAuthPassed);

    gate.StopServiceType(3);
    // With the cycle over, the same call leads to a clean state, so the next start passes the web
    // gate afresh.
    gate.ResetForNewPages();
    EXPECT_FALSE(gate.IsStarted());
    EXPECT_EQ(gate.AuthState(), CStartGate::kAuthNotDone);
    EXPECT_EQ(gate.WaitListState(), CStartGate::kNotArmed);
}

TEST(CStartGate, ProductTables)
{
    for (std::int32_t product : {2, 131, 132, 133, 160})
        EXPECT_TRUE(CStartGate::NeedsWebSignIn(product)) << product;
    // 130 and 134 lie just outside the run 131 to 133, which catches a range that is off by one; 0
    // is what the fake reports without host information.
    for (std::int32_t product : {0, 1, 61, 66, 130, 134, 10001})
        EXPECT_FALSE(CStartGate::NeedsWebSignIn(product)) << product;
    EXPECT_TRUE(CStartGate::OpensSuspendWindow(133));
    // 131 needs the web sign-in but opens no suspend window, so one table cannot stand in for the
    // other.
    EXPECT_FALSE(CStartGate::OpensSuspendWindow(131));
}
