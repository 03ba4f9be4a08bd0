// Every decoder that makes records of what it reads (a whole record for each
// delta block, an item for each stock block, an element for each repeated
// field, an item for each record of a larger item), fed 16 MiB of degenerate
// blocks as a server could send them: it makes no more than its bound, says
// so in one line, and the frames made of what it keeps fit the host link.
#include "foundation/codec/DecodeBudget.h"
#include "hostlink/link/LinkBounds.h"
#include "services/content/CExtDataService.h"
#include "services/content/ContentXml.h"
#include "services/content/KelvanorTime.h"
#include "services/content/MktHistFrames.h"
#include "services/regional/RegionalChipFrames.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "services/regional/tests/SyncTestSupport.h"
#include "session/CStkHistory.h"
#include "session/CStkTick.h"
#include "session/FrameRoom.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ProcessMemory.h"
#include "tools/quotesim/ContentEncoders.h"

#include <cstdio>
#include <functional>
#include <pugixml.hpp>

namespace {

using namespace regionaltest;

constexpr std::size_t kInput = std::size_t{16} << 20;
// What one decode may add at its peak: its bound (the codecs' 16 MiB at most)
// and a frame's room besides, with room for the allocator. The decoders it
// mends made gigabytes of the same input.
#ifdef TP_PROCESS_MEMORY_ASAN
constexpr std::int64_t kGrowthBound = kFloodGrowthBoundBytes;
#else
constexpr std::int64_t kGrowthBound = std::int64_t{40} << 20;
#endif

// Zero-word flags that make `bytes` of zero words: 28 bytes per flag byte,
// bit 7 on every flag byte but the last (no word present, no byte stage).
std::string ZeroWords(std::size_t bytes)
{
    std::string flags(bytes / 28 - 1, '\x80');
    flags.push_back('\0');
    return flags;
}

// `record` then `bytes` bytes of 0x00 in all: each 0x00 a whole zero-flag
// block, one more record of a delta chain.
std::string ChainOfZeros(const std::string& record, std::size_t bytes)
{
    return record + std::string(bytes - record.size(), '\0');
}

// `record` over and over, `bytes` bytes at most.
std::string Repeated(const std::string& record, std::size_t bytes)
{
    std::string out;
    out.reserve(bytes);
    while (out.size() + record.size() <= bytes)
        out += record;
    return out;
}

// An agent stock list of `bytes` bytes at most: a group of buyers ('B'), then
// stocks of 32,767 values of 0 each, every two bytes one more element.
std::string AgentListOfZeros(std::size_t bytes)
{
    const std::string stock = Le16(1) + Le16(32767) + std::string(2 * 32767, '\0');
    return Le16('B') + Repeated(stock, bytes - 2);
}

// The roads of the table below, each a test of its own.
constexpr int kRoads = 12;
const char* const kRoadNames[kRoads] = {"OlderChipForm1",   "OlderChipForm3", "OlderChipPlain",
                                        "OlderTickPage",    "OlderBarForm1",  "OlderBarForm3",
                                        "OlderBarPlain",    "SyncChip",       "HistoryOfEmpties",
                                        "HistoryLongBlock", "ExtendedData",   "SyncAgentStockList"};

class DecoderBudget : public CSyncFixture
{
protected:
    CTestOlderService& Older()
    {
        auto& s = Make<CTestOlderService>(7);
        s.SetLocalTimeProvider(&utc8);
        s.m_bRunning = 1;
        s.m_nMarket = 0x5754;
        s.m_mapStkInfo[kKey] = StkInfo{kKey, "", "2330", ""};
        s.m_mapLabelCode["2330"] = kKey;
        s.m_strMarketDefine = Definition("<block mask=\".+\" timezone=\"8\"/>");
        s.ParseMarketDefine();
        return s;
    }
};

struct Road
{
    const char* name;
    std::function<std::string()> make;              // the input, made before the peak is measured
    std::function<void(const std::string&)> decode; // hands it to the decoder
    const char* line;                               // the decoder's line holds it
};

} // namespace

