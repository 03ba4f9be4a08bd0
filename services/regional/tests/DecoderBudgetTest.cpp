// Every decoder that makes records of what it reads (a whole record for each
// delta block, an item for each stock block, an element for each repeated
// field, an item for each record of a larger item), fed 16 MiB of degenerate
// blocks as a server could send them: it makes no more than its bound, says
// so in one line, and the frames made of what it keeps fit the host link.
// And every service that gathers the pages of one index into one frame (or a
// frame each), fed an index of 300 degenerate pages: together they make no
// more than one frame's room, what it keeps after the call fits one frame,
// and one line names the pages left out.
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/DecodeBudget.h"
#include "hostlink/link/CLinkBudget.h"
#include "services/content/CBKService.h"
#include "services/content/CBlkService.h"
#include "services/content/CExtDataService.h"
#include "services/content/ContentXml.h"
#include "services/content/KelvanorTime.h"
#include "services/content/MktHistFrames.h"
#include "services/regional/CFramePages.h"
#include "services/regional/CTWServiceSyncForL2.h"
#include "services/regional/RegionalChipFrames.h"
#include "services/regional/tests/OlderServiceTestSupport.h"
#include "services/regional/tests/SyncTestSupport.h"
#include "session/CStkHistory.h"
#include "session/CStkTick.h"
#include "session/FrameRoom.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/ProcessMemory.h"
#include "tools/quotesim/ContentEncoders.h"

#include <algorithm>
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

// The pages of an index of the older service: 300, each one record and as
// many bytes of 0x00 (each a block: one more record) as make 60% of the
// items a frame takes, or (packed forms) a zero-word block of 6 MiB; so that
// one page fits the frame and two do not.
constexpr std::int32_t kIndexPages = 300;
constexpr std::size_t kPackedPage = std::size_t{6} << 20;
std::string Page60(const std::string& record, std::size_t itemBytes)
{
    return ChainOfZeros(record, record.size() + FrameRoom::MaxItems(itemBytes) * 6 / 10);
}

// The roads of the table below, each a test of its own.
constexpr int kRoads = 23;
const char* const kRoadNames[kRoads] = {
    "OlderChipForm1",      "OlderChipForm3",      "OlderChipPlain",   "OlderTickPage",
    "OlderBarForm1",       "OlderBarForm3",       "OlderBarPlain",    "SyncChip",
    "HistoryOfEmpties",    "HistoryLongBlock",    "ExtendedData",     "SyncAgentStockList",
    "OlderTickIndex",      "OlderTickPagesAsked", "OlderBarIndex",    "OlderBarPagesAsked",
    "OlderChipIndex",      "OlderFuturesIndex",   "SectorListBlocks", "BlockListBlocks",
    "L2StockTableUpdates", "OlderTickPage1001",   "OlderBarPage2"};

class DecoderBudget : public CSyncFixture
{
protected:
    // The service with its own chip page sender (not the recording one).
    CRecorded<CTWService>& Older()
    {
        auto& s = Make<CRecorded<CTWService>>(7);
        s.SetLocalTimeProvider(&utc8);
        s.m_bRunning = 1;
        s.m_nMarket = 0x5754;
        s.m_mapStkInfo[kKey] = StkInfo{kKey, "", "2330", ""};
        s.m_mapLabelCode["2330"] = kKey;
        s.m_strMarketDefine = Definition("<block mask=\".+\" timezone=\"8\"/>");
        s.ParseMarketDefine();
        return s;
    }
    // A content service of the session's type.
    template <class T> T& Content(std::int32_t id)
    {
        auto service = std::make_unique<T>(h.context);
        service->m_nServiceID = id;
        auto& ref = *service;
        if (!h.settings.types.count(1))
            h.AddType(1, {}, {});
        h.Type(1).AddService(std::move(service));
        return ref;
    }
};

