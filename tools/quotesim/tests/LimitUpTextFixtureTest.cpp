// quotesim's group name, timed text and limit-up nodes: the record writers
// against the layouts' offsets, the access list's group entries as the
// sign-in reads them, and the nodes and rights the model adds.
#include "tools/quotesim/LimitUpTextFixture.h"

#include "foundation/core/ByteReader.h"
#include "foundation/store/NodePath.h"
#include "hostlink/wire/PackedDecimal.h"
#include "session/AccessList.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/SimFixture.h"

#include <gtest/gtest.h>

using namespace SimContent;

// Writes single records and reads them back at fixed offsets with ByteReader, so a checked field
// that moves or changes width fails at its place. Group entries are then put into an access list
// and read by the sign-in's own ParseAccessList. The last test goes from MakeModel through
// AddNodes to a fixture and looks up the nodes and rights that arrive there.
TEST(LimitUpTextFixture, RecordsLandAtTheirLayoutsOffsets)
{
    TimedItem item;
    item.wc = "W1";
    item.tq = 1.5;
    item.ed = -9;
    item.iq = 0.25;
    item.ss = std::string(30, 'S'); // cut to its 24 bytes
    const auto bytes = TimedItemData(item);
    ASSERT_EQ(bytes.size(), 880u);
    ByteReader read(bytes);
    read.Seek(416);
    EXPECT_EQ(read.F64(), 1.5);
    read.Seek(428);
    EXPECT_EQ(read.I32(), -9);
    read.Seek(848);
    EXPECT_EQ(read.F64(), 0.25);
    EXPECT_EQ(bytes.substr(856), std::string(24, 'S'));
    // The explicit length 3 takes in the zero byte after W1.
    EXPECT_EQ(bytes.substr(0, 3), std::string("W1\0", 3));

    ShortPick pick{"600000", "N", 100, -1, 7, 3, 12.5, 0, 9.87};
    const auto shortData = ShortPickData({pick, pick});
    ASSERT_EQ(shortData.size(), 84u);
    ByteReader shortRead(shortData);
    // The fields are packed without alignment: int32 at 20 and 24, a byte at 28, the packed price
    // at 29. The 3 given before the prices is stored behind this one, at byte 37 of 42.
    shortRead.Seek(20);
    EXPECT_EQ(shortRead.I32(), 100);
    EXPECT_EQ(shortRead.I32(), -1);
    EXPECT_EQ(shortRead.U8(), 7);
    PackedDecimal price;
    price.bits = shortRead.U32();
    EXPECT_EQ(price.ToDouble(), 12.5);
    shortRead.Seek(37);
    EXPECT_EQ(shortRead.U8(), 3);

    LimitUpPick limitUp{9, "SZ000001", -2, 77, 1, 2};
    const auto pickData = LimitUpPickData({limitUp});
    // One byte, a 7-byte label, an int64, an int32 and two single bytes make 22.
    ASSERT_EQ(pickData.size(), 22u);
    EXPECT_EQ(pickData.substr(1, 7), "SZ00000") << "the label is cut to 7 bytes";
    ByteReader pickRead(pickData);
    pickRead.Seek(8);
    EXPECT_EQ(pickRead.I64(), -2);
    EXPECT_EQ(pickRead.I32(), 77);
    EXPECT_EQ(pickRead.U8(), 1);
    EXPECT_EQ(pickRead.U8(), 2);

    const auto indicator = IndicatorData({{5, {1.5f, 2, 3, 4}}});
    ASSERT_EQ(indicator.size(), 20u);
    ByteReader indicatorRead(indicator);
    EXPECT_EQ(indicatorRead.I32(), 5);
    EXPECT_EQ(indicatorRead.F32(), 1.5f);
}

TEST(LimitUpTextFixture, TheAccessListNamesEveryGroup)
{
    // An ampersand and a less-than sign are markup in XML, so these names come back whole only if
    // they are escaped. Both groups of 2054 must fold into one entry.
    const std::vector<GroupText> groups = {
        {2054, 3, "A&B", "", true}, {2054, 4, "C<D", "", true}, {2055, 3, "E", "", true}};
    const auto xml =
        WithGroupAccess("<?xml version=\"1.0\"?><AccessList><ReturnState Value=\"1\"/></AccessList>", groups);
    const auto list = ParseAccessList(xml, false);
    ASSERT_TRUE(list) << xml;
    ASSERT_EQ(list->entries.size(), 2u);
    EXPECT_EQ(list->entries[0].serviceId, 2054);
    EXPECT_EQ(list->entries[0].groups, (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(list->entries[0].names, (std::vector<std::string>{"A&B", "C<D"}));
    EXPECT_EQ(list->entries[1].names, (std::vector<std::string>{"E"}));
    EXPECT_EQ(list->returnStates, (std::vector<std::int32_t>{1}));
    // A self-closing list has no closing tag and comes back unchanged.
    EXPECT_EQ(WithGroupAccess("<AccessList/>", groups), "<AccessList/>");
}

TEST(LimitUpTextFixture, TheModelsNodesAndRightsAreServed)
{
    const auto model = MakeModel(5, {});
    const auto& m = model.limitUpText;
    SimFixture fixture;
    // The empty list has a separate closing tag, since WithGroupAccess leaves the self-closing
    // form without any groups.
    fixture.m_users["u"].accessXml = "<AccessList></AccessList>";
    AddNodes(model, fixture);
    EXPECT_EQ(fixture.m_grants.at(2054), (std::vector<std::int32_t>{3, 4, 5}));
    EXPECT_EQ(fixture.m_grants.at(2055), (std::vector<std::int32_t>{3, 4}));
    EXPECT_EQ(fixture.m_grants.at(2057), (std::vector<std::int32_t>{m.noticeRight}));
    EXPECT_NE(fixture.m_users["u"].accessXml.find("<Access ID=\"2054\" Value=\"3,4,5\""), std::string::npos);
    for (const auto& path :
         {NodePath{2054, 5}, NodePath{33, 0xFFFF, 0xFFFF}, NodePath{33, 4}, NodePath{2063, 2, 0xFFFF},
          NodePath{2063, 770, 1, 0, 0xFFFE}, NodePath{2063, 770, 1, 0, 0xFFFF}, NodePath{2051},
          NodePath{2053, 1}, NodePath{2057, 5}})
        EXPECT_TRUE(fixture.m_nodes.contains(path)) << path.ToString();
    // 10176 and 9 are the halves of 600000: 9 * 65536 + 10176.
    EXPECT_EQ(fixture.m_nodes.at(NodePath{2063, 769, 10176, 9, 0xFFFE}).updates.size(), 1u);
    // 47 bytes: two 20-byte records and 7 more, so the data does not end on a record boundary.
    EXPECT_EQ(fixture.m_nodes.at(NodePath{2063, 770, 1, 0, 0xFFFE}).state.data.size(), 2 * 20 + 7u);
    EXPECT_FALSE(fixture.m_nodes.contains(NodePath{2057})) << "2057 has no root";
}
