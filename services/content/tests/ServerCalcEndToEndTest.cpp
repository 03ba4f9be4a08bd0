// The server-computed content service against quotesim (`--content SEED`)
// over a real session on 127.0.0.1: the rights are handed over as the start
// manager hands them, the host's requests come as the router passes them, and
// every frame is compared with the simulator's model of the same seed.
#include "services/content/CServerCalcService.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/SimProcess.h"
#include "tools/hostsim/HostFrameDecoder.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/SimPackets.h"

#include <filesystem>
#include <fstream>

using namespace content_test;
namespace fs = std::filesystem;

namespace {

// The seed goes both to the simulator's command line and to MakeModel, so the expected bytes are
// computed here and never copied from the wire.
constexpr std::uint32_t kCalcSeed = 11;
constexpr int kReconnectMs = 30000; // a reconnect waits for the type's one-second timer

std::string Join(const std::vector<std::string>& records)
{
    std::string bytes;
    for (const auto& r : records)
        bytes += r;
    return bytes;
}

// The host's reading of the frames of a sub-type (the host simulator's decoders).
std::vector<DecodedFrame> CalcFrames(const CRecordingHostSender& host, std::int32_t subType)
{
    // Messages the decoder cannot read are skipped, so a caller's at(0) throws if no frame of the
    // sub-type decoded.
    std::vector<DecodedFrame> found;
    for (const auto& [message, target] : host.messages)
        if (auto frame = DecodeHostFrame(message); frame && frame->subType == subType)
            found.push_back(*frame);
    return found;
}

// Gives the undecoded payloads in order of arrival: index 0 is the first frame of the sub-type
// since the rig started, back() the latest one.
std::vector<Frame> Of(const CRecordingHostSender& host, std::int32_t subType)
{
    std::vector<Frame> found;
    for (const auto& frame : Frames(host))
        if (frame.subType == subType)
            found.push_back(frame);
    return found;
}

// The one-minute records as the host gets them: times 28800 lower.
std::string Shifted(const std::vector<std::string>& records)
{
    std::string bytes;
    for (const auto& r : records) {
        // The time is the first four bytes of a record; it is read, lowered and written again, and
        // the rest is copied from offset 4. A time of 28860 becomes 60.
        ByteReader reader(r);
        bytes += ByteWriter().I32(reader.I32() - 28800).Take() + r.substr(4);
    }
    return bytes;
}

// Builds the path under which a code and kind are requested, to match the simulator's log and to
// name the node in a push command. The kind is the last element and has to fit in 16 bits.
std::string PathOf(const std::string& code, std::int32_t kind)
{
    NodePath path{2064, 1, 5};
    SimContent::AppendPackedText(path, code);
    path.push_back(static_cast<std::uint16_t>(kind));
    return PathText(path);
}

// Counts the requests that reached the simulator. The path is compared as text, so it has to be
// written exactly as PathText writes it.
int Received(const SimProcess& sim, int command, const std::string& path)
{
    int count = 0;
    for (const auto& line : sim.Log())
        if (line["dir"] == "recv" && line["cmd"] == command && line["path"].toString().toStdString() == path)
            ++count;
    return count;
}

// Returns a reference into the model, which must outlive it. An unknown code or kind throws, which
// fails the test instead of comparing against empty data.
const SimContent::CalcSeries& Series(const SimContent::CalcModel& model, const std::string& code,
                                     std::int32_t kind)
{
    for (const auto& s : model.series)
        if (s.code == code && s.kind == kind)
            return s;
    throw std::runtime_error("no series");
}

// Being connected is not enough, since a connection exists before its sign-in is done; the
// reconnect test waits for both to go and come back.
bool CalcSignedIn(CServiceHarness& s)
{
    auto& server = s.h.Server(CServiceHarness::kServerId);
    return server.IsConnected() && server.m_bSignedIn == 1;
}

// Appends each shown list to a vector that the rig owns, so the lists do not depend on the window
// object's lifetime and the vector's size counts the calls.
class CShownBulletins final : public IBulletinWindow
{
public:
    explicit CShownBulletins(std::vector<std::vector<BulletinRecord>>& shown) : m_shown(shown) {}
    void ShowBulletins(const std::vector<BulletinRecord>& bulletins) override
    {
        m_shown.push_back(bulletins);
    }

private:
    std::vector<std::vector<BulletinRecord>>& m_shown;
};

// Runs one simulator process, the model of the same seed and a started service connected to it.
// The simulator is declared before the harness because the harness is built from its port.
struct CalcEndToEndRig
{
    SimProcess sim;
    SimContent::Model model;
    CServiceHarness s;
    CTempFolder hostDir;
    std::vector<std::vector<BulletinRecord>> shown;
    CServerCalcService* service = nullptr;

