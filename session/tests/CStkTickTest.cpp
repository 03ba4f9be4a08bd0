// The tick senders: the 268-byte frame of skipped ticks, the tick item from its
// layout table, the skip rules, the three-level and partner items (32-bit level
// volumes, the compact first level). Frames are read back with hostsim's decoders.
#include "session/CStkTick.h"

#include "session/tests/RecordTestSupport.h"

namespace {

using namespace wire;

constexpr std::int32_t kTickCode = 600000;

// The label is set before any sender runs, and the expected identity items carry the market that
// goes with it. Sent() gives a frame's raw bytes for exact comparison and throws if that frame was
// never posted; Frames() decodes what the host has received so far, anew on each call.
struct Senders
{
    explicit Senders(std::int32_t id = 513)
    {
        auto& kind = s.Kind(id);
        kind.SetLabel("SH");
    }
    std::vector<DecodedFrame> Frames() { return HostFrames(s.h.host); }
    std::string Sent(std::size_t i) const { return s.h.host.messages.at(i).first; }

    CServiceHarness s;
};

// The volume of 5e9 does not fit 32 bits and the amount needs more than 32, so the layout test
// sees how each width is handled. The prices 10.5 and 11 are exact in a float.
TickRecord Tick(std::int32_t time, float price)
{
    TickRecord t;
    t.time = time;
    t.price = price;
    t.volume = 5e9;
    t.amount = 123456789012.0;
    t.buyPrice = 10.5f;
    t.sellPrice = 11.0f;
    return t;
}

// The six level volumes all differ, so a swapped level or side shows up in the bytes. 70000 and
// 70001 exceed 65535 and would not survive a 16-bit field.
Level3TickRecord Level3(std::int32_t time, float price)
{
    Level3TickRecord t;
    t.time = time;
    t.price = price;
    t.volume = 1000;
    t.amount = 10750;
    t.buyPrice = {10.5f, 10.0f, 9.5f};
    t.buyVolume = {70000, 2, 3};
    t.sellPrice = {10.75f, 11.0f, 12.5f};
    t.sellVolume = {4, 5, 70001};
    return t;
}

} // namespace

// Skipped ticks do not suppress the frame: the 72-byte head and one 196-byte identity item still
// go out, 268 bytes in all. An empty list, by contrast, sends nothing.
TEST(CStkTick, TicksThatAreAllSkippedLeaveThe268ByteIdentityFrame)
{
    Senders t;
    const std::vector<TickRecord> ticks = {Tick(kQuoteTime, 0.0005f), Tick(kQuoteTime + 3, 0.0005f)};
    CStkTick::SendTickData(*t.s.h.settings.catalogue.GetService(513), ticks, kTickCode);
    ASSERT_EQ(t.s.h.host.messages.size(), 1u);
    EXPECT_EQ(t.Sent(0), Head(303, 256, 1) + Identity(kMarketSH, kTickCode, 196));
    EXPECT_EQ(t.Sent(0).size(), 268u);
}

TEST(CStkTick, TickItemFollowsItsLayout)
{
    Senders t;
    const std::vector<TickRecord> ticks = {Tick(kQuoteTime, 10.75f)};
    CStkTick::SendTickData(*t.s.h.settings.catalogue.GetService(513), ticks, kTickCode);
    // The volume wraps to its low 32 bits: 5000000000 - 4294967296 = 705032704. The amount goes
    // through the 64-bit field and stays whole.
    std::string item = M32(kQuoteDate) + M32(kQuoteClock) + Pd(kPd10_75) + M32(705032704) +
                       M64(123456789012) + Pd(kPd10_5) + Pd(kPd11);
    // The fields take 172 bytes: three M32 of 32, one M64 of 64 and three prices of 4. The rest of
    // the 196-byte item must be zero.
    item.resize(196, '\0');
    EXPECT_EQ(t.Sent(0), Head(303, 256, 2) + Identity(kMarketSH, kTickCode, 196) + item);
}

TEST(CStkTick, SkipRulesOfEachForm)
{
    // (time, price): sent by the plain forms / by the partner form.
    struct Case
    {
        std::int32_t time;
        float price;
        bool plain, partner;
    };
    // The plain forms need a time above 0 and a price of at least 0.001, so 0.001 passes and
    // 0.0009 does not. The partner form looks at the time alone and sends even a price of 0.
    const Case cases[] = {{kQuoteTime, 0.001f, true, true}, {kQuoteTime, 0.0009f, false, true},
                          {kQuoteTime, 0.0f, false, true},  {0, 10.0f, false, false},
                          {-1, 10.0f, false, false},        {kQuoteTime, 10.0f, true, true}};
    for (const auto& c : cases) {
        // A fresh harness for each case keeps frames 0 to 3 in the order of the four calls below.
        Senders t(769);
        CStkTick::SendTickData(*t.s.h.settings.catalogue.GetService(769),
                               std::vector<TickRecord>{Tick(c.time, c.price)}, kTickCode);
        CStkTick::SendTickDataForTW(*t.s.h.settings.catalogue.GetService(769),
                                    std::vector<TickRecord>{Tick(c.time, c.price)}, kTickCode);
        CStkTick::SendTickDataExForLvl3(*t.s.h.settings.catalogue.GetService(769),
                                        std::vector<Level3TickRecord>{Level3(c.time, c.price)}, kTickCode);
        CStkTick::SendTickDataForTWKPQvl3(*t.s.h.settings.catalogue.GetService(769), kTickCode,
                                          std::vector<KPQLevel3TickRecord>{{Level3(c.time, c.price), 0}}, 0);
        const auto frames = t.Frames();
        ASSERT_EQ(frames.size(), 4u);
        // The count includes the identity item, so 2 means the tick was sent and 1 means it was
        // skipped.
        const int plain = c.plain ? 2 : 1, partner = c.partner ? 2 : 1;
        EXPECT_EQ(frames[0].count, plain) << c.time << " " << c.price;
        EXPECT_EQ(frames[1].count, plain) << c.time << " " << c.price;
        EXPECT_EQ(frames[2].count, plain) << c.time << " " << c.price;
        EXPECT_EQ(frames[3].count, partner) << c.time << " " << c.price;
        EXPECT_EQ(frames[2].subType, 1035) << "three-level ticks of service 769";
        EXPECT_EQ(frames[3].subType, 1025);
    }
}

