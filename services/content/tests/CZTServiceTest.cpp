// The limit-up content service: the root node at start (not under 2057), a
// node per right, each entered once among the pushed paths, and the five
// senders' frames.
#include "services/content/CZTService.h"

#include "services/content/CMCService.h"
#include "services/content/CWTService.h"
#include "services/content/CZT4Service.h"
#include "services/content/ContentServices.h"
#include "services/content/KelvanorTime.h"
#include "services/content/tests/ContentTestSupport.h"
#include "settings/CServiceFactory.h"

using namespace content_test;

namespace {

// The constructor's deps is a local that carries only a pointer to the zone, so the zone has to be
// a member. Its fixed 8 * 3600 = 28800 seconds keep the expected times independent of the machine.
struct ZtRig
{
    CServiceHarness s;
    CZTService* service = nullptr;
    CFixedZone zone{8 * 3600};

    explicit ZtRig(std::int32_t id, bool start = true)
    {
        ContentDeps deps;
        deps.zone = &zone;
        service = &s.Add<CZTService>(id, deps);
        EXPECT_TRUE(s.Connect());
        if (start)
            service->Start();
    }
    // Wraps the bytes with PackBlock first; tests with empty data or data that is no block call
    // Answer directly.
    std::vector<Frame> Answered(const NodePath& path, const std::string& bytes)
    {
        Answer(*service, path, SimContent::PackBlock(bytes));
        return Frames(s.h.host);
    }
};

// One pick record of 22 bytes: id 1, label 7, time 8, price 4, red 1 and market 1.
std::string Pick(std::uint8_t id, const char* label, std::int64_t time, std::int32_t price, std::uint8_t red,
                 std::uint8_t market)
{
    ByteWriter out;
    out.U8(id);
    std::string text(label);
    // Six digits leave one zero byte; a label of seven characters fills the field and has none.
    text.resize(7, '\0');
    return out.Take() + text + ByteWriter().I64(time).I32(price).U8(red).U8(market).Take();
}

// Gives the packed word that the price fields of a short pick carry.
std::uint32_t Bits(float value)
{
    PackedDecimal d;
    PackedDecimal::FromFloat(&value, &d);
    return d.bits;
}

// One short pick record of 42 bytes: code 7, name 13, two times of 4 each, market 1, two prices of
// 4 each, sType 1 and the new price 4.
std::string ShortPick(std::int32_t inTime, std::int32_t outTime, float inPrice, float outPrice,
                      float newPrice)
{
    std::string code("600000");
    code.resize(7, '\0');
    std::string name = G("浦发银行");
    name.resize(13, '\0');
    ByteWriter out;
    // The market is fixed at 1 and sType at 3. An outPrice of 0 is written as a fixed word instead
    // of being converted.
    out.I32(inTime)
        .I32(outTime)
        .U8(1)
        .U32(Bits(inPrice))
        .U32(outPrice == 0 ? 0x40000000u : Bits(outPrice))
        .U8(3)
        .U32(Bits(newPrice));
    return code + name + out.Take();
}

// The names come in document order, so comparing the list also shows a wrong order or a surplus
// element.
std::vector<std::string> Children(pugi::xml_node node)
{
    std::vector<std::string> names;
    for (auto child : node.children())
        names.push_back(child.name());
    return names;
}

} // namespace

TEST(CZTService, RootAndRightsAreAskedWithPushAndCancelledAtTheStop)
{
    ZtRig rig(2051, false);
    rig.service->Start();
    // A first argument of 2 sends nothing; each call with 1 sends a request, the repeated one too.
    rig.service->ProcessHostRequest(2, 5);
    rig.service->ProcessHostRequest(1, 5);
    rig.service->ProcessHostRequest(1, 5);
    auto requests = WaitRequests(rig.s, 3);
    Settle();
    // Read again after Settle, because the wait can end at the third request and a fourth would go
    // unseen.
    requests = NodeRequests(rig.s);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0], (Request{103, 0, 0, NodePath{2051}}));
    EXPECT_EQ(requests[1], (Request{103, 0, 0, NodePath{2051, 5}}));
    EXPECT_EQ(requests[2], (Request{103, 0, 0, NodePath{2051, 5}}));
    rig.service->Stop();
    WaitFor([&] { return rig.s.peer.Count(104) >= 2; });
    Settle();
    EXPECT_EQ(rig.s.peer.Count(104), 2); // each path once
    rig.service->Start();
    // Four in all: the restart asks for the root only, so the right does not outlast Stop.
    WaitRequests(rig.s, 4);
    rig.service->Stop();
    WaitFor([&] { return rig.s.peer.Count(104) >= 3; });
    Settle();
    EXPECT_EQ(rig.s.peer.Count(104), 3); // the restart added one subscription, the stop ended it
}