    // The word "hostile" in the extra arguments also switches the model, so process and model stay
    // alike. A constructor cannot use ASSERT, so a failed connection is only recorded here and the
    // test body goes on.
    explicit CalcEndToEndRig(QStringList extra = {})
        : sim(QStringList{"--content", QString::number(kCalcSeed)} + extra),
          model(SimContent::MakeModel(kCalcSeed, {extra.contains("hostile"), false})), s(sim.Port())
    {
        ContentDeps deps;
        deps.hostDir = hostDir.Path();
        // The lambda captures this, so a rig must stay where it was built and not be copied or
        // moved.
        deps.makeBulletinWindow = [this] { return std::make_unique<CShownBulletins>(shown); };
        service = &s.Add<CServerCalcService>(2064, deps);
        EXPECT_TRUE(s.Connect(kSessionWaitMs));
        service->Start();
    }
    // The count is the total since the rig started, not the number of new frames: to wait for a
    // second frame, pass 2.
    bool Wait(std::int32_t subType, std::size_t count)
    {
        return WaitFor([&] { return Of(s.h.host, subType).size() >= count; }, kSessionWaitMs);
    }
};

} // namespace

TEST(ServerCalcEndToEnd, TheRightsBringTheSimulatorsContent)
{
    CalcEndToEndRig rig;
    ASSERT_NE(rig.sim.Port(), 0);
    const auto& calc = rig.model.calc;
    fs::create_directory(fs::path(rig.hostDir.Path()) / "StkBlock");
    for (std::int32_t right : {1, 2, 3, 998, 999, 1000, 1001, 2015, 7})
        rig.service->ProcessHostRequest(1, right);
    // The frames may come in any order. Each wait has to succeed before the [0] and back() reads
    // below, which would otherwise index an empty list.
    for (std::int32_t subType : {545, 546, 544, 548, 524, 563, 564, 565, 566, 567, 568, 569, 553})
        ASSERT_TRUE(rig.Wait(subType, 1)) << subType;
    auto& host = rig.s.h.host;

    // Several 545 frames may have arrived, so the latest is compared rather than the first.
    EXPECT_EQ(Of(host, 545).back().payload, Join(calc.picks)) << "the current form wins";
    EXPECT_EQ(Of(host, 545).back().count, static_cast<std::int32_t>(calc.picks.size()));
    EXPECT_EQ(Of(host, 546)[0].payload, Join(calc.indicators));
    EXPECT_EQ(Of(host, 544)[0].payload, calc.commentary) << "with its final zero";
    std::string items;
    // The host gets each support record without its first four bytes, while the frame's count is
    // still the number of records.
    for (const auto& r : calc.support)
        items += r.substr(4);
    EXPECT_EQ(Of(host, 548)[0].payload, items);
    EXPECT_EQ(Of(host, 548)[0].count, static_cast<std::int32_t>(calc.support.size()));
    EXPECT_EQ(Of(host, 524)[0].count, 1);
    // Sub-types 563 to 566 carry partners 0 to 3, one text each, and their count is the length in
    // bytes, not a number of records.
    for (int n = 0; n < 4; ++n) {
        const auto frame = Of(host, 563 + n)[0];
        EXPECT_EQ(frame.payload, calc.partners[static_cast<std::size_t>(n)]) << n;
        EXPECT_EQ(frame.count, static_cast<std::int32_t>(calc.partners[static_cast<std::size_t>(n)].size()));
    }
    EXPECT_EQ(Of(host, 567)[0].payload, Join(calc.blockIndex));
    EXPECT_EQ(Of(host, 567)[0].count, 2);
    // Binary mode keeps the bytes as they are on disk; text mode could translate line ends on
    // Windows and spoil the comparison.
    std::ifstream zip(fs::path(rig.hostDir.Path()) / "StkBlock" / "block.zip", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(zip), {}), calc.zip);
    EXPECT_EQ(Of(host, 568)[0].size, 72u);
    for (const auto& [message, target] : host.messages)
        if (auto frame = ParseHostFrame(message); frame && frame->subType == 569) {
            EXPECT_EQ(message.size(), 76u);
            // The right is the last field of the message: offset 72 plus four bytes gives the 76
            // checked above.
            EXPECT_EQ(Int32At(message, 72), 2015);
        }
    EXPECT_EQ(Of(host, 553)[0].payload, calc.byRight.at(7));
    // As the host reads them.
    for (std::int32_t subType : {545, 546, 544, 548, 563, 564, 565, 566, 567, 568, 569, 553})
        EXPECT_EQ(CalcFrames(host, subType).at(0).error, "") << subType;
    const auto index = CalcFrames(host, 567).at(0);
    ASSERT_EQ(index.records.size(), 2u);
    EXPECT_EQ(index.records[1].Text("lead"), "688981");
    // Reads the first four bytes of the model's record directly, so the decoder's "first" field is
    // checked against the raw data.
    ByteReader pick(calc.picks[0]);
    EXPECT_EQ(CalcFrames(host, 545).back().records.at(0).Int("first"), pick.I32());
    EXPECT_EQ(CalcFrames(host, 569).at(0).records.at(0).Int("right"), 2015);

    // Exactly one list must have been shown; the assertion also guards the shown[0] read below.
    ASSERT_EQ(rig.shown.size(), 1u);
    std::vector<BulletinRecord> expected;
    for (const auto& b : calc.bulletins.at(0))
        expected.push_back({b.title, b.start, b.end, b.text});
    EXPECT_EQ(rig.shown[0], expected);

    // The test makes no new request here: the second 544 frame has to come from the push alone.
    rig.sim.Control("push 2064,1,3");
    ASSERT_TRUE(rig.Wait(544, 2));
    EXPECT_EQ(Of(host, 544)[1].payload, calc.commentaryPushed) << "without a final zero";
}

