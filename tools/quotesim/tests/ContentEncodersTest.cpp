// quotesim's writers of the content services' nodes against golden bytes
// written from the record layouts, its content model drawn from a seed, and
// the node controls (withhold, invalid, valid).
#include "tools/quotesim/ContentEncoders.h"

#include "foundation/codec/CCompressManage.h"
#include "testsupport/CodecTestUtil.h"
#include "tools/quotesim/ContentFixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

using namespace SimContent;

namespace {

using codec_test::Hex;

// Compares encoded records with strings spelled out by Hex and Zeros, integers little-endian and
// text fields padded with zeros, and checks compressed blocks by unpacking them again. The later
// tests draw a whole model from a seed and follow it two ways: through DescribeModel into log
// lines, and through AddNodes into a fixture's nodes, which ApplyNodeControl then changes. Equal
// seeds give equal models, so a test can draw the model again to compare.
std::string Zeros(std::size_t n)
{
    return std::string(n, '\0');
}

} // namespace

TEST(ContentEncoders, SectorRecordsAndEntriesFollowTheirLayouts)
{
    // 70 bytes: three int32 words, a 50-byte name, then the uint16 words 3, 2059 (0x080b), 0 and
    // 1, the first being the number of path components.
    EXPECT_EQ(SectorRecord(1, 0, 3, "AB", NodePath{2059, 0, 1}),
              Hex("01000000 00000000 03000000") + "AB" + Zeros(48) + Hex("0300 0b08 0000 0100"));
    EXPECT_EQ(SectorStock("x"), std::string(8, '\x5A') + "x" + Zeros(31));
    EXPECT_EQ(SectorFile("a.REG", 5, 1), "a.REG" + Zeros(25) + Hex("05000000 01000000"));
    // 30 name bytes and two int32 words make 38, however long the name given.
    EXPECT_EQ(SectorFile(std::string(40, 'n'), 5, 1).size(), 38u) << "the name is cut to its field";
}

TEST(ContentEncoders, BlockListRecordsFollowTheirLayouts)
{
    // 70000 is 0x11170 and needs more than 16 bits, so a field narrowed to uint16 would show here.
    EXPECT_EQ(BlkRecord(0, 70000, 1, 0, 2, "t"),
              Hex("00000000 70110100 01000000 00000000 02000000") + "t" + Zeros(49));
    EXPECT_EQ(BlkStock("s"), Hex("5a5a5a5a") + "s" + Zeros(31));
}

TEST(ContentEncoders, ExtendedDataDefinitionsAndRecordsFollowTheirLayouts)
{
    EXPECT_EQ(ExtDefinitions({{"P", 1, 2}}),
              Zeros(10) + Hex("0100") + "P" + Zeros(39) + Hex("01000000 02000000"));
    // Kind 0 is text padded to its size; kind 1 is an int32 even with size 0, so -2 becomes
    // feffffff. The text field of size -3 writes nothing, which leaves 4 + 4 bytes.
    EXPECT_EQ(ExtRecord({{"C", 0, 4}, {"N", 1, 0}, {"Z", 0, -3}}, {{0, "AB"}, {-2, ""}, {0, "ignored"}}),
              "AB" + Zeros(2) + Hex("feffffff"));
}

TEST(ContentEncoders, HistoryBlocksChainTheirRecords)
{
    EXPECT_EQ(HistIndexRecord(5), Hex("05000000 00000000 00000000"));
    const HistRecord r0{0x01020304, 1, 2, 3, 4, 5, 1.0f};
    const HistRecord r1{0x01020305, 1, 2, 3, 4, 6, 1.0f};
    EXPECT_EQ(HistRecordBytes(r0), Hex("04030201 01000000 02000000 03000000 04000000 05000000 0000803f"));
    // After the words 7 and 2 (the record count), the first record stands whole and the next as
    // its XOR with the one before. Volumes 5 and 6 tell XOR from subtraction: 5 ^ 6 is 3, the
    // difference would be 1.
    EXPECT_EQ(HistBlock(7, {r0, r1}),
              Hex("07000000 02000000") + HistRecordBytes(r0) +
                  Hex("01000000 00000000 00000000 00000000 00000000 03000000 00000000"));
}

