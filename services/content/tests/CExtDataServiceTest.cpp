// The extended data service: rights bring the agent lists, the agent lists
// the definitions, the definitions issue the host's requests; every answer is
// one "ExtData" document laid out by the definitions.
#include "services/content/CExtDataService.h"

#include "foundation/core/DebugOutput.h"
#include "services/content/ContentNodes.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/CommaLocale.h"

using namespace content_test;
using SimContent::ExtField;
using SimContent::ExtValue;

namespace {

constexpr std::uint16_t kExtSid = 2056;
// Paired with the label "SH600000" used throughout: the service has to turn that label into this
// number for a stock path to match, so a change here means changing the literal labels and the
// expected documents too.
constexpr std::int32_t kExtCode = 600000;

NodePath AgentList(std::uint16_t right)
{
    return NodePath{kExtSid, right, 0xFFFF};
}
NodePath Definitions(std::uint16_t agent, std::uint16_t type)
{
    return NodePath{kExtSid, agent, type, 0xF312};
}
NodePath Whole(std::uint16_t agent, std::uint16_t type)
{
    return NodePath{kExtSid, agent, type, 0xF310};
}
// A stock path carries the 32-bit code as two 16-bit ids, low half first. For 600000, which is
// 0x927C0, the path ends in 0x27C0, 0x0009. The cast to unsigned comes first so that the shift is
// well defined for a negative code as well.
NodePath ExtStock(std::uint16_t agent, std::uint16_t type, std::int32_t code = kExtCode)
{
    const auto value = static_cast<std::uint32_t>(code);
    return NodePath{kExtSid, agent, type, static_cast<std::uint16_t>(value & 0xFFFF),
                    static_cast<std::uint16_t>(value >> 16)};
}

std::string TypeList(std::initializer_list<std::uint32_t> types)
{
    // Type 1 is written as 0xABCD0001. The filled upper half makes the tests notice a service that
    // uses the whole 32-bit value instead of its low 16 bits.
    ByteWriter out;
    for (auto type : types)
        out.U32(type | 0xABCD0000u); // only the low 16 bits are the type
    return out.Take();
}

// Each entry is name, kind, size. Kind 0 is text and size is its width in bytes; kind 1 is a
// 4-byte number and size is its count of decimals. One record of these fields therefore takes 8 +
// 4 + 4 = 16 bytes.
const std::vector<ExtField> kFields = {{"Code", 0, 8}, {"Price", 1, 2}, {"Vol", 1, 0}};

// The service's definitions of the simulator's fields.
CExtDataService::Definitions Defs(const std::vector<ExtField>& fields)
{
    CExtDataService::Definitions definitions;
    for (const auto& f : fields)
        definitions.push_back({f.name, f.kind, f.size});
    return definitions;
}

// Joins the records with no separator, count or length between them, so a reader can find where
// one record ends only by adding up the widths in the definitions.
std::string Records(const std::vector<ExtField>& fields, const std::vector<std::vector<ExtValue>>& records)
{
    std::string bytes;
    for (const auto& r : records)
        bytes += SimContent::ExtRecord(fields, r);
    return bytes;
}

struct ExtRig
{
    CServiceHarness s;
    CExtDataService* service = nullptr;
    std::set<std::string> running{"SH"};
    CRecordingService market{s.h.context, 1, "SH"};

