// hostsim --lean: a small known stream from a driver joined by the test is
// counted, nothing of it printed but a whole-market frame's size, and each
// snapshot record with a code and a volume stamped with its arrival, in order.
#include "hostlink/driver/CLinkWindowSystem.h"
#include "hostlink/wire/HostMessages.h"
#include "testsupport/WaitFor.h"
#include "tools/hostsim/tests/AttachedHostSim.h"
#include "tools/hostsim/tests/FieldBytes.h"

#include <QFile>
#include <QTemporaryDir>
#include <ctime>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using hostsim_test::AttachedHostSim;

namespace {

std::int64_t NowNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// A snapshot frame of market SH with the stocks' (code, volume); a volume
// below 0 leaves the record without V.
std::string SnapshotFrame(const std::vector<std::pair<std::int32_t, std::int32_t>>& stocks,
                          bool whole = false)
{
    std::string payload;
    SnapTag::Append(payload, 'M', M16(0x4853));
    if (whole)
        SnapTag::Append(payload, 'R', M16(1));
    for (const auto& [code, volume] : stocks) {
        SnapTag::Append(payload, 'F', M32(code));
        SnapTag::Append(payload, 'N', Pd(10.5));
        if (volume >= 0)
            SnapTag::Append(payload, 'V', M32(volume));
    }
    return HostFrame::Head(kHostFrameSnapshot, static_cast<std::int32_t>(stocks.size()), 1) + payload;
}

// Market SH's code table of `codes` (each stock its label L and name N).
std::string CodeTableFrame(const std::vector<std::string>& codes)
{
    std::string payload;
    SnapTag::Append(payload, 'M', M16(0x4853));
    for (const std::string& code : codes) {
        SnapTag::Append(payload, 'L', code);
        SnapTag::Append(payload, 'N', "name " + code);
    }
    return HostFrame::Head(kHostFrameRecords, kHostSubTypeCodeTable,
                           static_cast<std::int32_t>(codes.size())) +
           payload;
}

// A finance frame (sub-type 261, items of 256 bytes): for each of `codes` of
// market SH its identity item and its finance item (a date and 224 bytes),
// then `bare` identity items without one.
std::string FinanceFrame(const std::vector<std::int32_t>& codes, const std::vector<std::int32_t>& bare = {})
{
    constexpr std::size_t kItem = 256;
    std::string items;
    for (const std::int32_t code : codes) {
        HostFrame::AppendIdentityItem(items, 0x4853, code, kItem);
        std::string finance = M32(20240102);
        finance.resize(kItem, '\x01');
        items += finance;
    }
    for (const std::int32_t code : bare)
        HostFrame::AppendIdentityItem(items, 0x4853, code, kItem);
    return HostFrame::Head(kHostFrameRecords, 261, static_cast<std::int32_t>(items.size() / kItem)) + items;
}

// The close request to the host's window: it goes after what was posted before.
void CloseHost(AttachedHostSim& host)
{
    CLinkWindowSystem windows(
        host.Link(), [&host](int slot, std::string_view bytes) { return host.Link().Post(slot, bytes); });
    CMainWindowIterator hostWindows(static_cast<std::uint32_t>(host.Pid()));
    hostWindows.Run(windows);
    for (WindowHandle w = hostWindows.First(); w != 0; w = hostWindows.Next())
        windows.PostMessage(w, kHostCloseRequest);
}

} // namespace

TEST(HostSimLean, CountsAndStampsEachSnapshotRecord)
{
    QTemporaryDir dir;
    const QString stamps = dir.filePath("arrivals.txt");
    AttachedHostSim host({"--no-hostinfo", "--lean", stamps});
    ASSERT_TRUE(host.Join());
    const std::int64_t before = NowNs();
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600000, 1500}, {600002, -1}, {600001, 2500}})), 0);
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600003, -1}})), 0); // no volume: counted, not stamped
    std::string ticks = HostFrame::Head(kHostFrameRecords, 256, 2);   // the identity and one tick
    HostFrame::AppendIdentityItem(ticks, 0x4853, 600000, 196);
    std::string tick = M32(20240102) + M32(93000) + Pd(10.75) + M32(100);
    tick.resize(196, '\0');
    ticks += tick;
    ASSERT_NE(host.Link().Post(0, ticks), 0);
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{1, 700000}}, true)), 0);
    ASSERT_NE(host.Link().Post(0, std::string("\x05\x00\x00\x00", 4)), 0); // not a frame
    CloseHost(host);
    const std::string summary = host.WaitForLine("\"event\":\"lean\"");
    const std::int64_t after = NowNs();
    // Five messages (the close request makes six), four frames, seven records, three stamped:
    // 600002 and 600003 carry no volume.
    EXPECT_EQ(summary, R"({"event":"lean","messages":6,"frames":4,"errors":0,"records":7,"stamped":3})");
    // Nothing of the stream was printed but the whole-market frame's size.
    EXPECT_FALSE(host.WaitForLine(R"({"event":"whole_market","market":18515,"records":1})").empty());
    EXPECT_EQ(host.Output().find("\"kind\":302"), std::string::npos) << host.Output();

    QFile file(stamps);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::istringstream lines(file.readAll().toStdString());
    std::vector<std::pair<std::int64_t, std::int64_t>> keys;
    std::int64_t ns = 0, code = 0, volume = 0, previous = 0;
    while (lines >> ns >> code >> volume) {
        EXPECT_GE(ns, before);
        EXPECT_LE(ns, after);
        EXPECT_GE(ns, previous);
        previous = ns;
        keys.emplace_back(code, volume);
    }
    EXPECT_EQ(keys, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                        {600000, 1500}, {600001, 2500}, {1, 700000}}));
}