TEST(ContentEncoders, BlocksArePackedWithAndWithoutTheZeroWordStage)
{
    // Eight bytes, the first word non-zero: the zero-word block 08000000 | 01 |
    // 01 01, stored as it is in a block of 7 + 9 bytes.
    EXPECT_EQ(PackTwoStage(Hex("01000000 00000000")), Hex("07000000 07000000 08000000 01 01 01 00"));
    // Nine bytes of overhead: two uint32 lengths, equal for data stored as it is, and a closing
    // zero.
    EXPECT_EQ(PackBlock("ab"), Hex("02000000 02000000") + "ab" + Zeros(1))
        << "kept as it is when zlib does not shrink it";
    const std::string data(1000, 'q');
    const auto packed = PackBlock(data);
    // A bound instead of exact bytes, since deflate output may differ between zlib builds; the
    // round trip below checks the content.
    EXPECT_LT(packed.size(), 100u);
    EXPECT_EQ(CCompressManage::UnCompressData(packed, false), data);
    // The 56 zeros add 14 zero words behind 250 non-zero ones, so the zero-word stage meets both
    // kinds.
    const auto twoStage = PackTwoStage(data + std::string(56, '\0'));
    EXPECT_EQ(CCompressManage::UnCompressData(twoStage, true), data + std::string(56, '\0'));
}

TEST(ContentFixture, TheSameSeedDrawsTheSameModel)
{
    const auto a = MakeModel(7, {});
    const auto b = MakeModel(7, {});
    // A second seed shows that the draw depends on it; a model fixed in code would pass the first
    // comparison.
    const auto c = MakeModel(8, {});
    EXPECT_EQ(DescribeModel(a), DescribeModel(b));
    EXPECT_NE(DescribeModel(a), DescribeModel(c));
    ASSERT_EQ(a.sectors.size(), 2u);
    EXPECT_EQ(a.sectors[1].serviceId, 2059);
    EXPECT_EQ(a.history.size(), 2u);
    EXPECT_EQ(a.history[0].nodes[0][1].second.size(), 250u);
    EXPECT_TRUE(a.history[0].nodes[0][0].second.empty());
}

TEST(ContentFixture, TheLogCarriesTheValuesOfTheNodes)
{
    const auto model = MakeModel(7, {});
    bool history = false, extdata = false;
    for (const auto& line : DescribeModel(model)) {
        // DescribeModel's lines come without the outer braces, which the parser needs.
        const auto json = QJsonDocument::fromJson(QByteArray::fromStdString("{" + line + "}"));
        ASSERT_TRUE(json.isObject()) << line;
        const auto object = json.object();
        if (object["what"] == "history" && object["market"] == 513 && object["node"] == 1 && !history) {
            const auto& blocks = model.history[0].nodes[0];
            const auto block = std::find_if(blocks.begin(), blocks.end(),
                                            [&](const auto& b) { return b.first == object["code"].toInt(); });
            ASSERT_NE(block, blocks.end()) << line;
            const auto& records = block->second;
            const auto logged = object["records"].toArray();
            ASSERT_EQ(logged.size(), static_cast<qsizetype>(records.size()));
            // `history` stays false here, so the search goes on to a block that has records to
            // compare.
            if (records.empty())
                continue;
            const auto first = logged[0].toArray();
            const auto& r = records[0];
            EXPECT_EQ(first[0].toInt(), r.time);
            EXPECT_EQ(first[1].toInt(), r.open);
            EXPECT_EQ(first[4].toInt(), r.close);
            EXPECT_EQ(first[5].toInt(), r.volume);
            // The allowance is 0.1 percent plus 0.001, so 50000 may be off by about 50 and a value
            // near zero still has room.
            EXPECT_NEAR(first[6].toDouble(), r.amount, 1e-3 * std::abs(r.amount) + 1e-3);
            history = true;
        }
        if (object["what"] == "extdata" && !extdata) {
            const auto& pair = model.ext[0];
            ASSERT_EQ(object["agent"].toInt(), pair.agentId);
            const auto records = object["records"].toArray();
            ASSERT_EQ(records.size(), static_cast<qsizetype>(pair.wholeMarket.size()));
            ASSERT_FALSE(pair.wholeMarket.empty());
            const auto first = records[0].toArray();
            for (std::size_t i = 0; i < pair.fields.size(); ++i) {
                const auto& value = pair.wholeMarket[0][i];
                if (pair.fields[i].kind != 0)
                    EXPECT_EQ(first[static_cast<qsizetype>(i)].toInt(), value.number) << pair.fields[i].name;
                else
                    EXPECT_EQ(first[static_cast<qsizetype>(i)].toString().toLatin1().toStdString(),
                              value.text)
                        << pair.fields[i].name;
            }
            EXPECT_EQ(object["stock"].toArray().size(), 1);
            extdata = true;
        }
    }
    // Without these flags the test would pass on a log that has no such lines.
    EXPECT_TRUE(history);
    EXPECT_TRUE(extdata);
}