    ExtRig()
    {
        ContentDeps deps;
        // The set is looked up on each call, so a test can stop or start the market by editing
        // `running` after the service has been built. The lambda holds `this`, so a rig must stay
        // where it was constructed.
        deps.startedServiceByLabel = [this](std::string_view label) -> CBaseService* {
            return running.contains(std::string(label)) ? &market : nullptr;
        };
        service = &s.Add<CExtDataService>(kExtSid, deps);
        EXPECT_TRUE(s.Connect(kSessionWaitMs));
        service->Start();
    }
    // Runs a step and returns only the requests it caused, by cutting off those counted
    // beforehand. The expected number is what to wait for, not a limit: the caller must still
    // compare the result.
    std::vector<Request> After(const std::function<void()>& step, std::size_t expected)
    {
        const auto before = NodeRequests(s).size();
        step();
        auto all = WaitRequests(s, before + expected);
        Settle();
        // Reads the list again after settling, so that a surplus request arriving after the
        // expected ones is returned too. This is what gives a call with 0 expected requests its
        // meaning.
        all = NodeRequests(s);
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }
    // The right 7 with the pair (7, 1) defined.
    void Define(const std::vector<ExtField>& fields = kFields)
    {
        // The three steps must run in this order, since each one answers what the step before it
        // asked for: the right brings the agent list request, the list brings the definitions
        // request, and the definitions then make the pair usable.
        After([&] { service->ProcessHostRequest(1, 7); }, 1);
        After([&] { Answer(*service, AgentList(7), TypeList({1})); }, 1);
        Answer(*service, Definitions(7, 1), SimContent::PackBlock(SimContent::ExtDefinitions(fields)));
    }
    // Returns the documents of the whole test so far, not just the new ones, so tests pick them by
    // position and expect the size to grow. Each call also checks the subtype and count of every
    // frame again.
    std::vector<std::string> Documents() const
    {
        std::vector<std::string> documents;
        for (const auto& frame : Frames(s.h.host)) {
            EXPECT_EQ(frame.subType, 521);
            EXPECT_EQ(frame.count, 1);
            documents.push_back(frame.payload);
        }
        return documents;
    }
};

} // namespace

TEST(CExtDataService, NumbersAndTextsAreFormattedFromTheirFields)
{
    struct Case
    {
        std::int32_t raw, decimals;
        const char* text;
    };
    // Decimals are held within 0 to 9: -3 acts as 0, and 99 acts as 9, which turns 5 into
    // 0.000000005. The largest value with 2 decimals is expected as 21474836.00, not .47, which
    // fits single precision, where neighbouring values of that size are 2 apart. The smallest
    // value is written as a subtraction because 2147483648 does not fit an int.
    const std::vector<Case> cases = {{12345, 2, "123.45"},           {12345, 0, "12345"},
                                     {12345, -3, "12345"},           {-5, 1, "-0.5"},
                                     {1, 9, "0.000000001"},          {5, 99, "0.000000005"},
                                     {2147483647, 2, "21474836.00"}, {-2147483647 - 1, 0, "-2147483648"}};
    // A locale with a decimal comma changes nothing.
    CCommaLocale comma;
    // Stops the test if the locale could not be set, because the cases below would then pass
    // without showing anything about the decimal comma.
    ASSERT_TRUE(comma.Active()) << comma.Error();
    for (const auto& c : cases)
        EXPECT_EQ(CExtDataService::FormatNumber(c.raw, c.decimals), c.text) << c.raw << " " << c.decimals;
}

TEST(CExtDataService, ElementNamesMustBeXmlNames)
{
    // Digits, '-' and '.' are accepted inside a name but not at its start, as the matching bad
    // names show. Bytes above 0x7F are accepted anywhere, without being checked as a particular
    // encoding.
    for (const char* good : {"Price", "_x", "a-b.c", "\xc3\xfb\xb3\xc6", "x1", "a:b"})
        EXPECT_TRUE(CExtDataService::IsElementName(good)) << good;
    for (const char* bad : {"", "1abc", "-x", ".x", "a b", "a\tb", "a\x01", "<x>", "a&b", "a\"b", "a'b",
                            "a/b", "x=y", "a?", "a!"})
        EXPECT_FALSE(CExtDataService::IsElementName(bad)) << bad;
}

TEST(CExtDataService, FormatItemLaysRecordsOutByTheDefinitions)
{
    pugi::xml_document document;
    auto root = document.append_child("ExtData");
    bool logged = false;
    // The tail is given an explicit length of 10 because it contains zero bytes. It fills the
    // 8-byte Code and leaves 2 bytes for Price, which needs 4.
    const auto bytes =
        Records(kFields, {{{0, "AB"}, {12345, ""}, {7, ""}}, {{0, "600000"}, {-1, ""}, {0, ""}}}) +
        std::string("ZZ\0\0\0\0\0\0\x01\x02", 10); // a third record cut short
    // The cut record counts as an item, hence 3 and not 2. Its Code is still read, while Price and
    // Vol appear as empty elements because their bytes are not all there.
    EXPECT_EQ(CExtDataService::FormatItem(bytes, Defs(kFields), root, &logged), 3);
    std::vector<std::string> texts;
    for (auto item : root.children("Item"))
        for (auto field : item.children())
            texts.push_back(std::string(field.name()) + "=" + field.text().get());
    EXPECT_EQ(texts, (std::vector<std::string>{"Code=AB", "Price=123.45", "Vol=7", "Code=600000",
                                               "Price=-0.01", "Vol=0", "Code=ZZ", "Price=", "Vol="}));
    EXPECT_FALSE(logged);
}