// --host-stall waits for the push: records before any whole market (the load)
// and the whole market itself arm nothing; the first record stamped after it
// does, and the host stands still at once, with the message that began the
// push (those behind it wait), once, and goes on.
TEST(HostSimLean, StallsOnceWhenThePushBegins)
{
    QTemporaryDir dir;
    AttachedHostSim host({"--no-hostinfo", "--lean", dir.filePath("arrivals.txt"), "--host-stall", "0.2"});
    ASSERT_TRUE(host.Join());
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600000, 100}})), 0); // before the load
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600000, 150}, {600001, 200}}, true)), 0);
    ASSERT_FALSE(host.WaitForLine("\"event\":\"whole_market\"").empty()) << host.Output();
    // The push: a stall armed by anything before it would have stalled after
    // at most the three records of the load.
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600001, 300}, {600002, -1}})), 0);
    for (const std::int32_t volume : {400, 410, 420})
        ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600001, volume}})), 0);
    const std::string stall = host.WaitForLine("\"event\":\"stall\"");
    ASSERT_FALSE(stall.empty()) << host.Output();
    const std::string head = R"({"event":"stall","ms":200,"stamped":)";
    ASSERT_EQ(stall.rfind(head, 0), 0u) << stall;
    // The load's one, the whole market's two, the first frame's (it brings
    // 600002, new to the market: told as the market's growth, no push yet)
    // and the second's, which began the push: the stall began there.
    EXPECT_EQ(std::stoi(stall.substr(head.size())), 5) << stall;
    EXPECT_FALSE(host.WaitForLine("\"event\":\"stall_end\"").empty()) << host.Output();
    ASSERT_NE(host.Link().Post(0, SnapshotFrame({{600001, 500}})), 0);
    CloseHost(host);
    EXPECT_EQ(host.WaitForLine("\"event\":\"lean\""),
              R"({"event":"lean","messages":8,"frames":7,"errors":0,"records":9,"stamped":8})");
    const std::string output = host.Output();
    EXPECT_EQ(output.find("\"event\":\"stall\""), output.rfind("\"event\":\"stall\"")) << output;
}

// Of a code table the host reads its market and stocks, of a finance frame the
// pairs of an identity item and the finance item after it; a finance frame
// whose items do not fill it is not whole.
TEST(HostSimLean, TellsACodeTablesStocksAndTheStocksWithFinance)
{
    QTemporaryDir dir;
    AttachedHostSim host({"--no-hostinfo", "--lean", dir.filePath("arrivals.txt")});
    ASSERT_TRUE(host.Join());
    ASSERT_NE(host.Link().Post(0, CodeTableFrame({"600000", "600001", "600002"})), 0);
    // 600002's identity item closes the frame without its finance.
    ASSERT_NE(host.Link().Post(0, FinanceFrame({600000, 600001}, {600002})), 0);
    ASSERT_NE(host.Link().Post(0, FinanceFrame({600001})), 0); // nothing new
    ASSERT_NE(host.Link().Post(0, FinanceFrame({600002})), 0);
    std::string cut = FinanceFrame({600003});
    cut.pop_back();
    ASSERT_NE(host.Link().Post(0, cut), 0);
    CloseHost(host);
    // Messages: four frames and the cut one (not whole), the close request;
    // records: the code table's stocks and the whole finance frames' items.
    EXPECT_EQ(host.WaitForLine("\"event\":\"lean\""),
              R"({"event":"lean","messages":6,"frames":5,"errors":1,"records":12,"stamped":0})");
    EXPECT_FALSE(host.WaitForLine(R"({"event":"code_table","market":18515,"stocks":3})").empty())
        << host.Output();
    const std::string output = host.Output();
    const std::string finance = R"({"event":"market_finance","market":18515,"stocks":)";
    EXPECT_NE(output.find(finance + "2}"), std::string::npos) << output;
    EXPECT_NE(output.find(finance + "3}"), std::string::npos) << output;
    EXPECT_EQ(output.find(finance + "4}"), std::string::npos) << output;
    EXPECT_EQ(output.find(finance, output.find(finance) + 1), output.find(finance + "3}")) << output;
}
