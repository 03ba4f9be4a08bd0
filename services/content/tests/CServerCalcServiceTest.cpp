// The server-computed content service: rights switch the content on; answers
// go to the host as record frames (303) laid out as the server sends them,
// the volume difference and the text keys one request at a time per kind,
// the block package to the host's folder and the bulletins to their window.
#include "services/content/CServerCalcService.h"

#include "foundation/core/DebugOutput.h"
#include "foundation/log/CLogThread1.h"
#include "services/content/CBlkService.h"
#include "services/content/ContentServices.h"
#include "services/content/KelvanorTime.h"
#include "services/content/tests/ContentTestSupport.h"
#include "session/FrameRoom.h"
#include "settings/CServiceFactory.h"
#include "testsupport/LogLineCheck.h"

#include <QStringDecoder>
#include <filesystem>
#include <fstream>

using namespace content_test;

namespace {

// CalcPath puts this id in front of each path it builds, so component 0 names the service and
// component 1 the right or content group that the service dispatches on.
constexpr std::uint16_t kCalcSid = 2064;
// Node flags for GiveRecords: the stored data is a run of keyed records rather than plain bytes,
// so a read can start after a given key.
constexpr std::uint32_t kRecords = kInMemory | NodeFlagStructured;

// Builds a full node path from the part after the service id. The components are 16 bits wide,
// which is why a right or a product id has to fit in 16 bits before it can stand in a path.
NodePath CalcPath(std::initializer_list<std::uint16_t> rest)
{
    NodePath path{kCalcSid};
    for (auto c : rest)
        path.push_back(c);
    return path;
}

// The path of SH600000 and of the key 600000 (two bytes a component, low first).
const NodePath kNwpcDaySH = CalcPath({1, 5, 0x4853, 0x3036, 0x3030, 0x3030, 61443});
const NodePath kNwpcMinSH = CalcPath({1, 5, 0x4853, 0x3036, 0x3030, 0x3030, 61441});
// This is SZ000001: 0x5A53 holds 'S' (0x53) in its low byte and 'Z' (0x5A) in its high byte, the
// two 0x3030 are "00" each, and 0x3130 is '0' then '1'. The last component tells the series apart,
// 61443 for day and 61441 for one minute.
const NodePath kNwpcDaySZ = CalcPath({1, 5, 0x5A53, 0x3030, 0x3030, 0x3130, 61443});
const NodePath kNwpcMinSZ = CalcPath({1, 5, 0x5A53, 0x3030, 0x3030, 0x3130, 61441});
const NodePath kText600000 = CalcPath({2, 0x3036, 0x3030, 0x3030});
const NodePath kText000001 = CalcPath({2, 0x3030, 0x3030, 0x3130});

// The push removals (104) the peer received, in order.
std::vector<NodePath> CalcRemovals(const CServiceHarness& s)
{
    // Reads every 104 packet the peer has got since the harness was made, so the result grows over
    // a test and comparisons have to name all earlier removals too.
    std::vector<NodePath> paths;
    for (const auto& packet : s.Sent(104))
        paths.push_back(DecodeRequest(packet).path);
    return paths;
}

// Makes recognisable payload bytes. The count and character constructor also works for a zero
// byte, which a string literal would end at, so zero padding can be built with it.
std::string Filler(std::size_t n, char fill)
{
    return std::string(n, fill);
}

// A volume-difference record: its time and 16 bytes of values.
std::string NwpcRecord(std::int32_t time, char fill = 'v')
{
    // Four bytes of time and 16 of values make the 20-byte record that GiveRecords declares and
    // TimeAt steps over; the three sizes must change together.
    return ByteWriter().I32(time).Take() + Filler(16, fill);
}

std::int32_t TimeAt(std::string_view payload, std::size_t record)
{
    // Record n starts at byte n * 20, so record 1 has its time in bytes 20 to 23 and its values
    // from byte 24.
    ByteReader reader(payload.substr(record * 20, 4));
    return reader.I32();
}

// Stands in for the bulletin window and notes each call. The service owns the window through a
// unique_ptr, so the notes are kept in a vector of the rig, where a test can read them without
// reaching the window.
class CFakeBulletinWindow final : public IBulletinWindow
{
public:
    explicit CFakeBulletinWindow(std::vector<std::vector<BulletinRecord>>& shown) : m_shown(shown) {}
    void ShowBulletins(const std::vector<BulletinRecord>& bulletins) override
    {
        m_shown.push_back(bulletins);
    }

private:
    std::vector<std::vector<BulletinRecord>>& m_shown;
};

// One bulletin entry as the server lays it out.
std::string Entry(std::string_view title, std::int32_t start, std::int32_t end, std::string_view text,
                  std::optional<std::int32_t> length = std::nullopt)
{
    // The head is 256 + 4 + 4 + 4 = 268 bytes and the text follows without a terminator, so an
    // entry with the text "hello" takes 273 bytes. Passing a length writes that number in place of
    // the real text size, which lets a case state a length that is negative or too large.
    return SimContent::Field(title, 256) + ByteWriter().I32(start).I32(end).Take() +
           ByteWriter().I32(length.value_or(static_cast<std::int32_t>(text.size()))).Take() +
           std::string(text);
}

std::string Count(std::int32_t n)
{
    return ByteWriter().I32(n).Take();
}

// A started service on a connected session, with its host folder, time zone and bulletin window
// supplied by the rig. The dependencies hold the address of the zone and a lambda that captures
// the rig, so a rig must stay where it was built and not be copied.
struct CalcRig
{
    CServiceHarness s;
    CTempFolder hostDir;
    // UTC+8, fixed so that results do not depend on the machine's zone. Its offset of 28800
    // seconds is the shift expected in the one-minute times below.
    CFixedZone zone{8 * 3600};
    CServerCalcService* service = nullptr;
    std::vector<std::vector<BulletinRecord>> shown;
    int windowsMade = 0;