TEST(CExtDataService, DefinitionsThatTakeNoBytesGiveNoItems)
{
    pugi::xml_document document;
    auto root = document.append_child("ExtData");
    bool logged = false;
    // Records are found by stepping through the bytes by the width of the definitions, so a width
    // of 0 would never reach the end. Such definitions must give 0 items at once, whether the list
    // is empty or holds only texts of size 0 or less.
    EXPECT_EQ(CExtDataService::FormatItem("data", {}, root, &logged), 0);
    EXPECT_EQ(CExtDataService::FormatItem("data", {{"a", 0, 0}, {"b", 0, -7}}, root, &logged), 0);
    EXPECT_FALSE(root.child("Item"));
    // A negative size counts as 0: the number beside it still takes its 4 bytes.
    EXPECT_EQ(CExtDataService::FormatItem(std::string("\x01\0\0\0\x02\0\0\0", 8), {{"t", 0, -7}, {"n", 1, 0}},
                                          root, &logged),
              2);
}

TEST(CExtDataService, FieldsWithBadNamesAreLeftOutAndLoggedOnce)
{
    pugi::xml_document document;
    auto root = document.append_child("ExtData");
    bool logged = false;
    // A record here is 4 + 2 + 4 = 10 bytes. The two badly named fields get no element but must
    // still use up their 6 bytes, otherwise "ok" would be read from the wrong place and 250 would
    // not come out as 2.50.
    const std::vector<ExtField> fields = {{"1abc", 1, 0}, {"<x>", 0, 2}, {"ok", 1, 2}};
    const auto bytes = Records(fields, {{{1, ""}, {0, "zz"}, {250, ""}}, {{2, ""}, {0, "yy"}, {350, ""}}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(CExtDataService::FormatItem(bytes, Defs(fields), root, &logged), 2);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(logged);
    // Two bad names in two records would make four messages; the caller's flag, set by the first,
    // holds back the rest. The caller decides by the life of that flag how long the silence lasts.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    std::ostringstream out;
    document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
    EXPECT_EQ(out.str(), "<ExtData><Item><ok>2.50</ok></Item><Item><ok>3.50</ok></Item></ExtData>");
}

TEST(CExtDataService, DefinitionCountsAreCheckedAgainstTheBytes)
{
    auto bytes = SimContent::ExtDefinitions({{"a", 1, 0}, {"b", 0, 4}});
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(CExtDataService::ParseDefinitions(bytes).has_value());
    EXPECT_EQ(CExtDataService::ParseDefinitions(bytes)->size(), 2u);
    // One missing byte rejects the whole block: the fields that did arrive complete are not
    // returned.
    EXPECT_FALSE(CExtDataService::ParseDefinitions(bytes.substr(0, bytes.size() - 1)).has_value());
    EXPECT_FALSE(CExtDataService::ParseDefinitions(bytes.substr(0, 11)).has_value());
    // The field count starts at offset 10. Raising it without adding any definitions checks that
    // the stated count is compared with the bytes present before it is used.
    bytes[10] = '\xFF'; // 255 fields stated
    EXPECT_FALSE(CExtDataService::ParseDefinitions(bytes).has_value());
    // A 40-byte name without its zero stays within its field.
    auto wide = SimContent::ExtDefinitions({{std::string(40, 'n'), 1, 3}});
    EXPECT_EQ(CExtDataService::ParseDefinitions(wide)->front().name, std::string(40, 'n'));
    EXPECT_EQ(CExtDataService::ParseDefinitions(wide)->front().size, 3);
}

TEST(CExtDataService, ARightBringsTheDefinitionsAndTheWaitingRequestsGoOut)
{
    ExtRig rig;
    // Requests before any definitions wait.
    rig.service->AddExtDataRequest(7, 1, "", 0, 0);
    rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0);
    // Both requests are kept, in the order they were added, although nothing can be sent for them
    // yet. Their order decides the order of issue below.
    EXPECT_EQ(rig.service->m_vecRequests.size(), 2u);

    // An older list naming type 9. The right must fetch the list afresh from position 0, 0, and
    // type 9 must not turn up among the definitions requested afterwards.
    StoreNode(rig.s.store, AgentList(7), TypeList({9}));
    auto requests = rig.After([&] { rig.service->ProcessHostRequest(1, 7); }, 1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, AgentList(7)}}));
    EXPECT_EQ(rig.s.Info(AgentList(7)).version, 2) << "the stored agent list was dropped first";

    requests = rig.After([&] { Answer(*rig.service, AgentList(7), TypeList({1, 2})); }, 2);
    EXPECT_EQ(requests,
              (std::vector<Request>{{102, 0, 0, Definitions(7, 1)}, {102, 0, 0, Definitions(7, 2)}}));

    // Gives the whole-market node a known position without data. Its request then carries 3, 4,
    // while the stock request starts from 0, 0.
    StoreNode(rig.s.store, Whole(7, 1), "", 3, 4);
    requests = rig.After(
        [&] {
            Answer(*rig.service, Definitions(7, 1),
                   SimContent::PackBlock(SimContent::ExtDefinitions(kFields)));
        },
        2);
    EXPECT_EQ(requests, (std::vector<Request>{{103, 3, 4, Whole(7, 1)}, {102, 0, 0, ExtStock(7, 1)}}));
    // Only the whole-market path is registered for pushes; the stock path is not, though both
    // requests were issued together.
    EXPECT_EQ(rig.service->m_vecPushPaths, (std::vector<NodePath>{Whole(7, 1)}));
    EXPECT_EQ(rig.service->m_vecRequests[1].code, kExtCode);
}