TEST(CZTService, TheNoticeServiceAsksOnlyForItsRights)
{
    ZtRig rig(2057);
    Settle();
    EXPECT_TRUE(NodeRequests(rig.s).empty());
    rig.service->ProcessHostRequest(1, 5);
    EXPECT_EQ(WaitRequests(rig.s, 1)[0].path, (NodePath{2057, 5}));
}

TEST(CZTService, OnlyTheFirstRootAnswerSetsTheStartDataFlag)
{
    ZtRig rig(2053);
    // The answer for a right leaves the flag alone; the first root answer sets it, and the second
    // reports nothing more.
    rig.Answered(NodePath{2053, 5}, "right");
    EXPECT_TRUE(rig.s.h.starter.startOvers.empty());
    rig.Answered(NodePath{2053}, "root");
    Answer(*rig.service, NodePath{2053}, SimContent::PackBlock("again"), 2, 2);
    EXPECT_EQ(rig.s.h.starter.startOvers, (std::vector<std::pair<int, int>>{{6, 2053}}));
    EXPECT_TRUE(rig.service->HasStartData());
}

TEST(CZTService, PickListsBecomeItemDocuments)
{
    // The first time needs 64 bits, and the second record's negative numbers show that time and
    // price are signed.
    const auto two = Pick(1, "600000", 202612121030LL, 1250, 1, 1) + Pick(2, "ABCDEFG", -7, -3, 0, 2);
    struct Case
    {
        std::int32_t id;
        std::string data;
        std::size_t items;
    };
    // Two records are 44 bytes. A 45th byte is dropped; 21 bytes, one short of a record, give no
    // item but still a document. 2052 reads the same layout.
    for (const auto& c : {Case{2051, two, 2}, Case{2051, two + "x", 2}, Case{2051, two.substr(0, 21), 0},
                          Case{2052, two, 2}}) {
        ZtRig rig(c.id);
        const auto frames = rig.Answered(NodePath{static_cast<std::uint16_t>(c.id)}, c.data);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].subType, c.id == 2051 ? 513 : 516);
        EXPECT_EQ(frames[0].count, 1);
        pugi::xml_document document;
        ASSERT_TRUE(ParseXml(frames[0].payload, document));
        auto root = document.child("root");
        EXPECT_STREQ(root.attribute("xml:space").value(), "preserve");
        std::vector<pugi::xml_node> items(root.children("item").begin(), root.children("item").end());
        ASSERT_EQ(items.size(), c.items);
        if (c.items == 0)
            continue;
        // The record holds the market for both services, but only 2051 writes it into the
        // document.
        if (c.id == 2051) {
            EXPECT_EQ(Children(items[0]),
                      (std::vector<std::string>{"id", "market", "Label", "inTime", "inPrice", "bRed"}));
            EXPECT_STREQ(items[1].child("market").text().get(), "2");
        } else {
            EXPECT_EQ(Children(items[0]),
                      (std::vector<std::string>{"id", "Label", "inTime", "inPrice", "bRed"}));
        }
        EXPECT_STREQ(items[0].child("Label").text().get(), "600000");
        EXPECT_STREQ(items[0].child("inTime").text().get(), "202612121030");
        EXPECT_STREQ(items[0].child("inPrice").text().get(), "1250");
        EXPECT_STREQ(items[0].child("bRed").text().get(), "1");
        // The label fills its seven bytes and the time follows at once, with no zero byte in
        // between for -7, so the width must end the text.
        EXPECT_STREQ(items[1].child("Label").text().get(), "ABCDEFG");
        EXPECT_STREQ(items[1].child("inTime").text().get(), "-7");
        EXPECT_STREQ(items[1].child("inPrice").text().get(), "-3");
    }
}

TEST(CZTService, EmptyDataGivesABareHead)
{
    for (const std::int32_t id : {2050, 2051, 2052, 2053, 2057}) {
        ZtRig rig(id);
        Answer(*rig.service, NodePath{static_cast<std::uint16_t>(id), 3}, "");
        Answer(*rig.service, NodePath{static_cast<std::uint16_t>(id), 4}, "not a block", 2, 2);
        const auto frames = Frames(rig.s.h.host);
        // Both answers give the 72-byte head alone with count 0, unlike a block too short for one
        // record, which gives a document without items and count 1.
        ASSERT_EQ(frames.size(), 2u) << id;
        const std::map<std::int32_t, std::int32_t> subTypes = {
            {2050, 514}, {2051, 513}, {2052, 516}, {2053, 517}, {2057, 522}};
        for (const auto& frame : frames) {
            EXPECT_EQ(frame.subType, subTypes.at(id));
            EXPECT_EQ(frame.count, 0);
            EXPECT_EQ(frame.size, 72u);
        }
    }
}