TEST(CStkTick, NothingForAnEmptyListOrAnUnknownService)
{
    Senders t;
    CStkTick::SendTickData(*t.s.h.settings.catalogue.GetService(513), std::vector<TickRecord>{}, kTickCode);
    // An unknown service: the catalogue hands the caller nothing to send with.
    EXPECT_EQ(t.s.h.settings.catalogue.GetService(999), nullptr);
    CStkTick::SendTickDataForTWKPQvl3(*t.s.h.settings.catalogue.GetService(513), kTickCode,
                                      std::vector<KPQLevel3TickRecord>{}, 1);
    EXPECT_TRUE(t.s.h.host.messages.empty());
}

// The three-level records' level volumes are 32 bits wide: 70000 arrives whole.
TEST(CStkTick, ThreeLevelItemCarriesEveryLevel)
{
    Senders t;
    CStkTick::SendTickDataExForLvl3(*t.s.h.settings.catalogue.GetService(513),
                                    std::vector<Level3TickRecord>{Level3(kQuoteTime, 10.75f)}, kTickCode);
    // Nine M32 fields of 32 bytes, one M64 of 64 and seven prices of 4 make 288 + 64 + 28 = 380,
    // so this item has no padding.
    std::string item = M32(kQuoteDate) + M32(kQuoteClock) + Pd(kPd10_75) + M32(1000) + M64(10750) +
                       Pd(kPd10_5) + Pd(kPd10) + Pd(kPd9_5) + M32(70000) + M32(2) + M32(3) + Pd(kPd10_75) +
                       Pd(kPd11) + Pd(kPd12_5) + M32(4) + M32(5) + M32(70001);
    ASSERT_EQ(item.size(), 380u);
    EXPECT_EQ(t.Sent(0), Head(303, 1024, 2) + Identity(kMarketSH, kTickCode, 380) + item);
    // The record is copied because the vector that Frames() returns is gone after this statement;
    // a reference into it would dangle.
    const auto d = t.Frames()[0].records.at(1);
    EXPECT_EQ(d.Ints("buyVolume"), (std::vector<std::int64_t>{70000, 2, 3}));
}

TEST(CStkTick, PartnerItemCarriesItsTailAndTheCompactFirstLevel)
{
    Senders t(1);
    const std::vector<KPQLevel3TickRecord> ticks = {{Level3(kQuoteTime, 10.75f), -7}};
    // Both calls send the same ticks; only the last argument differs, 0 for the full item and 1
    // for the compact one.
    CStkTick::SendTickDataForTWKPQvl3(*t.s.h.settings.catalogue.GetService(1), kTickCode, ticks, 0);
    CStkTick::SendTickDataForTWKPQvl3(*t.s.h.settings.catalogue.GetService(1), kTickCode, ticks, 1);
    // The label's first letter is the low byte and its second the high byte: 0x53 | 0x4800 =
    // 0x4853.
    const std::uint16_t market = 'S' | 'H' << 8;
    std::string full = M32(kQuoteDate) + M32(kQuoteClock) + Pd(kPd10_75) + M32(1000) + M64(10750) +
                       Pd(kPd10_5) + Pd(kPd10) + Pd(kPd9_5) + M32(70000) + M32(2) + M32(3) + Pd(kPd10_75) +
                       Pd(kPd11) + Pd(kPd12_5) + M32(4) + M32(5) + M32(70001) +
                       Le32(static_cast<std::uint32_t>(-7));
    // The tail is a plain 4-byte little-endian integer, not a 32-byte M32 field, hence 380 + 4.
    ASSERT_EQ(full.size(), 384u);
    EXPECT_EQ(t.Sent(0), Head(303, 1025, 2) + Identity(market, kTickCode, 384) + full);

    // Compact: bytes 164-203 overwritten (a 32-bit volume saturates in the
    // 16-bit field); bytes 204 onward keep the three-level part.
    std::string compact = full;
    // The 40 bytes are two 16-byte volumes and two 4-byte prices. They cover the three buy prices
    // at 164-175 and the first 28 bytes of the first buy volume at 176-207, whose last 4 bytes
    // stay. Buy volume 70000 becomes 65535, while sell volume 4 fits.
    compact.replace(164, 40, M16(0xFFFF) + M16(4) + Pd(kPd10_5) + Pd(kPd10_75));
    EXPECT_EQ(t.Sent(1), Head(303, 1025, 2) + Identity(market, kTickCode, 384) + compact);
    const auto d = t.Frames()[1].records.at(1);
    EXPECT_EQ(d.Int("compact"), 1);
    EXPECT_EQ(d.Int("buyVolume1"), 0xFFFF);
    EXPECT_EQ(d.Price("sell1"), 10.75);
    EXPECT_EQ(d.Int("tail"), -7);
}