TEST(CExtDataService, WholeMarketAnswersBecomeDocumentsAndPushesOnlyNewItems)
{
    ExtRig rig;
    rig.Define();
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "", 0, 0); }, 1);
    const auto first = Records(kFields, {{{0, "AB"}, {12345, ""}, {7, ""}}, {{0, "CD"}, {1, ""}, {8, ""}}});
    testing::internal::CaptureStderr();
    Answer(*rig.service, Whole(7, 1), SimContent::PackBlock(first), 1, 1, 0);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(DebugOutputForm("\xc8\xab\xca\xd0\xb3\xa1\xa3\xacversion=1, sequence=1.")),
              std::string::npos)
        << log;
    auto documents = rig.Documents();
    ASSERT_EQ(documents.size(), 1u);
    // The exact text pins the order of the elements: the pair and the label, then the items, then
    // the position and the item count. An empty label still gives its element.
    EXPECT_EQ(documents[0], "<ExtData><AgentID>7</AgentID><DataType>1</DataType><StkLabel/>"
                            "<Item><Code>AB</Code><Price>123.45</Price><Vol>7</Vol></Item>"
                            "<Item><Code>CD</Code><Price>0.01</Price><Vol>8</Vol></Item>"
                            "<Version>1</Version><Sequence>1</Sequence><ItemCount>2</ItemCount></ExtData>");

    // A pushed piece: read from the known position, only its records.
    const auto pushed = Records(kFields, {{{0, "EF"}, {100, ""}, {9, ""}}});
    // Version 1 stays and the sequence moves from 1 to 2, so the service continues from the
    // position it remembered. Reading from the start would bring AB and CD again and give an
    // ItemCount of 3.
    Answer(*rig.service, Whole(7, 1), SimContent::PackBlock(pushed), 1, 2, 0);
    documents = rig.Documents();
    ASSERT_EQ(documents.size(), 2u);
    pugi::xml_document document;
    ASSERT_TRUE(ParseXml(documents[1], document));
    auto root = document.child("ExtData");
    EXPECT_EQ(root.child("ItemCount").text().as_int(), 1);
    EXPECT_STREQ(root.child("Item").child("Code").text().get(), "EF");
    EXPECT_EQ(root.child("Sequence").text().as_int(), 2);
    // The remembered position has to move forward with each answer, or the next push would deliver
    // EF a second time.
    EXPECT_EQ(rig.service->m_vecRequests[0].knownSequence, 2);
}