    // Connects before starting the service, since the requests counted by After travel over the
    // session. No right is given here: each test chooses the rights it needs.
    CalcRig()
    {
        ContentDeps deps;
        deps.hostDir = hostDir.Path();
        deps.zone = &zone;
        deps.makeBulletinWindow = [this]() -> std::unique_ptr<IBulletinWindow> {
            ++windowsMade;
            return std::make_unique<CFakeBulletinWindow>(shown);
        };
        service = &s.Add<CServerCalcService>(kCalcSid, deps);
        EXPECT_TRUE(s.Connect(kSessionWaitMs));
        service->Start();
    }
    // Returns only the requests caused by the step: it counts those already sent, runs the step,
    // waits for the expected number and cuts the earlier ones off. The result can be longer or
    // shorter than expected, so callers still compare it.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        WaitRequests(s, before + expected);
        // The wait above ends as soon as the expected number is there, at once when that is 0.
        // Settling afterwards gives a surplus request time to arrive; without it a check for no
        // requests would prove nothing.
        Settle();
        const auto all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    std::vector<Request> Right(std::int32_t right, std::size_t expected)
    {
        return After([&] { service->ProcessHostRequest(1, right); }, expected);
    }
    // All record frames since the rig was made, not only the latest, which is why tests compare
    // growing totals.
    std::vector<Frame> Sent() const { return Frames(s.h.host); }
    // An answer stored as plain bytes (version 1, `sequence`).
    void Give(const NodePath& path, const std::string& data, std::int32_t version = 1,
              std::int32_t sequence = 1)
    {
        Answer(*service, path, data, version, sequence);
    }
    // An answer of 20-byte records keyed by their first int32.
    void GiveRecords(const NodePath& path, const std::string& records, std::int32_t version,
                     std::int32_t last)
    {
        // The key of the last record is stored as the node's sequence. A later request for the
        // same path therefore asks from that key: after records up to 20240101 it carries version
        // 1 and sequence 20240101.
        DeliverNodeData(*service, NodeAnswer(path, NodeInfo{version, last, kRecords, 0, 20}, records));
    }
};

// The request (103) expected for a path. Version 0 and sequence 0 are what the service sends for a
// node it has nothing stored for.
Request Push(const NodePath& path, std::int32_t version = 0, std::int32_t sequence = 0)
{
    return Request{103, version, sequence, path};
}

} // namespace

// ---------------------------------------------------------------------------
// Rights and dispatch

TEST(CServerCalcService, TheContentRegistrationMakesItForId2064)
{
    CSessionHarness h;
    CServiceFactory factory;
    RegisterContentServices(factory, {});
    auto service = factory.Create(2064, h.context);
    ASSERT_NE(dynamic_cast<CServerCalcService*>(service.get()), nullptr);
    EXPECT_NE(dynamic_cast<IServerCalcRequests*>(service.get()), nullptr)
        << "the host router's query finds it";
    ShutdownContentServices();
}

TEST(CServerCalcService, EachRightRequestsItsNodesWithPush)
{
    // The requests are compared in order as well as in content. Right 1 asks for the current pick
    // form (6) before the legacy one (1), and rights without nodes of their own, such as 5 and
    // 65535, ask for the node named by the right itself.
    struct Case
    {
        std::int32_t right;
        std::vector<Request> requests;
    };
    const std::vector<Case> cases = {
        {1,
         {Push(CalcPath({1, 6})), Push(CalcPath({1, 1})), Push(CalcPath({1, 2})), Push(CalcPath({1, 3})),
          Push(CalcPath({1, 4}))}},
        {2, {}},
        {1001,
         {Push(CalcPath({1001, 1})), Push(CalcPath({1001, 2})), Push(CalcPath({1001, 3})),
          Push(CalcPath({1001, 4}))}},
        {1000, {Push(CalcPath({1000}))}},
        {999, {Push(CalcPath({999}))}},
        {998, {Push(CalcPath({998, 77}))}},
        {5, {Push(CalcPath({5}))}},
        {2015, {}},
        {65535, {Push(CalcPath({65535}))}},
    };
    for (const auto& c : cases) {
        CalcRig rig;
        // Set before the right is given, because the path of right 998 ends in the product id:
        // 0x10000 + 77 is 65613, and its low 16 bits leave the 77 expected above.
        rig.s.h.settings.productId = 0x10000 + 77; // its low 16 bits
        EXPECT_EQ(rig.Right(c.right, c.requests.size()), c.requests) << "right " << c.right;
        // Right 2015 is the one case here that answers the host directly instead of asking the
        // server; the frame it sends is checked in a test of its own.
        if (c.right != 2015) {
            EXPECT_TRUE(rig.Sent().empty()) << "right " << c.right;
        }
    }
}

TEST(CServerCalcService, ARepeatedRightAsksAtTheStoredVersionAndSequence)
{
    CalcRig rig;
    rig.Right(1000, 1);
    // Stored at version 4 and sequence 9, so the second request for the same right must carry
    // those two numbers instead of zeros and the server need only send what is newer.
    rig.Give(CalcPath({1000}), SimContent::PackBlock(""), 4, 9);
    EXPECT_EQ(rig.Right(1000, 1), (std::vector<Request>{Push(CalcPath({1000}), 4, 9)}));
    // Moves right 998 to the path {998, 3}. The answer is again stored at 4 and 9, yet the request
    // has to show 0 and 0, which separates the bulletins from the other rights.
    rig.s.h.settings.productId = 3;
    rig.Give(CalcPath({998, 3}), SimContent::PackBlock(Count(0)), 4, 9);
    EXPECT_EQ(rig.Right(998, 1), (std::vector<Request>{Push(CalcPath({998, 3}))}))
        << "the bulletins are asked for whole each time";
}

TEST(CServerCalcService, ANoticeRightSendsItsNumberPlainAtByte72)
{
    CalcRig rig;
    EXPECT_TRUE(rig.Right(2015, 0).empty());
    const auto messages = rig.s.h.host.messages;
    ASSERT_EQ(messages.size(), 1u);
    const auto& message = messages[0].first;
    // A head of 72 bytes and one int32 of 4 make the 76. The number stands unpacked right behind
    // the head, and the frame counts it as one record.
    ASSERT_EQ(message.size(), 76u);
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].kind, 303);
    EXPECT_EQ(frames[0].subType, 569);
    EXPECT_EQ(frames[0].count, 1);
    EXPECT_EQ(Int32At(message, 72), 2015);
}

TEST(CServerCalcService, ARightAbove65535IsRefusedNotAnsweredAsItsLow16Bits)
{
    CalcRig rig;
    testing::internal::CaptureStderr();
    // 65537 is 0x10001, so cutting it to 16 bits would turn it into right 1 and ask for that
    // right's five nodes. In the same way -1 would become 65535, which is a right that does have a
    // request.
    EXPECT_TRUE(rig.Right(65537, 0).empty()) << "not {2, id, 1}";
    EXPECT_TRUE(rig.Right(-1, 0).empty());
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("right 65537 refused"), std::string::npos) << log;
    // The refusal comes before the right is noted, so a bad number leaves the service as it was
    // after its start.
    EXPECT_EQ(rig.service->m_calcRight, 0);
}

TEST(CServerCalcService, ShortPathsAndUnknownKindsAreDroppedWithoutReadingPastThem)
{
    CalcRig rig;
    // Rights 1 and 2 are given first so that the paths below are dropped for their shape, not
    // because their content is still switched off.
    rig.Right(1, 5);
    rig.Right(2, 0);
    testing::internal::CaptureStderr();
    // The list has groups without their item ({1}, {2}, {1001}), a volume-difference path without
    // code and series ({1, 5}), an unknown kind ({1, 9}), a right's path with one component too
    // many ({7, 1}) and the bare service id. Each goes through both the answer and the
    // invalid-notice handler.
    for (const auto& path : {CalcPath({1}), CalcPath({1, 5}), CalcPath({2}), CalcPath({1, 9}),
                             CalcPath({1001}), CalcPath({7, 1}), NodePath{kCalcSid}}) {
        rig.Give(path, "data");
        rig.service->OnReceiveInvalidNode(path);
    }
    // With no components at all, even reading the service id or the right would go past the end of
    // the path.
    rig.service->OnReceiveNodeData(NodePath{}, {}, {});
    rig.service->OnReceiveInvalidNode(NodePath{});
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.Sent().empty());
    EXPECT_EQ(rig.service->m_nwpcDayBusy, 0);
}

