// quotesim's group information nodes (2049): the index record's bytes against
// its layout, and the template, index (with its pushed records) and bodies
// (chosen by a request's sequence, the message id) the model serves.
#include "tools/quotesim/IndexRankMineFixture.h"

#include "foundation/codec/CCompressManage.h"
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/SimFixture.h"

#include <gtest/gtest.h>

using namespace SimContent;

namespace {

std::string Unpacked(const std::string& block)
{
    return CCompressManage::UnCompressData(block, false);
}

} // namespace

TEST(IndexRankMineFixture, AGroupIndexRecordIsIdResetTimeAndATitleOf260Bytes)
{
    const std::string golden = std::string("\x0d\x00\x00\x00"
                                           "\x01\x00\x00\x00"
                                           "\x06\x01\x00\x00"
                                           "x\\y\\\xb9\xab\xb8\xe6",
                                           20) +
                               std::string(252, '\0');
    EXPECT_EQ(GroupIndexData({{13, 1, 0x106, "x\\y\\\xb9\xab\xb8\xe6", "<p>b</p>"}}), golden);
    // A title is cut to its 260 bytes; records follow each other.
    const auto two = GroupIndexData({{1, 0, 0, std::string(300, 'T'), ""}, {2, 0, 0, "", ""}});
    ASSERT_EQ(two.size(), 2 * 272u);
    EXPECT_EQ(two.substr(12, 260), std::string(260, 'T'));
    EXPECT_EQ(two.substr(272, 4), std::string("\x02\x00\x00\x00", 4));
}

TEST(IndexRankMineFixture, TheGroupsTemplateIndexPushAndBodiesAreServed)
{
    const auto model = MakeModel(7, {});
    const auto& m = model.indexRankMine;
    SimFixture fixture;
    fixture.m_users["u"];
    AddNodes(model, fixture);
    EXPECT_EQ(fixture.m_users["u"].markets.at(2049), 5) << "the group is the access value";

    const auto& page = fixture.m_nodes.at(NodePath{2049, 5, 0xF302});
    EXPECT_EQ(Unpacked(page.state.data), "<html><body><h3>^SUBJECT^</h3>^BODY^</body></html>");

    // The index: two records, and on `push` a reset of 11 and a new 13 with a
    // backslash title, the records before kept.
    const auto& index = fixture.m_nodes.at(NodePath{2049, 5, 0xF300});
    EXPECT_EQ(index.state.data, GroupIndexData(m.messages));
    ASSERT_EQ(index.updates.size(), 1u);
    const std::string& pushed = index.updates.front().data;
    ASSERT_EQ(pushed.size(), 4 * 272u);
    EXPECT_EQ(pushed.substr(0, 2 * 272), index.state.data);
    EXPECT_EQ(pushed.substr(2 * 272, 8), std::string("\x0b\x00\x00\x00\x01\x00\x00\x00", 8));
    EXPECT_EQ(pushed.substr(3 * 272, 4), std::string("\x0d\x00\x00\x00", 4));
    EXPECT_EQ(pushed.substr(3 * 272 + 12, 8), "x\\y\\\xb9\xab\xb8\xe6");
    EXPECT_GT(index.updates.front().info.sequence, index.state.info.sequence);

    // The bodies: the request's sequence (the message id) picks the answer,
    // which carries that sequence.
    const auto& bodies = fixture.m_nodes.at(NodePath{2049, 5, 0xF301});
    for (const auto& [id, text] :
         {std::pair{11, "<p>eleven</p>"}, std::pair{12, "<p>twelve</p>"}, std::pair{13, "<p>thirteen</p>"}}) {
        SCOPED_TRACE(id);
        const auto& state = bodies.bySequence.at(id);
        EXPECT_EQ(state.info.sequence, id);
        EXPECT_EQ(state.info.version, 1);
        EXPECT_EQ(Unpacked(state.data), text);
    }
}