TEST(ContentFixture, NodesAreServedForEveryServiceAndTheExtrasAddTheirs)
{
    SimFixture plain, extra;
    AddNodes(MakeModel(7, {}), plain);
    Extras extras;
    ASSERT_TRUE(ParseExtras("hostile,loop", &extras));
    EXPECT_FALSE(ParseExtras("hostile,bogus", &extras));
    AddNodes(MakeModel(7, extras), extra);
    // A path component has 16 bits, so stock 600000 takes two, low half first: 10176 and 9.
    for (const auto& path :
         {NodePath{48, 0}, NodePath{2059, 0}, NodePath{2059, 1}, FileNodePath(2059, 2), NodePath{2064, 3, 0},
          NodePath{2056, 7, 0xFFFF}, NodePath{2056, 7, 1, 0xF312}, NodePath{2056, 7, 1, 0xF310},
          NodePath{2056, 7, 1, 600000 & 0xFFFF, 600000 >> 16}, NodePath{3073, 513, 3, 0xFFFF},
          NodePath{3073, 514, 3}})
        EXPECT_TRUE(plain.m_nodes.contains(path)) << path.ToString();
    EXPECT_EQ(plain.m_nodes.at(NodePath{2059, 0}).updates.size(), 1u) << "the pushed list";
    EXPECT_EQ(plain.m_nodes.at(FileNodePath(2059, 2)).updates.size(), 1u) << "the file's new content";
    EXPECT_FALSE(plain.m_nodes.contains(NodePath{2056, 8, 0xFFFF}));
    EXPECT_TRUE(extra.m_nodes.contains(NodePath{2056, 8, 0xFFFF}));
    EXPECT_TRUE(extra.m_nodes.contains(FileNodePath(2059, 90)));
    EXPECT_GT(extra.m_nodes.at(NodePath{2064, 3, 0}).state.data.size(),
              plain.m_nodes.at(NodePath{2064, 3, 0}).state.data.size());
    EXPECT_EQ(plain.m_nodes.at(NodePath{3073, 513, 3}).state.info.sequence,
              MakeModel(7, {}).history[0].target)
        << "the day node reaches its target";
}

TEST(ContentFixture, NodeControlsWithholdInvalidateAndRestore)
{
    SimFixture fixture;
    AddNodes(MakeModel(1, {}), fixture);
    EXPECT_TRUE(ApplyNodeControl("withhold", "3073,513,3", fixture));
    EXPECT_TRUE(fixture.m_nodes.at(NodePath{3073, 513, 3}).withheld);
    // 0x80C is 2060: components may be hexadecimal or decimal.
    EXPECT_TRUE(ApplyNodeControl("invalid", "0x80C,0", fixture));
    EXPECT_TRUE(fixture.m_nodes.at(NodePath{2060, 0}).invalid);
    EXPECT_TRUE(ApplyNodeControl("valid", "3073,513,3", fixture));
    EXPECT_FALSE(fixture.m_nodes.at(NodePath{3073, 513, 3}).withheld);
    EXPECT_FALSE(ApplyNodeControl("withhold", "3073,x", fixture));
    // The path is good, so the refusal is due to the verb alone.
    EXPECT_FALSE(ApplyNodeControl("push", "3073,513,3", fixture));
}