TEST(CServerCalcService, RightThreeTwiceSetsUpAndStartsOneBlockListService)
{
    CalcRig rig;
    EXPECT_EQ(rig.Right(3, 1), (std::vector<Request>{Push(CalcPath({3, 0}))}));
    // The pointer is kept to show that the second right 3 reuses the same object. A second
    // companion would leave two services working on the same family of nodes.
    auto* first = rig.service->m_blkService.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_nServiceID, kCalcSid);
    EXPECT_EQ(first->m_nFamily, 3);
    EXPECT_EQ(first->m_nTypeID, CServiceHarness::kTypeId);
    EXPECT_EQ(first->m_bRunning, 1);
    // Cleared after the first start, so that what is recorded from here on comes only from the
    // repeated right and from the stop.
    rig.s.h.starter.startOvers.clear();
    rig.Right(3, 1);
    EXPECT_EQ(rig.service->m_blkService.get(), first);
    EXPECT_TRUE(rig.s.h.starter.startOvers.empty()) << "the companion's restart is not the market's";
    rig.service->Stop();
    EXPECT_EQ(first->m_bRunning, 0) << "the stop reaches the block list service";
    EXPECT_EQ(rig.s.h.starter.startOvers.size(), 1u) << "one stop of 2064 for the start manager";
}

// ---------------------------------------------------------------------------
// Picks, indicators, commentary, support and pressure

TEST(CServerCalcService, PickAnswersInBothForms)
{
    // A legacy pick record has 19 bytes and a current one 23. The host gets the 23-byte layout in
    // both cases: each legacy record is followed by four zero bytes, so two of them grow from 38
    // to 46 bytes and the frame has 72 + 46 = 118.
    std::string legacy = Filler(19, 'a') + Filler(19, 'b');
    std::string current = Filler(23, 'c') + Filler(23, 'd');
    std::string legacyAsCurrent = Filler(19, 'a') + Filler(4, '\0') + Filler(19, 'b') + Filler(4, '\0');
    struct Step
    {
        std::uint16_t form;
        std::string data;
        bool frame;
        std::int32_t count;
        std::string payload;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    // Once the current form has arrived, a legacy answer sends nothing, or the host would get the
    // same picks twice. Empty data is a valid answer and makes a frame with count 0, while 10
    // bytes hold no whole record and make none. Of 49 bytes, two records go and the last 3 are
    // left out.
    const std::vector<Case> cases = {
        {"legacy first", {{1, legacy, true, 2, legacyAsCurrent}}},
        {"current, then legacy ignored", {{6, current, true, 2, current}, {1, legacy, false, 0, ""}}},
        {"short current", {{6, Filler(10, 'x'), false, 0, ""}}},
        {"a remainder is left out", {{6, current + "xyz", true, 2, current}}},
        {"empty", {{6, "", true, 0, ""}}},
    };
    for (const auto& c : cases) {
        CalcRig rig;
        rig.Right(1, 5);
        for (const auto& step : c.steps) {
            const auto before = rig.Sent().size();
            rig.Give(CalcPath({1, step.form}), step.data);
            const auto frames = rig.Sent();
            ASSERT_EQ(frames.size(), before + (step.frame ? 1 : 0)) << c.name;
            if (!step.frame)
                continue;
            EXPECT_EQ(frames.back().subType, 545) << c.name;
            EXPECT_EQ(frames.back().count, step.count) << c.name;
            EXPECT_EQ(frames.back().payload, step.payload) << c.name;
            EXPECT_EQ(frames.back().size, 72 + step.payload.size()) << c.name;
        }
    }
    // The note that the current form has been seen belongs to one run of the service. If it
    // outlived the stop, a server that then answers only in the legacy form would be ignored.
    CalcRig rig;
    rig.Right(1, 5);
    rig.Give(CalcPath({1, 6}), current);
    rig.service->Stop();
    rig.service->Start();
    EXPECT_EQ(rig.service->m_pickNewFormat, 0) << "a start forgets the form";
}

TEST(CServerCalcService, IndicatorSupportAndCommentaryAnswers)
{
    std::string support;
    std::string items;
    for (char c : {'p', 'q'}) {
        // A support record is stored as 52 bytes: an int32 and 48 bytes of values. The host gets
        // only the 48, so two records go in as 104 bytes and leave as 96.
        support += ByteWriter().I32(99).Take() + Filler(48, c);
        items += Filler(48, c);
    }
    const std::string commentary = G("大盘上涨");
    struct Case
    {
        std::uint16_t kind;
        std::string data;
        std::vector<std::int32_t> subTypeCount; // empty: no frame
        std::string payload;
    };
    // Indicator records have 24 bytes, so 48 + 4 bytes give count 2 and the last 4 are dropped,
    // and 23 give no frame. Empty data differs by kind: support sends a frame with count 0 that
    // clears the list, indicators and commentary send nothing. Commentary has no records, so its
    // count stays 0 and its bytes go unchanged, a final zero included.
    const std::vector<Case> cases = {
        {2, Filler(48, 'i') + "rest", {546, 2}, Filler(48, 'i')},
        {2, "", {}, ""},
        {2, Filler(23, 'i'), {}, ""},
        {4, support, {548, 2}, items},
        {4, "", {548, 0}, ""},
        {4, Filler(51, 's'), {}, ""},
        {3, commentary, {544, 0}, commentary},
        {3, commentary + std::string(1, '\0'), {544, 0}, commentary + std::string(1, '\0')},
        {3, "", {}, ""},
    };
    for (const auto& c : cases) {
        CalcRig rig;
        rig.Right(1, 5);
        rig.Give(CalcPath({1, c.kind}), c.data);
        const auto frames = rig.Sent();
        if (c.subTypeCount.empty()) {
            EXPECT_TRUE(frames.empty()) << c.kind << " of " << c.data.size();
            continue;
        }
        ASSERT_EQ(frames.size(), 1u) << c.kind << " of " << c.data.size();
        EXPECT_EQ(frames[0].subType, c.subTypeCount[0]);
        EXPECT_EQ(frames[0].count, c.subTypeCount[1]);
        EXPECT_EQ(frames[0].payload, c.payload);
        EXPECT_EQ(frames[0].size, 72 + c.payload.size());
    }
}

// Mended: a commentary node kept in pieces (its server keeps more than one)
// was read again from the start while the store said more remained, so the
// host got the first piece four times and never the rest. It gets the whole
// text once; a piece's final zero ends the text only after the last piece.
TEST(CServerCalcService, ACommentaryKeptInPiecesGoesToTheHostWholeOnce)
{
    CalcRig rig;
    rig.Right(1, 5);
    const std::string end(1, '\0');
    // The 0 as last argument makes the node keep each piece beside the earlier ones, unlike Give,
    // where a newer answer takes the place of the one before. The sequence has to rise for each
    // piece.
    Answer(*rig.service, CalcPath({1, 3}), G("大盘") + end, 1, 1, 0);
    Answer(*rig.service, CalcPath({1, 3}), G("震荡上行") + end, 1, 2, 0);
    Answer(*rig.service, CalcPath({1, 3}), G("收涨"), 1, 3, 0);
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 3u) << "one frame an answer";
    EXPECT_EQ(frames[0].payload, G("大盘") + end);
    // The zero that ended the first piece is gone from the middle, since a host reading up to a
    // zero would otherwise stop there. The zero of the last piece stays.
    EXPECT_EQ(frames[1].payload, G("大盘震荡上行") + end);
    EXPECT_EQ(frames[2].payload, G("大盘震荡上行收涨"));
    for (const auto& frame : frames)
        EXPECT_EQ(frame.subType, 544);

    // A node that keeps one piece holds the whole text in it.
    CalcRig one;
    one.Right(1, 5);
    one.Give(CalcPath({1, 3}), G("大盘"), 1, 1);
    one.Give(CalcPath({1, 3}), G("收涨"), 1, 2);
    ASSERT_EQ(one.Sent().size(), 2u);
    EXPECT_EQ(one.Sent()[1].payload, G("收涨"));
}