TEST(CExtDataService, StockAnswersMatchOnlyTheirCodeAndWholeMarketOnlyAnEmptyLabel)
{
    ExtRig rig;
    rig.Define();
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0); }, 1);
    // No whole-market request: its answer makes no document.
    Answer(*rig.service, Whole(7, 1),
           SimContent::PackBlock(Records(kFields, {{{0, "x"}, {1, ""}, {2, ""}}})));
    EXPECT_TRUE(rig.Documents().empty());
    // Another code: none either.
    Answer(*rig.service, ExtStock(7, 1, 600001), Records(kFields, {{{0, "y"}, {1, ""}, {2, ""}}}));
    EXPECT_TRUE(rig.Documents().empty());
    // A stock node without data: none.
    Answer(*rig.service, ExtStock(7, 1), "");
    EXPECT_TRUE(rig.Documents().empty());
    // Stock records are handed over as they are, while whole-market records go through PackBlock.
    // The position 4, 5 of the node is copied into the document, and 2500 with 2 decimals becomes
    // 25.00.
    Answer(*rig.service, ExtStock(7, 1), Records(kFields, {{{0, "600000"}, {2500, ""}, {3, ""}}}), 4, 5);
    auto documents = rig.Documents();
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0], "<ExtData><AgentID>7</AgentID><DataType>1</DataType><StkLabel>SH600000</StkLabel>"
                            "<Item><Code>600000</Code><Price>25.00</Price><Vol>3</Vol></Item>"
                            "<Version>4</Version><Sequence>5</Sequence><ItemCount>1</ItemCount></ExtData>");
}

TEST(CExtDataService, RepeatsWithinTenMinutesAreDroppedAndAStockRequestIsIssuedAgainAfter)
{
    ExtRig rig;
    rig.Define();
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0); }, 1);
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "", 0, 0); }, 1);
    // Moves exactly to the edge of the window, which still belongs to it: at 600000 ms a repeat is
    // dropped, at 600001 ms the stock request goes out again.
    rig.s.h.clock.Advance(CExtDataService::kRepeatWindowMs);
    auto requests = rig.After(
        [&] {
            rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0);
            rig.service->AddExtDataRequest(7, 1, "", 0, 0);
        },
        0);
    EXPECT_TRUE(requests.empty()) << "600000 ms is still within";
    EXPECT_EQ(rig.service->m_vecRequests.size(), 2u);

    rig.s.h.clock.Advance(1);
    testing::internal::CaptureStderr();
    requests = rig.After(
        [&] {
            rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0);
            rig.service->AddExtDataRequest(7, 1, "", 0, 0);
        },
        1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, ExtStock(7, 1)}}))
        << "the stock request went again (its answer may have been lost); the whole market keeps its push";
    // The stock request is issued again through its existing entry. A second entry would show here
    // as 3, and one answer could then match twice.
    EXPECT_EQ(rig.service->m_vecRequests.size(), 2u);
    requests = rig.After([&] { rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0); }, 0);
    EXPECT_TRUE(requests.empty()) << "the window starts again with the new issue";
}

TEST(CExtDataService, AgentZeroExpandsIntoEveryKnownPair)
{
    ExtRig rig;
    rig.Define();
    // The agent list named only type 1, yet an answer with definitions for (7, 2) makes that pair
    // known too.
    Answer(*rig.service, Definitions(7, 2),
           SimContent::PackBlock(SimContent::ExtDefinitions({{"Rate", 1, 3}})));
    auto requests = rig.After([&] { rig.service->AddExtDataRequest(0, 0, "", 0, 0); }, 2);
    EXPECT_EQ(requests, (std::vector<Request>{{103, 0, 0, Whole(7, 1)}, {103, 0, 0, Whole(7, 2)}}));
    // Two requests went out but three entries are held, one more than the pairs (7, 1) and (7, 2).
    ASSERT_EQ(rig.service->m_vecRequests.size(), 3u);
    Answer(*rig.service, Whole(7, 2),
           SimContent::PackBlock(SimContent::ExtRecord({{"Rate", 1, 3}}, {{1500, ""}})));
    auto documents = rig.Documents();
    // Only the entry for type 2 may match this answer. The value 1500 with 3 decimals becomes
    // 1.500, so the definitions of (7, 2) were used and not those of (7, 1).
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_NE(documents[0].find("<DataType>2</DataType>"), std::string::npos);
    EXPECT_NE(documents[0].find("<Rate>1.500</Rate>"), std::string::npos);
}

