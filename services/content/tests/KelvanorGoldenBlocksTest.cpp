// The quote library's answers as bytes written from the message layouts, one
// block of each kind, independent of the offsets the reader uses: the code
// table, the real-time quotes, a history answer (ticks) and a status notice.
#include "services/content/tests/KelvanorTestSupport.h"
#include "testsupport/CodecTestUtil.h"

using namespace kelvanor_test;

namespace {

using codec_test::Hex;

std::string Zeros(std::size_t n)
{
    return std::string(n, '\0');
}

std::int32_t GoldenCode(std::uint16_t index, std::uint16_t market)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(index) << 16) | market);
}

} // namespace

// 0x2131: a 7-byte header, then the body: the market text "SQ" in its 24
// bytes, zone hour 8 at 24, one session at 32 (opening 0900 at 34, closing
// 1500 at 44), one stock at 54, its 44-byte record ("au", "Gold") at 56.
TEST(KelvanorGoldenBlocks, CodeTable)
{
    const std::string block = Zeros(7) + "SQ" + Zeros(22) + Hex("08000000 00000000") + Hex("0100") +
                              Hex("8403 0000 0000 0000 0000") + Hex("dc05 0000 0000 0000 0000") +
                              Hex("0100") + "au" + Zeros(8) + "Gold" + Zeros(30);
    ASSERT_EQ(block.size(), 7u + 56 + 44);
    CKelvanorHarness k;
    auto& sq = k.AddService("SQ");
    k.link.Register(kSQ, &sq);
    k.link.OnDllMessage(0x2131, block);
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    const auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.subType, 1);
    EXPECT_EQ(frame.count, 1);
    EXPECT_EQ(frame.Values('L'), std::vector<std::string>{"au"});
    EXPECT_EQ(frame.Values('N'), std::vector<std::string>{"Gold"});
    EXPECT_EQ(Nibbles(frame.Values('F').at(0)), GoldenCode(0, kSQ));
    EXPECT_EQ(frame.Values('T').at(0), "0900-1500");
    EXPECT_EQ(*JoinBitSplit8(Bytes(frame.Values('Z').at(0))), 8);
}

// 0x2201: header, count 1 at 7, market "WH" at 9, then one 120-byte record:
// index 2, the time, previous close 10, open 10.5, high 11, low 9.5, latest
// 10.25, volume 100, amount 1025, the first bid 10 x 7 and ask 10.5 x 9.
TEST(KelvanorGoldenBlocks, Quotes)
{
    std::string values = Hex("00002041 00002841 00003041 00001841 00002441 0000c842 00208044") + Zeros(4);
    values += Hex("00002041") + Zeros(16); // bid prices 1-5
    values += Hex("0000e040") + Zeros(16); // bid volumes 1-5
    values += Hex("00002841") + Zeros(16); // ask prices 1-5
    values += Hex("00001041") + Zeros(16); // ask volumes 1-5
    const std::string block = Zeros(7) + Hex("0100 5748") + Hex("0200 c5d7ff53") + values + Zeros(2);
    ASSERT_EQ(block.size(), 11u + 120);
    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    k.link.OnDllMessage(0x2201, block);
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    const auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.kind, 302);
    EXPECT_EQ(frame.count, 1);
    EXPECT_EQ(Nibbles(frame.Values('F').at(0)), GoldenCode(2, kWH));
    EXPECT_EQ(Nibbles(frame.Values('D').at(0)), 20140829);
    EXPECT_EQ(Nibbles(frame.Values('T').at(0)), 93045);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('Y').at(0)), 10.0f);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('O').at(0)), 10.5f);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('H').at(0)), 11.0f);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('L').at(0)), 9.5f);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('N').at(0)), 10.25f);
    EXPECT_EQ(Nibbles(frame.Values('V').at(0)), 100);
    EXPECT_EQ(*JoinByteSplit64(Bytes(frame.Values('A').at(0))), 1025);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('b').at(0).substr(0, 4)), 10.0f);
    EXPECT_EQ(Nibbles(frame.Values('B').at(0).substr(0, 32)), 7);
    EXPECT_FLOAT_EQ(Decimal(frame.Values('s').at(0).substr(0, 4)), 10.5f);
    EXPECT_EQ(Nibbles(frame.Values('S').at(0).substr(0, 32)), 9);
}

// 0x2501: header, market "WH" at 7, index 1 at 9, period 3 (ticks) at 11,
// count 1 at 13, the records' address at 17; one 16-byte tick {time, price
// 1.25, volume 100, amount 125}. The re-queued item is market, index, period
// and the record; the host gets one tick.
TEST(KelvanorGoldenBlocks, HistoryTicks)
{
    const std::string record = Hex("c5d7ff53 0000a03f 0000c842 0000fa42");
    const auto address = reinterpret_cast<std::uint64_t>(record.data());
    std::string addressBytes;
    for (int i = 0; i < 8; ++i)
        addressBytes.push_back(static_cast<char>((address >> (8 * i)) & 0xFF));
    const std::string block = Zeros(7) + Hex("5748 0100 0300 01000000") + addressBytes;
    std::string item, error;
    ASSERT_TRUE(CDRQuoteLink::BuildHistoryItem(block, item, &error)) << error;
    EXPECT_EQ(item, Hex("5748 0100 0300") + record);

    CKelvanorHarness k;
    auto& wh = k.AddService("WH");
    k.link.Register(kWH, &wh);
    k.link.OnWindowData(0x2501, item);
    ASSERT_EQ(k.h.host.messages.size(), 1u);
    const auto frame = Decode(k.h.host.messages[0].first);
    EXPECT_EQ(frame.subType, 256);
    ASSERT_EQ(frame.count, 2);
    const auto tick = frame.Item(1, 196);
    EXPECT_EQ(Nibbles(tick.substr(0, 32)), 20140829);
    EXPECT_EQ(Nibbles(tick.substr(32, 32)), 93045);
    EXPECT_FLOAT_EQ(Decimal(tick.substr(64, 4)), 1.25f);
    EXPECT_EQ(Nibbles(tick.substr(68, 32)), 100);
    EXPECT_EQ(*JoinByteSplit64(Bytes(tick.substr(100, 64))), 125);
}

// 0x2801: the status code at 0 (3: connection lost), the text from 4.
TEST(KelvanorGoldenBlocks, StatusNotice)
{
    CKelvanorHarness k;
    k.link.OnDllMessage(0x2801, Hex("03000000 6c6f7374 00"));
    ASSERT_EQ(k.h.settings.rows.size(), 1u);
    EXPECT_EQ(k.h.settings.rows[0], "8888|0|" + Gbk("重新连接") + "|lost");
}