// The pieces that would pass the room of one frame are left out, with a line.
TEST(CServerCalcService, ACommentaryPastTheRoomOfOneFrameKeepsThePiecesThatFit)
{
    CalcRig rig;
    rig.Right(1, 5);
    // One byte more than half of what a frame can carry: a single piece fits easily, two together
    // are at least one byte too long.
    const std::string half((FrameRoom::kBytes - HostFrame::kHeadSize) / 2 + 1, 'c');
    Answer(*rig.service, CalcPath({1, 3}), half, 1, 1, 0);
    const logcheck::CLogLines lines;
    Answer(*rig.service, CalcPath({1, 3}), half, 1, 2, 0);
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 2u);
    // The earlier piece is kept and the later one left out whole. The text is not cut inside a
    // piece, which could split a two-byte GBK character.
    EXPECT_EQ(frames[1].payload, half);
    EXPECT_NE(lines.Since().find(std::to_string(half.size()) + " bytes of its pieces would pass"),
              std::string::npos)
        << lines.Since();
}

// Mended: the answers read whole (partner picks, the block index, a piece of
// an answer by right) and the legacy picks, which grow by four bytes a record,
// went to the host in one frame however large, past the room the host link
// takes of a frame. A frame past it is not built, with a line; one that fills
// it exactly goes as before.
TEST(CServerCalcService, AFramePastTheRoomOfOneFrameIsNotBuilt)
{
    // The payload room is the frame limit less the head. For packed answers it is measured on the
    // unpacked bytes, because those are what the frame carries, so the packed size says nothing
    // about whether an answer fits.
    constexpr std::size_t kCarried = FrameRoom::kBytes - HostFrame::kHeadSize;
    // Takes the record count, because the limit applies after the records have grown. kCarried /
    // 23 records of 19 bytes fit once widened, and one more record passes the room although its
    // stored bytes are still well below it.
    const auto legacyPicks = [](std::size_t records) { return Filler(records * 19, 'a'); };
    struct Case
    {
        const char* name;
        std::int32_t right;
        std::size_t requests;
        NodePath path;
        std::int32_t subType;
        std::string fits;     // a payload of exactly the room
        std::string passes;   // one past it
        std::size_t passesBy; // the payload bytes of the frame past it
    };
    const std::vector<Case> cases = {
        {"partner picks", 1001, 4, CalcPath({1001, 2}), 564, Filler(kCarried, 'h'), Filler(kCarried + 1, 'h'),
         kCarried + 1},
        {"block index", 1000, 1, CalcPath({1000}), 567, SimContent::PackBlock(Filler(kCarried, 'z')),
         SimContent::PackBlock(Filler(kCarried + 1, 'z')), kCarried + 1},
        {"answer by right", 7, 1, CalcPath({7}), 553, SimContent::PackBlock(Filler(kCarried, 'k')),
         SimContent::PackBlock(Filler(kCarried + 1, 'k')), kCarried + 1},
        {"legacy picks", 1, 5, CalcPath({1, 1}), 545, legacyPicks(kCarried / 23),
         legacyPicks(kCarried / 23 + 1), (kCarried / 23 + 1) * 23},
    };
    for (const auto& c : cases) {
        CalcRig rig;
        rig.Right(c.right, c.requests);
        rig.Give(c.path, c.fits, 1, 1);
        auto frames = rig.Sent();
        ASSERT_EQ(frames.size(), 1u) << c.name;
        EXPECT_EQ(frames[0].subType, c.subType) << c.name;
        EXPECT_LE(frames[0].size, FrameRoom::kBytes) << c.name;
        // The first three cases fill the frame to the last byte. Legacy picks come in steps of 23
        // bytes and may leave up to 22 unused, so the bound has to allow for that.
        EXPECT_GT(frames[0].size, FrameRoom::kBytes - 23) << c.name << ": the room filled";

        const logcheck::CLogLines lines;
        // The higher sequence makes this a new answer to the same node. The frame count must then
        // stay at 1, the frame from the fitting answer.
        rig.Give(c.path, c.passes, 1, 2);
        frames = rig.Sent();
        EXPECT_EQ(frames.size(), 1u) << c.name << ": nothing past the room";
        for (const auto& frame : frames)
            EXPECT_LE(frame.size, FrameRoom::kBytes) << c.name;
        const auto logged = lines.Since();
        EXPECT_NE(logged.find("frame " + std::to_string(c.subType) + " of " + std::to_string(c.passesBy) +
                              " bytes would pass"),
                  std::string::npos)
            << c.name << ": " << LogHead(logged);
    }
}

// Each piece of an answer by right is a block of its own: every answer sends
// each piece the node holds once, in order (the first piece was sent four
// times, the rest never).
TEST(CServerCalcService, AnAnswerByRightKeptInPiecesSendsEachPieceOncePerAnswer)
{
    CalcRig rig;
    rig.Right(7, 1);
    // The first answer sends "first". The second finds two pieces in the node and sends both from
    // the start, so three frames are expected in all. The pieces are not joined, because each was
    // packed separately and must be unpacked separately.
    Answer(*rig.service, CalcPath({7}), SimContent::PackBlock("first"), 1, 1, 0);
    Answer(*rig.service, CalcPath({7}), SimContent::PackBlock("second"), 1, 2, 0);
    std::vector<std::string> payloads;
    for (const auto& frame : rig.Sent())
        payloads.push_back(frame.payload);
    EXPECT_EQ(payloads, (std::vector<std::string>{"first", "first", "second"}));
}