TEST(ServerCalcEndToEnd, VolumeDifferenceAndTextKeysOneAtATime)
{
    CalcEndToEndRig rig;
    ASSERT_NE(rig.sim.Port(), 0);
    const auto& calc = rig.model.calc;
    rig.service->ProcessHostRequest(1, 1);
    rig.service->ProcessHostRequest(1, 2);
    // The router's part for host requests 59, 60 and 56.
    auto* requests = dynamic_cast<IServerCalcRequests*>(rig.s.h.settings.catalogue.GetService(2064));
    ASSERT_NE(requests, nullptr);
    requests->AddNwpcRequest("SH600000", 61443, 0);
    requests->AddNwpcRequest("SH600000", 61441, 0);
    requests->SetTextRequest("600000");
    ASSERT_TRUE(rig.Wait(549, 1));
    ASSERT_TRUE(rig.Wait(550, 1));
    ASSERT_TRUE(rig.Wait(547, 1));
    auto& host = rig.s.h.host;
    const auto dayPath = PathOf("SH600000", 61443);
    // Two characters go into each 16-bit number, the first in the low byte: "SH" is 0x53 and 0x48,
    // so 0x4853 or 18515, and "60" is 0x3036 or 12342.
    EXPECT_EQ(dayPath, "2064,1,5,18515,12342,12336,12336,61443");
    EXPECT_EQ(Received(rig.sim, 103, dayPath), 1);
    EXPECT_EQ(Of(host, 549)[0].payload, Join(Series(calc, "SH600000", 61443).records));
    const auto& minute = Series(calc, "SH600000", 61441);
    EXPECT_EQ(Of(host, 550)[0].payload, Shifted(minute.records));
    const auto minutes = CalcFrames(host, 550).at(0);
    ASSERT_EQ(minutes.records.size(), minute.records.size());
    ByteReader firstMinute(minute.records[0]);
    EXPECT_EQ(minutes.records[0].Int("time"), firstMinute.I32() - 28800);
    EXPECT_EQ(CalcFrames(host, 549).at(0).error, "");
    EXPECT_EQ(CalcFrames(host, 547).at(0).records.size(), calc.texts.at("600000").size());
    EXPECT_EQ(Of(host, 547)[0].payload, Join(calc.texts.at("600000")));

    rig.sim.Control("push " + PathOf("SH600000", 61441));
    ASSERT_TRUE(rig.Wait(550, 2));
    EXPECT_EQ(Of(host, 550)[1].payload, Shifted(minute.pushed)) << "only the new records";

    // A second code for the same kind replaces the first: its records arrive in a new 549 frame,
    // and the simulator must receive command 104 once for the old path.
    requests->AddNwpcRequest("SZ000001", 61443, 0);
    ASSERT_TRUE(rig.Wait(549, 2));
    EXPECT_EQ(Of(host, 549)[1].payload, Join(Series(calc, "SZ000001", 61443).records));
    EXPECT_TRUE(WaitFor([&] { return Received(rig.sim, 104, dayPath) == 1; }, kSessionWaitMs));

    requests->SetTextRequest("000001");
    ASSERT_TRUE(rig.Wait(547, 2));
    EXPECT_EQ(Of(host, 547)[1].payload, Join(calc.texts.at("000001")));
    // Text keys sit under 2064,2 and end with the packed code, without a kind: "600000" gives
    // 2064,2,12342,12336,12336.
    NodePath first{2064, 2};
    SimContent::AppendPackedText(first, "600000");
    EXPECT_TRUE(WaitFor([&] { return Received(rig.sim, 104, PathText(first)) == 1; }, kSessionWaitMs));

    // The connection goes; the session signs in again and the start
    // sequencing starts the service and hands the rights over again.
    const auto szPath = PathOf("SZ000001", 61443);
    rig.sim.Control("close");
    // The loss has to be seen first. Waiting only for the sign-in could succeed at once on the old
    // session.
    ASSERT_TRUE(WaitFor([&] { return !CalcSignedIn(rig.s); }, kReconnectMs));
    ASSERT_TRUE(WaitFor([&] { return CalcSignedIn(rig.s); }, kReconnectMs));
    rig.service->Stop();
    rig.service->Start();
    rig.service->ProcessHostRequest(1, 1);
    requests->AddNwpcRequest("SZ000001", 61443, 0);
    // The log covers the whole run, so 2 means one request before the connection went and one
    // after it.
    EXPECT_TRUE(WaitFor([&] { return Received(rig.sim, 103, szPath) == 2; }, kSessionWaitMs))
        << "the same code is requested again";
}