TEST(CExtDataService, AStockOfAMarketNotRunningWaitsForTheNextDefinitions)
{
    ExtRig rig;
    rig.running.clear();
    rig.Define();
    auto requests = rig.After([&] { rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0); }, 0);
    EXPECT_TRUE(requests.empty());
    // State 0 marks a request that is kept but not yet issued. A missing market does not discard
    // it.
    EXPECT_EQ(rig.service->m_vecRequests[0].state, 0);
    rig.running.insert("SH");
    requests = rig.After(
        [&] {
            // Starting the market sends nothing by itself; it is the next definitions answer, here
            // with sequence 2, that makes the service go through its waiting requests again.
            Answer(*rig.service, Definitions(7, 1),
                   SimContent::PackBlock(SimContent::ExtDefinitions(kFields)), 1, 2);
        },
        1);
    EXPECT_EQ(requests, (std::vector<Request>{{102, 0, 0, ExtStock(7, 1)}}));
}

TEST(CExtDataService, InvalidAnswersRemoveTheirRequest)
{
    ExtRig rig;
    rig.Define();
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "", 0, 0); }, 1);
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "SH600000", 0, 0); }, 1);
    // Both requests belong to the pair (7, 1), so the path must tell them apart: the stock path
    // removes the labelled entry and leaves the one with the empty label.
    rig.service->ReceiveInvalidNode(ExtStock(7, 1));
    ASSERT_EQ(rig.service->m_vecRequests.size(), 1u);
    EXPECT_TRUE(rig.service->m_vecRequests[0].label.empty());
    rig.service->ReceiveInvalidNode(Whole(7, 1));
    EXPECT_TRUE(rig.service->m_vecRequests.empty());
    // A new host request starts anew.
    auto requests = rig.After([&] { rig.service->AddExtDataRequest(7, 1, "", 0, 0); }, 1);
    // The clock has not been advanced, so this repeat falls within the ten minutes. It goes out
    // because the window is kept in the entry, and the entry was removed.
    EXPECT_EQ(requests.size(), 1u);
}

TEST(CExtDataService, HostileDefinitionsAreLoggedAndNothingHangs)
{
    ExtRig rig;
    // The widths are 4 + 4 + 4 + 4 + 0 = 16 bytes: the negative size of "neg" counts as 0, and the
    // three unusable names still take up their space before "ok".
    const std::vector<ExtField> hostile = {
        {"1abc", 1, 0}, {"a b", 0, 4}, {"", 1, 0}, {"ok", 1, 99}, {"neg", 0, -5}};
    rig.Define(hostile);
    rig.After([&] { rig.service->AddExtDataRequest(7, 1, "", 0, 0); }, 1);
    testing::internal::CaptureStderr();
    Answer(*rig.service, Whole(7, 1),
           SimContent::PackBlock(Records(hostile, {{{1, ""}, {0, "abcd"}, {2, ""}, {5, ""}, {0, ""}}})), 1, 1,
           0);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no XML name"), std::string::npos) << log;
    auto documents = rig.Documents();
    ASSERT_EQ(documents.size(), 1u);
    pugi::xml_document document;
    ASSERT_TRUE(ParseXml(documents[0], document));
    auto item = document.child("ExtData").child("Item");
    EXPECT_STREQ(item.child("ok").text().get(), "0.000000005") << "99 decimals clamped to 9";
    EXPECT_STREQ(item.child("neg").text().get(), "");
    // Only "ok" and "neg" become elements. A text of no width is still present, but empty, whereas
    // a field with a bad name is missing altogether.
    EXPECT_EQ(std::distance(item.children().begin(), item.children().end()), 2);
}