// ---------------------------------------------------------------------------
// Volume difference

TEST(CServerCalcService, AVolumeDifferenceRequestWaitsForRightOne)
{
    CalcRig rig;
    // A code given before right 1 is kept as the waiting code, not lost. The right then asks for
    // its five nodes and issues the waiting code as a sixth request, together with the time 5
    // handed over here.
    EXPECT_TRUE(rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 5); }, 0).empty());
    const auto requests = rig.Right(1, 6);
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests.back(), Push(kNwpcDaySH));
    EXPECT_TRUE(CalcRemovals(rig.s).empty()) << "no code was current";
    EXPECT_EQ(rig.service->m_nwpcDayTime, 5);
}

TEST(CServerCalcService, CodesArePackedTwoBytesToAComponentLowByteFirst)
{
    CalcRig rig;
    struct Case
    {
        std::string code;
        std::optional<NodePath> path;
    };
    // An odd length leaves the last byte alone in the low half, so "SH60000" ends in 0x0030. Ten
    // bytes fill five components and an eleventh would need a sixth. An empty code has no path
    // either, since it would leave the series number where the code belongs.
    const std::vector<Case> cases = {
        {"SH600000", kNwpcMinSH},
        {"SH60000", CalcPath({1, 5, 0x4853, 0x3036, 0x3030, 0x0030, 61441})},
        {"1234567890", CalcPath({1, 5, 0x3231, 0x3433, 0x3635, 0x3837, 0x3039, 61441})},
        {"12345678901", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.service->NwpcPath(c.code, 61441), c.path) << c.code;
    EXPECT_EQ(rig.service->TextPath("600000"), kText600000);
    // Fourteen bytes give seven components, and with the service id and the 2 in front the path
    // has nine. A ten-byte code also reaches nine: id, 1, 5, five components and the series.
    EXPECT_EQ(rig.service->TextPath("12345678901234")->size(), 9u);
    EXPECT_EQ(rig.service->TextPath("123456789012345"), std::nullopt);
}

TEST(CServerCalcService, OverlongCodesAndKeysAreRefused)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.Right(2, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rig.After([&] { rig.service->AddNwpcRequest("SH123456789", 61443, 0); }, 0).empty());
    EXPECT_TRUE(rig.After([&] { rig.service->SetTextRequest("123456789012345"); }, 0).empty());
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("code of 11 bytes refused"), std::string::npos) << log;
    EXPECT_NE(log.find("text key of 15 bytes refused"), std::string::npos) << log;
    // A refused code or key must not mark its kind as busy. No answer could ever arrive for it,
    // and later requests would wait until the time limit passed.
    EXPECT_EQ(rig.service->m_nwpcDayBusy, 0);
    EXPECT_EQ(rig.service->m_textBusy, 0);
}

TEST(CServerCalcService, OneRequestPerKindAndTheCurrentCodesPushEndsWhenAnotherIsIssued)
{
    CalcRig rig;
    rig.Right(1, 5);
    EXPECT_EQ(rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 1),
              (std::vector<Request>{Push(kNwpcDaySH)}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 0).empty());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(DebugOutputForm(G("正在推送中"))),
              std::string::npos);
    EXPECT_TRUE(rig.After([&] { rig.service->AddNwpcRequest("SZ000001", 61443, 0); }, 0).empty())
        << "waits while the first is outstanding";
    // One slot holds the waiting code. It stays here while the answer to the first is awaited.
    EXPECT_EQ(rig.service->m_nwpcDayNext, "SZ000001");
    // The answer does three things in one call: it sends the records, frees the day kind and
    // issues the waiting code. Issuing another code also ends the push of the former one, which
    // the 104 below shows.
    const auto requests = rig.After([&] { rig.GiveRecords(kNwpcDaySH, NwpcRecord(1000), 1, 1000); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{Push(kNwpcDaySZ)}));
    EXPECT_EQ(CalcRemovals(rig.s), (std::vector<NodePath>{kNwpcDaySH}));
    const auto& pushed = rig.service->m_vecPushPaths;
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), kNwpcDaySH), 0) << "a cancelled path leaves the list";
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), kNwpcDaySZ), 1);
}

TEST(CServerCalcService, OneMinuteTimesAreShiftedAndAPushSendsOnlyNewRecords)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61441, 0); }, 1);
    // A whole minute in seconds. Less the zone's 28800 it becomes 1,699,971,240, the time the host
    // is given for the first record.
    const std::int32_t t = 1'700'000'040;
    rig.GiveRecords(kNwpcMinSH, NwpcRecord(t, 'a') + NwpcRecord(t + 60, 'b'), 1, t + 60);
    auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 550);
    EXPECT_EQ(frames[0].count, 2);
    ASSERT_EQ(frames[0].payload.size(), 40u);
    EXPECT_EQ(TimeAt(frames[0].payload, 0), t - 28800);
    EXPECT_EQ(TimeAt(frames[0].payload, 1), t + 60 - 28800);
    EXPECT_EQ(frames[0].payload.substr(24, 16), Filler(16, 'b'));
    // The remembered time is the shifted one, as the host knows it. It must be shifted back before
    // it is compared with stored keys: taken as it is, t + 60 - 28800 lies before t, and each push
    // would send the old records again.
    EXPECT_EQ(rig.service->m_nwpcMinTime, t + 60 - 28800);

    // The node now holds three records, and the read starts after the key t + 60, so only the
    // third is sent.
    rig.GiveRecords(kNwpcMinSH, NwpcRecord(t + 120, 'c'), 1, t + 120);
    frames = rig.Sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].count, 1) << "only the record after the last one sent";
    EXPECT_EQ(TimeAt(frames[1].payload, 0), t + 120 - 28800);
}

// Mended: the pieces of a volume-difference node were joined without a bound,
// so a node of many pieces made a frame past the room the host link takes of
// one. The pieces that fit go; the rest are left out, with a line.
TEST(CServerCalcService, AVolumeDifferencePastTheRoomOfOneFrameKeepsThePiecesThatFit)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 1);
    // Records of time 0: each answer reads the node from its first piece.
    std::string half;
    // Adds whole 20-byte records until the piece is just over half the payload room, so one piece
    // fits a frame and two do not. Whole records keep the count an exact division.
    while (half.size() <= (FrameRoom::kBytes - HostFrame::kHeadSize) / 2)
        half += NwpcRecord(0);
    Answer(*rig.service, kNwpcDaySH, half, 1, 1, 0);
    const logcheck::CLogLines lines;
    Answer(*rig.service, kNwpcDaySH, half, 1, 2, 0);
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_EQ(frame.subType, 549);
        // Both frames carry the same number of records: the second answer reads the node again
        // from its first piece, and the second piece no longer fits behind it.
        EXPECT_EQ(frame.count, static_cast<std::int32_t>(half.size() / 20));
        EXPECT_LE(frame.size, FrameRoom::kBytes);
    }
    EXPECT_NE(lines.Since().find(std::to_string(half.size()) + " bytes of its pieces would pass"),
              std::string::npos)
        << LogHead(lines.Since());
}