TEST(ServerCalcEndToEnd, HostileBulletinsAreReadWithinTheirData)
{
    CalcEndToEndRig rig({"--content-extra", "hostile"});
    ASSERT_NE(rig.sim.Port(), 0);
    // The product id selects which bulletins are requested, so it has to be set before right 998
    // is handed over, here and again below.
    rig.s.h.settings.productId = SimContent::kHostileLengthProduct;
    rig.service->ProcessHostRequest(1, 998);
    ASSERT_TRUE(WaitFor([&] { return rig.shown.size() == 1; }, kSessionWaitMs));
    EXPECT_EQ(rig.shown[0].size(), 1u) << "the entry before the negative length";
    rig.s.h.settings.productId = SimContent::kHostileCountProduct;
    rig.service->ProcessHostRequest(1, 998);
    ASSERT_TRUE(WaitFor([&] { return rig.shown.size() == 2; }, kSessionWaitMs));
    EXPECT_EQ(rig.shown[1].size(), 1u) << "the count is capped by the data";
}

TEST(ServerCalcEndToEnd, TheSimulatorGrantsTheRightsInTurnAndOneMoreOnCommand)
{
    CalcEndToEndRig rig;
    ASSERT_NE(rig.sim.Port(), 0);
    // Filters the rights recorded by the starter down to this service and keeps their order, which
    // the comparison with the model relies on.
    auto rightsOf2064 = [&] {
        std::vector<std::int32_t> rights;
        for (const auto& [id, right] : rig.s.h.starter.rights)
            if (id == 2064)
                rights.push_back(right);
        return rights;
    };
    const auto& granted = rig.model.calc.rights;
    ASSERT_TRUE(WaitFor([&] { return rightsOf2064().size() == granted.size(); }, kSessionWaitMs));
    EXPECT_EQ(rightsOf2064(), granted);
    // The start manager's part: every right handed to the running service.
    for (auto right : rightsOf2064())
        rig.service->ProcessHostRequest(1, right);
    ASSERT_TRUE(rig.Wait(569, 1));
    ASSERT_TRUE(rig.Wait(553, 1));

    rig.sim.Control("grant 2064 5");
    ASSERT_TRUE(WaitFor([&] { return rightsOf2064().size() == granted.size() + 1; }, kSessionWaitMs));
    EXPECT_EQ(rightsOf2064().back(), 5);
    rig.service->ProcessHostRequest(1, 5);
    // Relies on the granted rights having brought a single 553 frame, so that the one for right 5
    // is at index 1.
    ASSERT_TRUE(rig.Wait(553, 2));
    EXPECT_EQ(Of(rig.s.h.host, 553)[1].payload, rig.model.calc.byRight.at(5));
}