namespace {

// A store whose reads never report complete; everything else is the real store's.
class CEndlessStore final : public CNodeManager
{
public:
    // Each call returns a piece and moves the sequence on by one, so it always looks like
    // progress. A reader that stops only on completion or on an unchanged position would loop for
    // ever here.
    int getDataByPath(const NodePath&, NodeInfo& reader, std::string& out, int, int) override
    {
        ++reads;
        reader.sequence += 1;
        out = "x";
        return 1;
    }
    NodePtr CreateChildNode(NodePtr parent, std::uint16_t id) override
    {
        return real.CreateChildNode(parent, id);
    }
    NodePtr GetChildNode(const NodePath& path, std::uint16_t id) override
    {
        return real.GetChildNode(path, id);
    }
    void SetData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) override
    {
        real.SetData(node, info, data, packed);
    }
    void SetData(NodePtr node, std::int32_t v, std::int32_t s, std::uint32_t f, std::uint32_t l,
                 std::string_view d, int p) override
    {
        real.SetData(node, v, s, f, l, d, p);
    }
    void SetDataByPath(const NodePath& path, std::int32_t v, std::int32_t s, std::uint32_t f, std::uint32_t l,
                       std::string_view d, int p) override
    {
        real.SetDataByPath(path, v, s, f, l, d, p);
    }
    void setSyncData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) override
    {
        real.setSyncData(node, info, data, packed);
    }
    void setSyncData(NodePtr node, std::int32_t v, std::int32_t s, std::uint32_t f, std::uint32_t l,
                     std::string_view d, int p) override
    {
        real.setSyncData(node, v, s, f, l, d, p);
    }
    void setSyncDataByPath(const NodePath& path, std::int32_t v, std::int32_t s, std::uint32_t f,
                           std::uint32_t l, std::string_view d, int p) override
    {
        real.setSyncDataByPath(path, v, s, f, l, d, p);
    }
    void SetSyncWatch(NodePtr node, const std::atomic<std::int32_t>* c) override
    {
        real.SetSyncWatch(node, c);
    }
    void SetSyncWatchByPath(const NodePath& path, const std::atomic<std::int32_t>* c) override
    {
        real.SetSyncWatchByPath(path, c);
    }
    // Reads through a node go to the real store and are not counted; only reads by path are
    // endless.
    int getData(const NodePtr& node, NodeInfo& reader, std::string& out, int u, int p) override
    {
        return real.getData(node, reader, out, u, p);
    }
    int getSize(NodePtr node, std::int32_t v, std::int32_t s, std::uint16_t d) override
    {
        return real.getSize(node, v, s, d);
    }
    int getSizeByPath(const NodePath& path, std::int32_t v, std::int32_t s, std::uint16_t d) override
    {
        return real.getSizeByPath(path, v, s, d);
    }
    NodePtr GetNode(const NodePath& path) override { return real.GetNode(path); }
    void delData(const NodePath& path) override { real.delData(path); }
    int getSequence(const NodePtr& node, NodeInfo& info) override { return real.getSequence(node, info); }
    void CreateNode(const NodePath& path) override { real.CreateNode(path); }
    void ClearSyncWatch(const NodePath& path) override { real.ClearSyncWatch(path); }

    CDataManager real;
    int reads = 0;
};

} // namespace

TEST(CExtDataService, TheWholeMarketReadIsBounded)
{
    CEndlessStore store;
    NodeInfo from;
    int pieces = 0;
    testing::internal::CaptureStderr();
    // The result is false at the limit, but every piece read up to then has already been handed to
    // the callback. A caller must therefore be ready to have received data from a read that did
    // not complete.
    EXPECT_FALSE(ReadNodePieces(store, Whole(7, 1), from, [&](std::string_view) { ++pieces; }));
    const auto log = testing::internal::GetCapturedStderr();
    // The count must match exactly: one read fewer would mean stopping early, and the equal number
    // of pieces below shows that no read was dropped on the way.
    EXPECT_EQ(store.reads, kMaxNodeReads);
    EXPECT_EQ(pieces, kMaxNodeReads);
    EXPECT_NE(log.find("not complete after 4096 reads"), std::string::npos) << log;
}