// Mended: a chip node of form 1 made a 68-byte record of each byte of 0x00
// (16 MiB became 1.1 GB), the tick and bar pages 44 and 40 bytes; a page of
// plain or packed records, a market history of empty stock blocks or of one
// long block, and the elements of a record whose definition names thousands
// of fields each made frames many times their input, past the link's queue;
// an agent stock list made an element of every two bytes.
class DecoderBudgetRoads : public DecoderBudget, public ::testing::WithParamInterface<int>
{
};

TEST_P(DecoderBudgetRoads, SixteenMebibytesOfDegenerateBlocksMakeNoMoreThanTheBoundAndFramesTheLinkTakes)
{
    CTaipeiTz tz;
    auto& older = Older();
    auto& sync = Service(101);
    sync.m_strMarketDefine = Definition("<block mask=\".+\" timezone=\"8\"/>");
    sync.ParseMarketDefine();
    const std::string chip31 = Le32(20250303) + std::string(64, '\x01');
    const std::string tick = TickBytes(1'700'028'800, kPd10, 1, 1, kPd11, kPd9_5);
    const std::string bar = BarBytes(20250303, kPd10, kPd11, kPd9_5, kPd10_5, 1, 1);
    ::CFixedZone history(8 * 3600);
    // Extended data: a definition of 4,096 fields, one of them a byte of text.
    CExtDataService::Definitions fields(4096, ExtDataField{"f", 0, 0});
    fields[0].size = 1;
    pugi::xml_document document;
    std::string text;
    std::vector<std::size_t> sent;
    const NodePath kAgentList{101, 0x710E, 7};

    const auto older1 = [&](std::int32_t type, std::int32_t form) {
        return [&, type, form](const std::string& input) {
            older.CTWService::SendChipData(type, kKey, form, input, 0);
        };
    };
    const auto bars = [&](std::int32_t form) {
        return [&, form](const std::string& input) {
            CStkHistory::SendHistoryData(older, older.ConvertHistoryPage(kKey, 0xF001, form, 0, 0, input),
                                         kKey, 0xF001);
        };
    };
    const auto marketHistory = [&](const std::string& input) {
        MktHist::BuildHistoryFrames(input, 0x4853, history,
                                    [&](std::string_view frame) { sent.push_back(frame.size()); });
    };
    const std::vector<Road> roads = {
        {"older chip node of form 1", [&] { return ChainOfZeros(chip31, kInput); }, older1(31, 1),
         "chip node of type 31"},
        {"older chip node of form 3", [&] { return Sized(ZeroWords(kInput)); }, older1(34, 3),
         "chip node of type 34"},
        {"older chip node of plain records", [&] { return Repeated(chip31, kInput); }, older1(31, 0),
         "chip node of type 31"},
        {"older tick page", [&] { return ChainOfZeros(tick, kInput); },
         [&](const std::string& input) {
             CStkTick::SendTickDataForTW(older, older.ConvertTickPage(kKey, input), kKey);
         },
         "tick page of stock 2330"},
        {"older bar page of form 1", [&] { return ChainOfZeros(bar, kInput); }, bars(1),
         "bar page of stock 2330"},
        {"older bar page of form 3", [&] { return Sized(ZeroWords(kInput)); }, bars(3),
         "bar page of stock 2330"},
        {"older bar page of plain records", [&] { return Repeated(bar, kInput); }, bars(0),
         "bar page of stock 2330"},
        {"sync chip node", [&] { return Repeated(chip31, kInput); },
         [&](const std::string& input) { sync.SendChipData31(kA, input, 0); }, "chip node of 2330"},
        {"market history of empty stock blocks", [&] { return std::string(kInput, '\0'); }, marketHistory,
         "history node of"},
        {"market history of one long block",
         [&] {
             return SimContent::HistBlock(600000, std::vector<SimContent::HistRecord>((kInput - 8) / 28));
         },
         marketHistory, "history node of"},
        {"extended data of a field repeated in every byte", [&] { return std::string(kInput, 'x'); },
         [&](const std::string& input) {
             auto root = document.append_child("ExtData");
             bool logged = false;
             CDecodeBudget budget(FrameRoom::kBytes, "extended data", input.size());
             CExtDataService::FormatItem(input, fields, root, &logged, &budget);
             text = RawDocumentText(document);
         },
         "extended data"},
        // Stored as the node, which the list is read from.
        {"agent stock list of a value repeated in every two bytes",
         [&] {
             PutNew(kAgentList, AgentListOfZeros(kInput));
             return std::string();
         },
         [&](const std::string&) { sync.OnReceiveAgentStockList(kAgentList); }, "agent stock list 7"},
    };

    ASSERT_EQ(roads.size(), static_cast<std::size_t>(kRoads));
    {
        const Road& road = roads[static_cast<std::size_t>(GetParam())];
        SCOPED_TRACE(road.name);
        h.host.messages.clear();
        sent.clear();
        const std::string input = road.make();
        logcheck::CLogLines lines;
        const bool measured = ResetPeakResident();
        const std::int64_t before = ResidentBytes();
        road.decode(input);
        const std::int64_t growth = PeakResidentBytes() - before;
        if (measured) {
            EXPECT_LT(growth, kGrowthBound) << (growth >> 20) << " MB";
        }
        std::printf("%s: peak +%lld MB\n", road.name, static_cast<long long>(growth >> 20));
        for (const auto& [frame, target] : h.host.messages)
            sent.push_back(frame.size());
        sent.push_back(text.size());
        for (std::size_t bytes : sent) {
            EXPECT_LE(bytes, FrameRoom::kBytes);
            EXPECT_LE(static_cast<std::int64_t>(bytes), LinkBounds::kMaxQueuedBytes);
        }
        const std::string& log = lines.Since();
        const auto at = log.find(road.line);
        EXPECT_NE(at, std::string::npos) << log.substr(0, 2000);
        EXPECT_EQ(log.find(road.line, at + 1), std::string::npos) << "one line:\n" << log.substr(0, 2000);
        document.reset();
        text.clear();
    }
    static_assert(FrameRoom::kBytes <= static_cast<std::size_t>(LinkBounds::kMaxQueuedBytes));
}

INSTANTIATE_TEST_SUITE_P(Roads, DecoderBudgetRoads, ::testing::Range(0, kRoads),
                         [](const ::testing::TestParamInfo<int>& info) { return kRoadNames[info.param]; });

// The same decoders keep what fits: a chain of records the frame takes, the
// packed and plain forms alike, decode whole and go out in one frame.
TEST_F(DecoderBudget, RecordsWithinTheBoundDecodeWholeAndGoOutInOneFrame)
{
    CTaipeiTz tz;
    auto& older = Older();
    const std::size_t most = RegionalChip::MaxRecordBytes(34) / 36; // records of type 34 one frame takes
    const std::string record = Le32(20250303) + std::string(32, '\x02');
    std::vector<std::string> chain(most, record);
    older.CTWService::SendChipData(34, kKey, 1, DeltaPage(chain), 0);
    older.CTWService::SendChipData(34, kKey, 0, Repeated(record, most * 36), 0);
    const auto frames = Raw(270);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_EQ(static_cast<std::size_t>(frame.count), most + 1);
        EXPECT_LE(frame.bytes.size(), FrameRoom::kBytes);
    }
    // One record more is refused whole.
    h.host.messages.clear();
    chain.push_back(record);
    older.CTWService::SendChipData(34, kKey, 1, DeltaPage(chain), 0);
    EXPECT_TRUE(Raw(270).empty());
}