struct Road
{
    const char* name;
    std::function<std::string()> make;              // the input, made before the peak is measured
    std::function<void(const std::string&)> decode; // hands it to the decoder
    std::string line;                               // the decoder's line holds it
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
            older.SendChipDataOlder(type, kKey, form, input, 0);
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
    // The older service's indexes of kIndexPages pages: `type`'s page `page`
    // of the stock, the pages stored in version 1.
    const auto page = [&](std::int32_t type, std::int32_t sub) {
        return NodePath{7, 0x7003, 25, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(sub)};
    };
    const std::string tickPage = Page60(tick, CStkTick::kTickItemBytes);
    const std::string barPage = Page60(bar, CStkHistory::kBarItemBytes);
    const std::string packedPage = Sized(ZeroWords(kPackedPage));
    // Pages `first` to `first` + kIndexPages - 1 of version 1 in storage form `form`.
    const auto tickIndex = [&] {
        std::vector<std::pair<std::int32_t, std::int32_t>> entries;
        for (std::int32_t p = 0; p < kIndexPages; ++p)
            entries.emplace_back(p, 1);
        return TickIndex(entries);
    };
    const auto barIndex = [&](std::int32_t first, std::int32_t form) {
        std::vector<std::array<std::int32_t, 3>> entries;
        for (std::int32_t p = first; p < first + kIndexPages; ++p)
            entries.push_back({p, 1, form});
        return BarIndex(0, entries);
    };
    const auto storePages = [&](std::int32_t type, std::int32_t first, const std::string& data) {
        for (std::int32_t p = first; p < first + kIndexPages; ++p)
            Put(page(type, p), 1, 1, data);
    };
    // The gathered bars the service keeps, at their most after a call of the road.
    std::size_t kept = 0;
    const auto keptBars = [&] {
        kept = std::max(kept, (older.m_frontBars.bars.size() + older.m_olderBars.bars.size()) *
                                  sizeof(HistoryRecord28));
    };
    const auto lastPage = kIndexPages - 1;
    // The level-2 stock table: a base and kIndexPages updates read at once,
    // each rows of 72 bytes of 0x00 as many as make 60% of the rows a frame takes.
    auto& l2 = Make<CRecorded<CTWServiceSyncForL2>>(102);
    const auto keptTable = [&] {
        kept = std::max(kept, l2.m_mapTableRows.size() * CTWServiceSyncForL2::kTableRowBytes);
    };
    // The block lists: a top block and kIndexPages blocks below it, each a
    // stock list (of empty names) of a third of the document's room when an
    // element took 100 bytes, packed to a few kB: some fit, most do not.
    const std::size_t blockStocks = CBlockListDoc::MaxBytes() / 100 / 3;
    auto& sectors = Content<CBKService>(48);
    auto& blocks = Content<CBlkService>(2064);
    blocks.m_nFamily = 3;
    // Of the `gathered` pages from `first` on (the index's n - 1 but for the
    // newest, asked for; bars: n - 2, the newest two go in a frame of their
    // own), the newest fills the room and the rest are left out.
    const auto leftOut = [](std::int32_t gathered, std::int32_t first = 0) {
        return std::to_string(gathered - 1) + " of " + std::to_string(gathered) + " pages left out (" +
               std::to_string(first) + "-" + std::to_string(first + gathered - 2) + ")";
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
        // Every page but the newest current at the index: they go out at once
        // in one frame, the newest first within its room.
        {"older tick index of current pages",
         [&] {
             Put(page(8, 1000), 1, 1, tickIndex());
             storePages(8, 0, tickPage);
             older.m_nRequestState = CBaseService::kTickRequest;
             return std::string();
         },
         [&](const std::string&) { older.OnReceiveStkTick(kKey, 1000, 2); },
         "tick index of stock 2330: " + leftOut(kIndexPages - 1)},
        // No page stored: all asked at once (a download), the frame goes out
        // once every answer came.
        {"older tick index of pages asked",
         [&] {
             Put(page(8, 1000), 1, 1, tickIndex());
             older.m_nRequestState = CBaseService::kDownRequest;
             older.OnReceiveStkTick(kKey, 1000, CTWService::kDownloadPageLimit);
             storePages(8, 0, tickPage);
             return std::string();
         },
         [&](const std::string&) {
             for (std::int32_t p = lastPage; p >= 0; --p)
                 older.OnReceiveStkTick(kKey, p, CTWService::kDownloadPageLimit);
         },
         "tick index of stock 2330: " + leftOut(kIndexPages)},
        // Current pages gathered at the index into the older bars, which go
        // out once the newest page came.
        {"older bar index of current pages",
         [&] {
             Put(page(16, 1), 1, 1, barIndex(3, 1));
             storePages(16, 3, barPage);
             older.m_hist = {0, kKey, 0xF001, 0};
             older.m_nRequestState = CBaseService::kHistRequest;
             return std::string();
         },
         [&](const std::string&) {
             older.OnReceiveStkHis(kKey, 16, 1, 2);
             keptBars();
             older.OnReceiveStkHis(kKey, 16, 3 + lastPage, 2);
         },
         "bar index of type 16 of stock 2330: " + leftOut(kIndexPages - 2, 3)},
        // No page stored: two asked, then one more as each answer comes.
        {"older bar index of pages asked",
         [&] {
             Put(page(16, 1), 1, 1, barIndex(3, 1));
             older.m_hist = {0, kKey, 0xF001, 0};
             older.m_nRequestState = CBaseService::kHistRequest;
             older.OnReceiveStkHis(kKey, 16, 1, 2);
             storePages(16, 3, barPage);
             return std::string();
         },
         [&](const std::string&) {
             for (std::int32_t p = 3 + lastPage; p >= 3; --p) {
                 older.OnReceiveStkHis(kKey, 16, p, 2);
                 keptBars();
             }
         },
         "bar index of type 16 of stock 2330: " + leftOut(kIndexPages - 2, 3)},
        // Chip pages go out a frame each, within one frame's room together.
        {"older chip index of current pages",
         [&] {
             Put(page(34, 1), 1, 1, barIndex(3, 3));
             storePages(34, 3, packedPage);
             return std::string();
         },
         [&](const std::string&) {
             older.OnReceiveStkHisEx(kKey, 34, 1);
             older.OnReceiveStkHisEx(kKey, 34, 3 + lastPage);
             older.OnReceiveStkHisEx(kKey, 34, 2);
         },
         "chip index of type 34 of stock 2330: " + std::to_string(kIndexPages - 1) + " of " +
             std::to_string(kIndexPages) + " pages left out (3-" + std::to_string(kIndexPages + 0) + ", " +
             std::to_string(kIndexPages + 2) + ")"},
        // Futures history pages, a frame each, within one frame's room together.
        {"older futures history index of current pages",
         [&] {
             std::string index;
             for (std::int32_t p = 2; p < 2 + kIndexPages; ++p) {
                 index += Le32(static_cast<std::uint32_t>(p)) + Le32(1) + Le32(1) + Le32(0) + Le32(0);
                 Put(NodePath{7, 0x77, 5, static_cast<std::uint16_t>(p)}, 1, 1, packedPage);
             }
             Put(NodePath{7, 0x77, 5, 1}, 1, 1, index);
             return std::string();
         },
         [&](const std::string&) { older.OnReceiveHisTFEx(5, 1); },
         "futures history index of group 5: " + std::to_string(kIndexPages - 1) + " of " +
             std::to_string(kIndexPages) + " pages left out (2-" + std::to_string(kIndexPages) + ")"},
        // The sector list's blocks, each with its stock list, in one document.
        {"sector list of blocks of many stocks",
         [&] {
             const std::string stocks =
                 SimContent::PackBlock(std::string(blockStocks * SectorStockEntry::kSize, '\0'));
             SectorRecord top;
             top.name = "top";
             top.path = NodePath{48, 0, 1};
             sectors.m_mapReceived[CBKService::KeyOf(top.path)] = top;
             for (std::int32_t b = 2; b < 2 + kIndexPages; ++b) {
                 SectorRecord block;
                 block.kind = 1;
                 block.name = "b";
                 block.path = NodePath{48, 0, 1, static_cast<std::uint16_t>(b)};
                 sectors.m_mapReceived[CBKService::KeyOf(block.path)] = block;
                 Put(block.path, 1, 1, stocks);
             }
             return std::string();
         },
         [&](const std::string&) { sectors.BuildBlockDocument(); }, "block list of service 48: "},
        {"block list of blocks of many stocks",
         [&] {
             const std::string stocks =
                 SimContent::PackBlock(std::string(blockStocks * BlkStockEntry::kSize, '\0'));
             blocks.m_mapReceived[1] = BlkRecord{0, 1, 0, 0, 1, "top"};
             for (std::int32_t b = 2; b < 2 + kIndexPages; ++b) {
                 blocks.m_mapReceived[b] = BlkRecord{1, b, 1, 0, 1, "b"};
                 Put(blocks.MakeBlockPath(b), 1, 1, stocks);
             }
             blocks.IndexChildren();
             return std::string();
         },
         [&](const std::string&) { blocks.SendBlkList(); }, "block list of service 2064: "},
        {"level-2 stock table updates read at once",
         [&] {
             const std::string update = CCompressManage::CompressData(std::string(
                 CTWServiceSyncForL2::MaxTableRows() * 6 / 10 * CTWServiceSyncForL2::kTableRowBytes, '\0'));
             Put(NodePath{102, 0x7012, 1}, 3, 4, CCompressManage::CompressData(std::string(72, '\0')));
             for (std::int32_t u = 5; u < 5 + kIndexPages; ++u)
                 Put(NodePath{102, 0x7012, 2}, 3, u, update);
             return std::string();
         },
         [&](const std::string&) {
             l2.OnReceiveNodeData(NodePath{102, 0x7012, 2}, NodeInfo{}, NodeInfo{});
             keptTable();
         },
         "stock table of service 102: updates 6-" + std::to_string(4 + kIndexPages) + " left out"},
        // The tick page of sub 1001, answered alone: a frame of its own, the
        // one page of its index.
        {"older tick page 1001",
         [&] {
             Put(page(8, 1001), 1, 1, ChainOfZeros(tick, kInput));
             return std::string();
         },
         [&](const std::string&) { older.OnReceiveStkTick(kKey, 1001, 2); },
         "tick index of stock 2330: 1 of 1 pages left out (1001): their records would pass the " +
             std::to_string(FrameRoom::RecordBytes(CTWService::kTickRecordBytes, CStkTick::kTickItemBytes)) +
             " bytes"},
        // The extra page 2 of a day-bar index: a frame of its own, apart from
        // the index's other pages.
        {"older bar page 2",
         [&] {
             Put(page(24, 1), 1, 1, BarIndex(0, {{3, 1, 0}}));
             Put(page(24, 2), 1, 1, Repeated(bar, kInput));
             older.m_hist = {0, kKey, 0xF003, 0};
             older.m_nRequestState = CBaseService::kHistRequest;
             older.OnReceiveStkHis(kKey, 24, 1, 2);
             return std::string();
         },
         [&](const std::string&) { older.OnReceiveStkHis(kKey, 24, 2, 2); },
         "bar index of type 24 of stock 2330: 1 of 1 pages left out (2): their records would pass the " +
             std::to_string(FrameRoom::RecordBytes(CTWService::kBarRecordBytes, CStkHistory::kBarItemBytes)) +
             " bytes"},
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
            EXPECT_LT(growth, kGrowthBound * kResidentPerTouchedByte) << (growth >> 20) << " MB";
        }
        keptBars();
        EXPECT_LE(kept, FrameRoom::kBytes) << "kept after the call";
        std::printf("%s: peak +%lld MB\n", road.name, static_cast<long long>(growth >> 20));
        for (const auto& [frame, target] : h.host.messages)
            sent.push_back(frame.size());
        sent.push_back(text.size());
        for (std::size_t bytes : sent) {
            EXPECT_LE(bytes, FrameRoom::kBytes);
            EXPECT_LE(static_cast<std::int64_t>(bytes), link_queue::kMaxQueuedBytes);
        }
        const std::string& log = lines.Since();
        const auto at = log.find(road.line);
        EXPECT_NE(at, std::string::npos) << road.line << "\n" << log.substr(0, 2000);
        EXPECT_EQ(log.find(road.line, at + 1), std::string::npos) << "one line:\n" << log.substr(0, 2000);
        document.reset();
        text.clear();
    }
    static_assert(FrameRoom::kBytes <= static_cast<std::size_t>(link_queue::kMaxQueuedBytes));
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
    older.SendChipDataOlder(34, kKey, 1, DeltaPage(chain), 0);
    older.SendChipDataOlder(34, kKey, 0, Repeated(record, most * 36), 0);
    const auto frames = Raw(270);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& frame : frames) {
        EXPECT_EQ(static_cast<std::size_t>(frame.count), most + 1);
        EXPECT_LE(frame.bytes.size(), FrameRoom::kBytes);
    }
    // One record more is refused whole.
    h.host.messages.clear();
    chain.push_back(record);
    older.SendChipDataOlder(34, kKey, 1, DeltaPage(chain), 0);
    EXPECT_TRUE(Raw(270).empty());
}