// Day records are keyed by date as a number such as 20231113, while the remembered time is in
// seconds, so the service turns that time into a local date before it reads on from it. The zone
// matters: eight hours can move the date by a day.
TEST(CServerCalcService, AnUnchangedDaySeriesIsReadFromTheLocalDateOfItsLastTime)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 1);
    // Day records keyed by their date: the read after a known time starts at
    // that time's local date (UTC+8 here: 2023-11-14 22:13:20 UTC is the 15th).
    rig.GiveRecords(kNwpcDaySH, NwpcRecord(20231113) + NwpcRecord(1'700'000'000), 1, 1'700'000'000);
    ASSERT_EQ(rig.Sent().size(), 1u);
    EXPECT_EQ(rig.service->m_nwpcDayTime, 1'700'000'000);
    rig.service->m_nwpcDayTime = 20231110; // a time whose local date is 19700823
    // The answer carries one record but the node now holds three, with the keys 20231113,
    // 1,700,000,000 and 1,700,000,100. All are above 19700823, hence the count of 3 below.
    rig.GiveRecords(kNwpcDaySH, NwpcRecord(1'700'000'100), 1, 1'700'000'100);
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].subType, 549);
    EXPECT_EQ(frames[1].count, 3) << "read from 19700823: every record after it";
    EXPECT_EQ(TimeAt(frames[1].payload, 0), 20231113) << "day times are not shifted";
}

TEST(CServerCalcService, AnInvalidNoticeReleasesItsKindAndIssuesTheWaitingCode)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61441, 0); }, 1);
    // The second code waits behind the first, so a release shows at once as a new request, and no
    // request means that nothing was released.
    rig.After([&] { rig.service->AddNwpcRequest("SZ000001", 61441, 0); }, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(rig.After([&] { rig.service->OnReceiveInvalidNode(kNwpcDaySH); }, 0).empty())
        << "another kind's path (and not the current one) releases nothing";
    // An invalid notice for the awaited path counts as an answer without data: it frees the kind
    // and issues the waiting code, but sends no frame to the host.
    EXPECT_EQ(rig.After([&] { rig.service->OnReceiveInvalidNode(kNwpcMinSH); }, 1),
              (std::vector<Request>{Push(kNwpcMinSZ)}));
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(DebugOutputForm(G("ORVEL3_TEST 非法节点"))), std::string::npos);
    EXPECT_TRUE(rig.Sent().empty());
}

// Mended: the service wrote its texts as UTF-8 into the log files, which are
// GBK throughout; read as GBK they came out garbled.
TEST(CServerCalcService, ItsLinesReadAsGbkFromTheLogFile)
{
    const CTempProgramFolder home; // the log file of a process that has not logged yet lies here
    CalcRig rig;
    const logcheck::CLogLines lines; // the log switch on (the sign-in may have turned it off)
    const std::string file = CLogThread1::Global().PathOf(LOG_TYPE_LOG);
    // The file may already hold lines from before, so its size is noted and only the bytes written
    // after this point are decoded.
    const std::size_t before = ReadFileBytes(file).size();
    // Both calls log without any right having been given, so the test needs no request or answer
    // to get its two lines.
    rig.service->OnReceiveInvalidNode(kNwpcDaySH);
    rig.service->AddNwpcRequest("SH600000", 61441, 0);
    // Lines are written by the log thread, not by the caller. Reading the file without waiting for
    // the flush could miss them.
    FlushLog(5000);
    const std::string bytes = ReadFileBytes(file);
    if (bytes.size() <= before)
        GTEST_SKIP() << "this process's log file " << file
                     << " lies in a folder an earlier test removed (ctest runs each test alone)";
    QStringDecoder gbk("GBK");
    const QString text = gbk(QByteArray::fromStdString(bytes.substr(before)));
    // Decoding alone is not enough, since some UTF-8 bytes also form valid GBK pairs. The check
    // for errors and the search for the expected texts are both needed.
    EXPECT_FALSE(gbk.hasError());
    EXPECT_TRUE(text.contains(QString::fromUtf8("ORVEL3_TEST 非法节点, path = ")) &&
                text.contains(QString::fromUtf8("ORVEL3_TEST 添加内外盘差数据请求 strStkcode = SH600000")))
        << text.toStdString();
}

TEST(CServerCalcService, AnAnswerOffTheCurrentCodesPathIsDroppedWithoutRelease)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 1);
    rig.GiveRecords(kNwpcDaySH, NwpcRecord(20240101), 1, 20240101);
    rig.After([&] { rig.service->AddNwpcRequest("SZ000001", 61443, 0); }, 1);
    // Counted after the first code was answered, so the comparison below concerns only the late
    // update.
    const auto frames = rig.Sent().size();
    testing::internal::CaptureStderr();
    rig.After([&] { rig.service->AddNwpcRequest("SH600001", 61443, 0); }, 0);
    // At this point SZ000001 is awaited and SH600001 waits behind it. If the late update of
    // SH600000 freed the kind, SH600001 would be issued while the answer for SZ000001 is still
    // due, and the host would get records of a code it has left.
    const auto requests =
        rig.After([&] { rig.GiveRecords(kNwpcDaySH, NwpcRecord(20240102), 1, 20240102); }, 0);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(requests.empty()) << "the waiting code stays waiting";
    EXPECT_EQ(rig.Sent().size(), frames) << "an update of the old code reaches no host";
    EXPECT_EQ(rig.service->m_nwpcDayBusy, 1);
    EXPECT_NE(log.find("not the current code's: dropped"), std::string::npos) << log;
}

TEST(CServerCalcService, AfterARestartTheFormerCodeIsRequestedAgain)
{
    CalcRig rig;
    rig.Right(1, 5);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 1);
    rig.GiveRecords(kNwpcDaySH, NwpcRecord(20240101), 1, 20240101);
    rig.After([&] { rig.service->AddNwpcRequest("SZ000001", 61441, 0); }, 1);
    rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61441, 0); }, 0); // waits
    rig.service->Stop();
    rig.service->Start();
    // The current code has to be forgotten at a restart, because its push ended with the old run.
    // If it stayed, the request for the same code below could be taken for one already being
    // pushed.
    EXPECT_TRUE(rig.service->m_nwpcDayCode.empty());
    EXPECT_EQ(rig.service->m_nwpcMinNext, "SH600000") << "a waiting code survives";
    EXPECT_TRUE(rig.service->m_vecPushPaths.empty());
    EXPECT_TRUE(rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 0).empty());
    // Five nodes of the right itself, then the day code given after the restart, then the
    // one-minute code that had waited since before the stop. The one-minute request carries zeros
    // because nothing was ever stored for that path.
    const auto requests = rig.Right(1, 7);
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[5], Push(kNwpcDaySH, 1, 20240101)) << "asked again, from the stored version";
    EXPECT_EQ(requests[6], Push(kNwpcMinSH));
}