TEST(CZTService, PoolAndNoticeBytesPassUnchanged)
{
    // The length 6 keeps the zero byte and the one after it; a plain literal would stop after
    // pool.
    const std::string bytes("pool\0\xFF", 6);
    for (const std::int32_t id : {2053, 2057}) {
        ZtRig rig(id);
        const auto frames = rig.Answered(NodePath{static_cast<std::uint16_t>(id), 1}, bytes);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].subType, id == 2053 ? 517 : 522);
        EXPECT_EQ(frames[0].count, 1);
        EXPECT_EQ(frames[0].payload, bytes);
    }
}

TEST(CZTService, ShortPicksTakeTheirTimesInTheHostZone)
{
    ZtRig rig(2050);
    // 2026-12-12 02:30 UTC is 10:30 at UTC+8.
    const std::int32_t in = 1'765'506'600;
    // Three records of 42 bytes; the four bytes left over are dropped.
    const auto frames = rig.Answered(NodePath{2050}, ShortPick(in, 0, 12.5f, 0, 9.87f) +
                                                         ShortPick(in, in + 3600, 12.5f, 13.25f, 9.87f) +
                                                         ShortPick(-5, 0, 1, 0, 1) + "rest");
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].subType, 514);
    // Searching backwards from position 0 tests only the start of the payload: the declaration
    // must come first, and it names no encoding.
    EXPECT_EQ(frames[0].payload.rfind("<?xml version=\"1.0\"?>", 0), 0u) << frames[0].payload;
    pugi::xml_document document;
    ASSERT_TRUE(ParseXml(frames[0].payload, document));
    auto root = document.child("ShortData");
    std::vector<pugi::xml_node> items(root.children("ShortItem").begin(), root.children("ShortItem").end());
    ASSERT_EQ(items.size(), 3u);
    // With an exit time and exit price of 0 the item has seven elements; the second pick adds
    // OutStockTime and outPrice, which makes nine.
    EXPECT_EQ(Children(items[0]), (std::vector<std::string>{"StockCode", "StockName", "InStockTime", "market",
                                                            "inPrice", "sType", "newPrice"}));
    EXPECT_EQ(Children(items[1]).size(), 9u);
    EXPECT_STREQ(items[0].child("StockCode").text().get(), "600000");
    EXPECT_EQ(std::string(items[0].child("StockName").text().get()), G("浦发银行"));
    // The zone's 28800 seconds move 02:30 to 10:30, and the text runs from year to minute without
    // separators. The second pick's exit, 3600 seconds later, ends in 1130.
    EXPECT_STREQ(items[0].child("InStockTime").text().get(), "202512121030");
    // Entry and exit prices are written with four decimals, the new price with two.
    EXPECT_STREQ(items[0].child("inPrice").text().get(), "12.5000");
    EXPECT_STREQ(items[0].child("newPrice").text().get(), "9.87");
    EXPECT_STREQ(items[0].child("market").text().get(), "1");
    EXPECT_STREQ(items[0].child("sType").text().get(), "3");
    EXPECT_STREQ(items[1].child("OutStockTime").text().get(), "202512121130");
    EXPECT_STREQ(items[1].child("outPrice").text().get(), "13.2500");
    // A time the zone cannot convert: the element is there and empty.
    EXPECT_TRUE(items[2].child("InStockTime"));
    // A missing element would give an empty string here too; the check above tells the two cases
    // apart.
    EXPECT_STREQ(items[2].child("InStockTime").text().get(), "");
}

TEST(CZTService, TheFactoryMakesTheLimitUpAndGroupServices)
{
    CSessionHarness h;
    CServiceFactory factory;
    RegisterContentServices(factory, ContentServiceSetup{});
    // A temporary is enough: the created service lives until the end of the expression, and the
    // cast gives null for another type.
    for (std::int32_t id : {2050, 2051, 2052, 2053, 2057})
        EXPECT_NE(dynamic_cast<CZTService*>(factory.Create(id, h.context).get()), nullptr) << id;
    for (std::int32_t id : {2054, 2055})
        EXPECT_NE(dynamic_cast<CMCService*>(factory.Create(id, h.context).get()), nullptr) << id;
    EXPECT_NE(dynamic_cast<CWTService*>(factory.Create(33, h.context).get()), nullptr);
    auto indicator = factory.Create(2063, h.context);
    ASSERT_NE(dynamic_cast<CZT4Service*>(indicator.get()), nullptr);
    // This casts sideways to an interface and succeeds only if the created object implements it.
    EXPECT_NE(dynamic_cast<ILimitUpIndicatorRequests*>(indicator.get()), nullptr)
        << "the router's query finds it";
    ShutdownContentServices();
}