// Once the pages gathered for a frame spent its room, every page after them
// is left out unread: an index of any number of pages reads no more of the
// store than its frame takes, and the line still names every page left out.
TEST(FramePagesRead, APageAfterTheRoomIsSpentIsLeftOutUnread)
{
    logcheck::CLogLines lines;
    CFramePages frame("tick index of stock 2330", 8);
    int reads = 0;
    const auto read = [&] {
        ++reads;
        return std::string(8, 'r'); // two plain records of 4 bytes
    };
    std::string records;
    EXPECT_EQ(frame.Decode(7, read, 0, 4, 0, records), RegionalPages::Decoded::kRecords);
    EXPECT_EQ(records, std::string(8, 'r'));
    for (std::int32_t page = 6; page >= 0; --page)
        EXPECT_EQ(frame.Decode(page, read, 0, 4, 0, records), RegionalPages::Decoded::kRefused) << page;
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(reads, 2); // the newest, and the one that would pass the room
    frame.Finish();
    EXPECT_NE(lines.Since().find("tick index of stock 2330: 7 of 8 pages left out (0-6)"), std::string::npos)
        << lines.Since();
}

// Mended: an index's pages, flagged to be kept in memory, stayed in the
// store's memory until the quit though their frame was built (a tick index
// of 10,000 pages of 53 KB: +536 MB). Once its frame is built, or it is left
// out, a page of a tick, bar, chip or futures index leaves the store's
// memory; the store's file keeps it, so that it reads the same.
TEST_F(DecoderBudget, AnIndexsPagesLeaveTheStoresMemoryOnceTheirFrameIsBuilt)
{
    CTaipeiTz tz;
    auto& older = Older();
    constexpr std::int32_t kPages = 8;
    const auto page = [](std::int32_t type, std::int32_t sub) {
        return NodePath{7, 0x7003, 25, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(sub)};
    };
    const std::string tick = TickBytes(1'700'028'800, kPd10, 1, 1, kPd11, kPd9_5);
    const std::string bar = BarBytes(20250303, kPd10, kPd11, kPd9_5, kPd10_5, 1, 1);
    const std::string packed = Sized(ZeroWords(28 * 64));
    struct Index
    {
        const char* name;
        std::function<void()> list;       // stores the index node
        std::vector<NodePath> pages;      // and these pages, current in version 1
        std::string data;                 // each holding this
        std::function<void()> buildFrame; // the index, then its pages' answers
    };
    std::vector<NodePath> ticks, bars, chips, futures;
    std::vector<std::pair<std::int32_t, std::int32_t>> tickEntries;
    std::vector<std::array<std::int32_t, 3>> barEntries, chipEntries;
    std::string futuresIndex;
    for (std::int32_t p = 0; p < kPages; ++p) {
        ticks.push_back(page(8, p));
        tickEntries.emplace_back(p, 1);
        bars.push_back(page(16, 3 + p));
        barEntries.push_back({3 + p, 1, 1});
        chips.push_back(page(34, 3 + p));
        chipEntries.push_back({3 + p, 1, 3});
        futures.push_back(NodePath{7, 0x77, 5, static_cast<std::uint16_t>(2 + p)});
        futuresIndex += Le32(static_cast<std::uint32_t>(2 + p)) + Le32(1) + Le32(1) + Le32(0) + Le32(0);
    }
    const std::vector<Index> indexes = {
        {"tick index", [&] { Put(page(8, 1000), 1, 1, TickIndex(tickEntries)); }, ticks, tick,
         [&] {
             older.m_nRequestState = CBaseService::kTickRequest;
             older.OnReceiveStkTick(kKey, 1000, 2);
             older.OnReceiveStkTick(kKey, kPages - 1, 2); // the newest, asked for again
         }},
        {"bar index", [&] { Put(page(16, 1), 1, 1, BarIndex(0, barEntries)); }, bars, bar,
         [&] {
             older.m_hist = {0, kKey, 0xF001, 0};
             older.m_nRequestState = CBaseService::kHistRequest;
             older.OnReceiveStkHis(kKey, 16, 1, 2);
             older.OnReceiveStkHis(kKey, 16, 3 + kPages - 1, 2);
         }},
        {"chip index", [&] { Put(page(34, 1), 1, 1, BarIndex(0, chipEntries)); }, chips, packed,
         [&] {
             older.OnReceiveStkHisEx(kKey, 34, 1);
             older.OnReceiveStkHisEx(kKey, 34, 3 + kPages - 1);
             older.OnReceiveStkHisEx(kKey, 34, 2);
         }},
        {"futures history index",
         [&] {
             Put(NodePath{7, 0x77, 5, 1}, 1, 1, futuresIndex);
         },
         futures, packed, [&] { older.OnReceiveHisTFEx(5, 1); }},
    };
    for (const Index& index : indexes) {
        SCOPED_TRACE(index.name);
        h.host.messages.clear();
        index.list();
        const std::size_t before = store.MemoryHeld();
        for (const NodePath& path : index.pages)
            Put(path, 1, 1, index.data);
        EXPECT_GE(store.MemoryHeld(), before + kPages * index.data.size());
        index.buildFrame();
        EXPECT_FALSE(h.host.messages.empty()) << "the frame went out";
        EXPECT_LE(store.MemoryHeld(), before) << "the pages left memory";
        for (const NodePath& path : index.pages) {
            NodeInfo reader{};
            std::string data;
            store.getDataByPath(path, reader, data, -1, 0);
            EXPECT_TRUE(data == index.data) << path.ToString();
        }
    }
}