TEST(CServerCalcService, AnUnansweredRequestIsReleasedAfterThirtySeconds)
{
    // Runs with each kind of feed in the list, since the 30 seconds are measured on the session's
    // time and the release must not depend on how the session is fed.
    for (const FeedCase& session : kFeedCases) {
        SCOPED_TRACE(session.name);
        CalcRig rig;
        auto feed = QuoteFeed(rig.s, session.live);
        rig.Right(1, 5);
        rig.Right(2, 0);
        rig.After([&] { rig.service->AddNwpcRequest("SH600000", 61443, 0); }, 1);
        rig.After([&] { rig.service->AddNwpcRequest("SZ000001", 61443, 0); }, 0);
        rig.After([&] { rig.service->SetTextRequest("600000"); }, 1);
        rig.After([&] { rig.service->SetTextRequest("000001"); }, 0);
        // One millisecond short of the limit, nothing may be released; the next one reaches
        // exactly 30000 and releases both kinds. The limit itself therefore counts as expired.
        feed.Run(CServerCalcService::kAnswerTimeoutMs - 1);
        EXPECT_TRUE(rig.After([&] { rig.service->CheckTimeOut(); }, 0).empty());
        feed.Run(1);
        testing::internal::CaptureStderr();
        // One check goes over every kind. Each release issues the code or key waiting there, the
        // volume difference before the text key.
        const auto requests = rig.After([&] { rig.service->CheckTimeOut(); }, 2);
        const auto log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(requests, (std::vector<Request>{Push(kNwpcDaySZ), Push(kText000001)}));
        EXPECT_NE(log.find("unanswered after 30000 ms: released"), std::string::npos) << log;
    }
}

// ---------------------------------------------------------------------------
// Text keys and other rights

TEST(CServerCalcService, TextKeysWaitForRightTwoAndGoOneAtATime)
{
    CalcRig rig;
    // Unlike a volume-difference code, a text key that comes too early is not kept: right 2 below
    // issues no request for it.
    EXPECT_TRUE(rig.After([&] { rig.service->SetTextRequest("600000"); }, 0).empty())
        << "dropped before right 2";
    rig.Right(2, 0);
    EXPECT_EQ(rig.After([&] { rig.service->SetTextRequest("600000"); }, 1),
              (std::vector<Request>{Push(kText600000)}));
    EXPECT_TRUE(rig.After([&] { rig.service->SetTextRequest("000001"); }, 0).empty());
    const auto requests =
        rig.After([&] { rig.Give(kText600000, Filler(20, 'r') + Filler(20, 's') + "x"); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{Push(kText000001)}));
    EXPECT_EQ(CalcRemovals(rig.s), (std::vector<NodePath>{kText600000}))
        << "a new key ends the previous key's push";
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 547);
    EXPECT_EQ(frames[0].count, 2);
    EXPECT_EQ(frames[0].payload, Filler(20, 'r') + Filler(20, 's'));
    const auto& pushed = rig.service->m_vecPushPaths;
    EXPECT_EQ(std::count(pushed.begin(), pushed.end(), kText600000), 0);

    testing::internal::CaptureStderr();
    rig.Give(kText600000, Filler(20, 'u'), 1, 2);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.Sent().size(), 1u) << "an update of the earlier key is not the current key's answer";
    EXPECT_EQ(rig.service->m_textBusy, 1) << "and releases nothing";
    EXPECT_NE(log.find("not the current key's: dropped"), std::string::npos);

    // No key is waiting, so the notice only clears the busy mark and no request follows.
    EXPECT_EQ(rig.After([&] { rig.service->OnReceiveInvalidNode(kText000001); }, 0).size(), 0u);
    EXPECT_EQ(rig.service->m_textBusy, 0);
    EXPECT_EQ(rig.After([&] { rig.service->SetTextRequest("000001"); }, 1),
              (std::vector<Request>{Push(kText000001)}))
        << "the same key is asked again";
    // The total is still the one removal from the change of key. Ending the push of a path that is
    // about to be asked for again would cut off its own updates.
    EXPECT_EQ(CalcRemovals(rig.s).size(), 1u) << "without ending its own push";
}

TEST(CServerCalcService, ARightWithoutAHandlerSendsItsUnpackedAnswer)
{
    CalcRig rig;
    rig.Right(7, 1);
    const std::string unpacked = Filler(100, 'k');
    // The node holds the packed block and the host gets it unpacked: 100 bytes behind the 72-byte
    // head give the size 172. The service does not know the layout, so the count stays 0.
    rig.Give(CalcPath({7}), SimContent::PackBlock(unpacked));
    auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 553);
    EXPECT_EQ(frames[0].count, 0);
    EXPECT_EQ(frames[0].size, 172u);
    EXPECT_EQ(frames[0].payload, unpacked);
    rig.Give(CalcPath({7, 1}), SimContent::PackBlock(unpacked));
    EXPECT_EQ(rig.Sent().size(), 1u) << "only two-component paths";
}

// ---------------------------------------------------------------------------
// Partner picks, block index, block package, bulletins

TEST(CServerCalcService, PartnerPicksGoAsStored)
{
    CalcRig rig;
    rig.Right(1001, 4);
    // The frame kind follows the last path component, 563 for 1, 564 for 2 and 565 for 3, and the
    // count is the number of bytes, not of records. Component 5 is none of the four nodes the
    // right asks for, so its answer sends nothing.
    rig.Give(CalcPath({1001, 3}), Filler(500, 'h'));
    rig.Give(CalcPath({1001, 1}), "");
    rig.Give(CalcPath({1001, 5}), "x");
    const auto frames = rig.Sent();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 565);
    EXPECT_EQ(frames[0].count, 500);
    EXPECT_EQ(frames[0].size, 572u);
    EXPECT_EQ(frames[0].payload, Filler(500, 'h'));
    EXPECT_EQ(frames[1].subType, 563);
    EXPECT_EQ(frames[1].count, 0);
    EXPECT_EQ(frames[1].size, 72u);
}

TEST(CServerCalcService, TheBlockIndexCountsWholeRecordsOnly)
{
    // The parts add up to 51 + 51 + 4 + 36 + 9 = 151 bytes. The second name and the leading stock
    // fill their fields with no zero at the end, so the log line comes out right only if each text
    // stops at its field's width.
    const auto record = [](const char* first, char fill) {
        return SimContent::Field(first, 51) + std::string(51, fill) + ByteWriter().F32(1.25f).Take() +
               std::string(36, 'v') + std::string(9, 'L'); // a leading stock without its zero
    };
    struct Case
    {
        std::string unpacked;
        std::int32_t count;
        std::string logged; // empty: no record line
    };
    // Two records are 302 bytes and give count 2. The 300 bytes would hold one record and 149
    // more, yet the count is 0: data that does not divide evenly by 151 is not counted or logged
    // at all. The payload still goes to the host unchanged.
    const std::vector<Case> cases = {
        {record("A", 'x') + record("B", 'y'), 2,
         "[BLOCK] A-" + std::string(51, 'x') + "-平均涨幅1.25-领涨股LLLLLLLLL"},
        {std::string(300, 'z'), 0, ""},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        CalcRig rig;
        rig.Right(1000, 1);
        testing::internal::CaptureStderr();
        // The empty case hands over no bytes rather than a packed empty block, and the host still
        // gets a frame, with count 0.
        rig.Give(CalcPath({1000}), c.unpacked.empty() ? std::string() : SimContent::PackBlock(c.unpacked));
        const auto log = testing::internal::GetCapturedStderr();
        const auto frames = rig.Sent();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].subType, 567);
        EXPECT_EQ(frames[0].count, c.count);
        EXPECT_EQ(frames[0].payload, c.unpacked);
        EXPECT_EQ(log.find("[BLOCK]") != std::string::npos, !c.logged.empty()) << log;
        if (!c.logged.empty()) {
            EXPECT_NE(log.find(DebugOutputForm(c.logged)), std::string::npos) << log;
        }
    }
}

TEST(CServerCalcService, TheBlockPackageReplacesBlockZipWholeThenTellsTheHost)
{
    CalcRig rig;
    rig.Right(999, 1);
    // The service does not create this folder itself. The first answer comes while it is missing,
    // so the write fails and the host must not be told of a package that is not there.
    const auto folder = std::filesystem::path(rig.hostDir.Path()) / "StkBlock";
    const auto zip = folder / "block.zip";

    testing::internal::CaptureStderr();
    rig.Give(CalcPath({999}), SimContent::PackBlock("PK zip one"), 1, 1);
    auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.Sent().empty()) << "no StkBlock folder: nothing written, no frame";
    EXPECT_NE(log.find(zip.string()), std::string::npos) << log;

    std::filesystem::create_directory(folder);
    rig.Give(CalcPath({999}), SimContent::PackBlock("PK zip two"), 1, 2);
    auto frames = rig.Sent();
    // The frame has no payload: it only tells the host that the file is ready, so it may be sent
    // only after the file is completely in place.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 568);
    EXPECT_EQ(frames[0].count, 0);
    EXPECT_EQ(frames[0].size, 72u);
    std::ifstream in(zip, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "PK zip two");
    // Closed before the file is removed, because Windows does not delete a file that is still
    // open.
    in.close();

    // A folder in the way of the temporary file's rename: the old file stays.
    std::filesystem::remove(zip);
    // A folder with something in it now stands at the target name and cannot be replaced by a
    // file. The write fails at its last step, and neither a frame nor a change to the target may
    // follow.
    std::filesystem::create_directories(zip / "inner");
    testing::internal::CaptureStderr();
    rig.Give(CalcPath({999}), SimContent::PackBlock("PK zip three"), 1, 3);
    log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.Sent().size(), 1u);
    EXPECT_TRUE(std::filesystem::is_directory(zip));
    EXPECT_NE(log.find("block package not written"), std::string::npos) << log;

    rig.Give(CalcPath({999}), "", 2, 1);
    EXPECT_EQ(rig.Sent().size(), 1u) << "an empty answer only logs";
}

TEST(CServerCalcService, BulletinsAreReadWithinTheirData)
{
    const std::string two =
        Count(2) + Entry("A", 20240101, 20241231, "hello") + Entry("B", 20240101, 20241231, "");
    struct Case
    {
        const char* name;
        std::string data;
        std::vector<BulletinRecord> records;
        bool problem;
    };
    // Reading stops at the first entry that does not fit, keeps those before it and reports a
    // problem. A length of -268 would lead back to the start of the same entry, as the head has
    // 268 bytes. A count of 0 or below means no bulletins and is no problem; a count larger than
    // the data is not used to size anything, only the entries present are read.
    const std::vector<Case> cases = {
        {"two", two, {{"A", 20240101, 20241231, "hello"}, {"B", 20240101, 20241231, ""}}, false},
        {"second entry after 4 + 268 + 5",
         two.substr(0, 4 + 268 + 5 + 268),
         {{"A", 20240101, 20241231, "hello"}, {"B", 20240101, 20241231, ""}},
         false},
        {"none", Count(0), {}, false},
        {"negative count", Count(-5) + Entry("A", 1, 2, "x"), {}, false},
        {"negative length",
         Count(2) + Entry("A", 1, 2, "abc") + Entry("B", 1, 2, "", -268),
         {{"A", 1, 2, "abc"}},
         true},
        {"length beyond the data", Count(1) + Entry("A", 1, 2, "abc", 4), {}, true},
        {"count beyond the data",
         Count(0x7FFFFFFF) + Entry("A", 1, 2, "x") + Entry("B", 3, 4, ""),
         {{"A", 1, 2, "x"}, {"B", 3, 4, ""}},
         true},
        {"cut entry", Count(2) + Entry("A", 1, 2, "") + std::string(100, 'c'), {{"A", 1, 2, ""}}, true},
        {"title fills its field",
         Count(1) + std::string(256, 'T') + ByteWriter().I32(1).I32(2).I32(0).Take(),
         {{std::string(256, 'T'), 1, 2, ""}},
         false},
        {"short count", "ab", {}, true},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_EQ(ParseBulletins(c.data, &problem), c.records) << c.name;
        EXPECT_EQ(!problem.empty(), c.problem) << c.name << ": " << problem;
    }
}

TEST(CServerCalcService, BulletinsReachTheirWindowMadeOnce)
{
    CalcRig rig;
    rig.Right(998, 1);
    // The path ends in 0 because this rig leaves the product id alone.
    rig.Give(CalcPath({998, 0}), SimContent::PackBlock(Count(0)), 1, 1);
    EXPECT_EQ(rig.windowsMade, 0) << "N = 0: nothing is created or shown";
    const std::string data = Count(2) + Entry("A", 20240101, 20241231, "<b>x</b>") + Entry("B", 1, 2, "");
    rig.Give(CalcPath({998, 0}), SimContent::PackBlock(data), 1, 2);
    // The same data under a new sequence is shown again in the window made for the first answer,
    // so the window count stays at 1 while the calls rise to 2.
    rig.Give(CalcPath({998, 0}), SimContent::PackBlock(data), 1, 3);
    EXPECT_EQ(rig.windowsMade, 1);
    ASSERT_EQ(rig.shown.size(), 2u);
    EXPECT_EQ(rig.shown[0],
              (std::vector<BulletinRecord>{{"A", 20240101, 20241231, "<b>x</b>"}, {"B", 1, 2, ""}}));
    testing::internal::CaptureStderr();
    // The first entry already fails, so no record is left. The window keeps the bulletins it shows
    // instead of being emptied, and the reason goes to the log.
    rig.Give(CalcPath({998, 0}), SimContent::PackBlock(Count(3) + Entry("C", 1, 2, "", -268)), 1, 4);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rig.shown.size(), 2u);
    EXPECT_NE(log.find("gives the text length -268"), std::string::npos) << log;
    EXPECT_TRUE(rig.Sent().empty()) << "nothing goes to the host";
}
