// Splits, finance, texts, the rates file, the agent list and the money flow.
#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "services/regional/tests/SyncTestSupport.h"
#include "testsupport/CodecTestUtil.h"
#include "testsupport/LogLineCheck.h"
#include "testsupport/RecordingHostSender.h"
#include "tools/quotesim/RegionalMarket.h"
#include "tools/quotesim/SimFixture.h"

#include <QDir>
#include <QFile>
#include <set>

namespace {

using namespace regionaltest;
using Requests = std::vector<std::string>;

constexpr std::int32_t kOtherStock = (1 << 16) | 1101;
// The number 50 belongs to the label 000050, so this stock is found only when the number is padded
// to six digits.
constexpr std::int32_t kD = (1 << 16) | 50;

// A CompressedBlock without the zero-word stage: stored length, unpacked length, zlib, one zero byte.
std::string Block(const std::string& plain)
{
    const std::string sized = Sized(plain); // int32 size + zlib
    const std::string zlib = sized.substr(4);
    return Le32(static_cast<std::uint32_t>(zlib.size())) + Le32(static_cast<std::uint32_t>(plain.size())) +
           zlib + std::string(1, '\0');
}

std::string Text(const RawFrame& frame)
{
    // The text follows the 72-byte header: the kind at 0, the split sub-type at 4, the split count
    // at 36 and one more word at 68.
    return frame.bytes.substr(72);
}

// Stores node data with PutNew, calls the matching receipt method of a CSync directly and reads
// the frames back from the recording host.
class SyncOtherReceipts : public CSyncFixture
{
protected:
    // These four stocks are the whole code table; a record for another number, such as 9999 or
    // 777, has no stock to go to.
    CSync& Market(std::int32_t id)
    {
        return Service(id, {{kA, "2330"}, {kB, "2317"}, {kOtherStock, "1101"}, {kD, "000050"}});
    }
    // Makes 232 bytes, a leading number and 228 equal ones; the fill letter shows later which
    // record reached the frame.
    static std::string FinanceRecord(std::int32_t first, char fill)
    {
        return Le32(static_cast<std::uint32_t>(first)) + std::string(228, fill);
    }
};

TEST_F(SyncOtherReceipts, MarketFinanceWaitsForItsFirstPartAndSendsTheMatchedRecordsMerged)
{
    auto& s = Market(1);
    // The main node holds 2330 with fill a, and the 0xFFFE node holds it again with fill c, so the
    // merge has to choose between two records of one stock.
    PutNew(NodePath{1, 0xFFFF, 0xF005, 0xFFFF},
           CCompressManage::CompressData(FinanceRecord(2330, 'a') + FinanceRecord(1101, 'b') +
                                         FinanceRecord(9999, 'z')));
    PutNew(NodePath{1, 0xFFFF, 0xF005, 0xFFFE}, CCompressManage::CompressData(FinanceRecord(2330, 'c')));
    // The update part alone sends nothing, even though both nodes are already stored; the receipt
    // of 0xFFFF has to come first.
    s.OnReceiveMktFinance(0xFFFE);
    EXPECT_TRUE(Raw().empty());
    s.OnReceiveMktFinance(0xFFFF);
    auto frames = Raw(261);
    ASSERT_EQ(frames.size(), 1u);
    // 1101 then 2330 (the 0xFFFE record), each with its stock code; 9999 is left out, no zero slot.
    EXPECT_EQ(frames[0].count, 4);
    // Each stock takes two slots of 256 bytes, one with its stock code and one with its record, so
    // two stocks make four slots and the second code sits at 72 + 512 + 48.
    ASSERT_EQ(frames[0].bytes.size(), 72u + 4 * 256);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 48), kOtherStock);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 2 * 256 + 48), kA);
    // Runs of 40 equal letters identify the records: c replaced a for 2330, and z belonged to the
    // unknown 9999.
    EXPECT_NE(frames[0].bytes.find(std::string(40, 'c')), std::string::npos);
    EXPECT_EQ(frames[0].bytes.find(std::string(40, 'a')), std::string::npos);
    EXPECT_EQ(frames[0].bytes.find(std::string(40, 'z')), std::string::npos);
    h.host.messages.clear();
    s.OnReceiveMktFinance(0xFFFE); // after the first part every receipt sends again
    EXPECT_EQ(Raw(261).size(), 1u);
}

// The finance of a market too large to unpack within the codecs' budget: the
// market is named once, with its stocks and that the host gets no finance of
// it, not only as a block refused; reading the same node again says nothing more.
TEST_F(SyncOtherReceipts, AMarketWhoseFinancePassesTheBudgetIsNamedOnce)
{
    auto& s = Market(1);
    // 20 << 20 is 20971520 bytes, above the budget of 16777216, while the stream itself stays
    // small because it repeats one record.
    const std::size_t declared = std::size_t{20} << 20;
    const std::string stream = codec_test::DeflateRepeated(FinanceRecord(2330, 'a'), declared);
    // Built by hand in the layout of Block, since the declared length has to be the large one
    // without the plain text ever being held here.
    const std::string block = Le32(static_cast<std::uint32_t>(stream.size())) +
                              Le32(static_cast<std::uint32_t>(declared)) + stream + std::string(1, '\0');
    PutNew(NodePath{1, 0xFFFF, 0xF005, 0xFFFF}, block);
    logcheck::CLogLines lines;
    // Three different ways lead to the same node: its own receipt, that of the update and a resend
    // to peers. Each could log the refusal again.
    s.OnReceiveMktFinance(0xFFFF);
    s.OnReceiveMktFinance(0xFFFE); // the update's arrival reads the whole node again
    s.SendMktFinance(kEveryPeer);  // and so does a peer made whole
    EXPECT_TRUE(Raw(261).empty());
    const std::string& text = lines.Since();
    const std::string line =
        "market 1 (TW): its finance node " + NodePath{1, 0xFFFF, 0xF005, 0xFFFF}.ToString() + " of " +
        std::to_string(block.size()) +
        " bytes would unpack past the budget of 16777216 bytes; the host will not get the "
        "finance of its 4 stocks";
    const auto at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    // The search goes on behind the first match, so a second report about the node would be found
    // even if its wording differed after these words.
    EXPECT_EQ(text.find("its finance node", at + line.size()), std::string::npos) << "once:\n" << text;
}

TEST_F(SyncOtherReceipts, SplitsAndFinanceFindTheirStockByLabelNumberPaddedThenPlain)
{
    auto& s = Market(1);
    // Five 32-bit words, 20 bytes in all; the same record serves all three stocks, so only the
    // number in the path decides where it goes.
    const std::string split = Le32(20250101) + Le32(0x3F800000) + Le32(0) + Le32(0) + Le32(0);
    PutNew(NodePath{1, 50, 0, 0xF004}, split);
    s.OnReceiveStkSplit(50); // "000050"
    PutNew(NodePath{1, 2330, 0, 0xF004}, split);
    s.OnReceiveStkSplit(2330); // "002330" is not there: "2330"
    PutNew(NodePath{1, 777, 0, 0xF004}, split);
    s.OnReceiveStkSplit(777); // no such stock: nothing
    auto frames = Raw(260);
    // Two frames from three receipts, in the order of the calls: stock 50, then 2330.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 48), kD);
    EXPECT_EQ(Unsplit32(frames[1].bytes, 72 + 48), kA);

    // The download request ends with its answer.
    h.host.messages.clear();
    // Set by hand to stand for a download under way, so that the reset by the finance receipt can
    // be seen.
    s.m_nRequestState = CBaseService::kDownRequest;
    // Cutting four bytes removes the leading number and the four added ones restore the length,
    // which leaves 232 bytes of f. The stock is named by the path here, not by the record.
    PutNew(NodePath{1, 2330, 0, 0xF005}, FinanceRecord(20241231, 'f').substr(4) + std::string(4, 'f'));
    s.OnReceiveStkFinance(2330);
    EXPECT_EQ(s.m_nRequestState, CBaseService::kNoRequest);
    EXPECT_EQ(Raw(261).size(), 1u);
}

TEST_F(SyncOtherReceipts, TheIndexTradeDetailNamesTheMainIndex)
{
    auto& s = Market(3);
    // The node paths below carry no stock number, so the frames have to take their stock from this
    // field.
    s.m_nMainIndex = kB;
    // A 28-byte record whose time is one hour after midnight of 5 May 2025 at UTC+8, so the
    // frame's date must come out as 20250505.
    const std::string detail =
        Le32(static_cast<std::uint32_t>(Midnight8(2025, 5, 5) + 3600)) + std::string(24, '\0');
    PutNew(NodePath{3, 0x710B, 3}, detail);
    PutNew(NodePath{3, 0x710B, 1}, detail + detail);
    // Node 3 is received first, so frames[0] is the 272 frame and frames[1] the 266 frame.
    s.OnReceiveIndexWave(3);
    s.OnReceiveIndexWave(1);
    const auto frames = Raw();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 272);
    EXPECT_EQ(frames[1].subType, 266);
    // One leading slot and the two records stored in node 1.
    EXPECT_EQ(frames[1].count, 3);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 48), kB);
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72 + 88), 20250505);
}

TEST_F(SyncOtherReceipts, PackedTextsGoOutAsTheirInflatedBytes)
{
    auto& s = Market(15);
    PutNew(NodePath{15, 0x710D}, Sized("notice text"));
    s.OnReceive710D();
    PutNew(NodePath{15, 0x7133}, Sized("<deleted/>"));
    s.OnReceive7133(NodePath{15, 0x7133});
    auto frames = Raw();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 769);
    EXPECT_EQ(frames[0].count, 1);
    EXPECT_EQ(Text(frames[0]), "notice text");
    EXPECT_EQ(frames[1].subType, 771);
    EXPECT_EQ(frames[1].count, 0);
    EXPECT_EQ(Text(frames[1]), "<deleted/>");

    // A size word larger than the text: the bytes inflated, not the size claimed.
    h.host.messages.clear();
    // The text has 10 bytes, but its size word is made to say 4096; a frame sized by that word
    // would carry bytes that were never inflated.
    std::string longer = Sized("<deleted/>");
    longer.replace(0, 4, Le32(4096));
    PutNew(NodePath{15, 0x7133}, longer);
    s.OnReceive7133(NodePath{15, 0x7133});
    // These bytes do not inflate, yet the frame is still sent, with nothing after its 72-byte
    // header.
    PutNew(NodePath{15, 0x710D}, Le32(20) + "no zlib here");
    s.OnReceive710D();
    frames = Raw();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].subType, 771);
    EXPECT_EQ(Text(frames[0]), "<deleted/>");
    EXPECT_EQ(frames[1].subType, 769); // the 0x710D frame without text
    EXPECT_EQ(frames[1].bytes.size(), 72u);
}

// Checks, when a frame goes out, that the rates file already holds the text.
struct CRatesWatch
{
    CRatesWatch()
    {
        // The callback runs while a frame is being sent, so it sees the file as it is at that
        // moment. It reads path through this, which lets a test set the path after construction
        // but ties the callback to this one object.
        sender.onSend = [this](std::string_view) {
            QFile file(path);
            fileHeld.push_back(file.open(QIODevice::ReadOnly) ? file.readAll().toStdString()
                                                              : std::string("<none>"));
        };
    }
    CRecordingHostSender sender;
    QString path;
    std::vector<std::string> fileHeld;
};

TEST_F(SyncOtherReceipts, TheRatesFileIsWrittenBeforeItsFrame)
{
    auto& s = Market(5);
    CRatesWatch watch;
    // Only this sender runs the file check, so it takes the place of the fixture's host for the
    // test.
    h.context.host = &watch.sender;
    s.m_strHostFolder = home.Path() + "/host";
    watch.path = QString::fromStdString(s.m_strHostFolder + "/DATA/rates.xml");
    PutNew(NodePath{5, 0x710F}, Sized("<rates/>"));
    s.OnReceiveWaveryRateForOP(); // no DATA folder: logged, nothing sent
    EXPECT_TRUE(watch.sender.Messages().empty());
    EXPECT_EQ(log.Count("1 open "), 1);
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(s.m_strHostFolder + "/DATA")));
    // The same node is received again once the folder exists; the earlier failure must not keep
    // the file or the frame from going out.
    s.OnReceiveWaveryRateForOP();
    ASSERT_EQ(watch.sender.Messages().size(), 1u);
    EXPECT_EQ(watch.fileHeld[0], "<rates/>");
    // The sub-type is at offset 4 and the count at 36, so the frame is a 777 with count 0 and the
    // text starts at 72.
    EXPECT_EQ(Unsplit32(watch.sender.Messages()[0], 4), 777);
    EXPECT_EQ(Unsplit32(watch.sender.Messages()[0], 36), 0);
    EXPECT_EQ(watch.sender.Messages()[0].substr(72), "<rates/>");
    // The watch is local to this test, so the context gets back the host that outlives it.
    h.context.host = &h.host;
}

TEST_F(SyncOtherReceipts, TheRatesFileKeepsTheModeItHad)
{
    auto& s = Market(5);
    s.m_strHostFolder = home.Path() + "/host";
    const QString path = QString::fromStdString(s.m_strHostFolder + "/DATA/rates.xml");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(s.m_strHostFolder + "/DATA")));
    // The file has to exist beforehand, because the test is about the mode of a file that is
    // overwritten, not of a new one.
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // Mode 0644. Qt reports the rights of the current user beside those of the owner, so both are
    // listed for the comparison to match exactly.
    const auto readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser |
                          QFile::ReadGroup | QFile::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path, readable));
    PutNew(NodePath{5, 0x710F}, Sized("<rates/>"));
    s.OnReceiveWaveryRateForOP();
    QFile now(path);
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll().toStdString(), "<rates/>");
    EXPECT_EQ(QFile::permissions(path), readable) << "the host's file stays readable by others";
}

TEST_F(SyncOtherReceipts, TheFuturesComparisonTableIsLoggedBoundedAndEscaped)
{
    auto& s = Market(5);
    // Without a stored node the table is logged as null; the frame count further down shows that
    // this call sent none.
    s.OnReceiveTFCompTable();
    EXPECT_EQ(log.Count(Gbk("台湾期货当月对照表数据: null")), 1);
    // Eight leading bytes and 2000 of x. The line break and the control byte must be escaped in
    // the log, and %s must come out as plain text and not act as a format.
    PutNew(NodePath{5, 120}, std::string("TXF\r\n%s\x01") + std::string(2000, 'x'));
    s.OnReceiveTFCompTable();
    EXPECT_EQ(log.Count(Gbk("台湾期货当月对照表数据: TXF\\r\\n%s\\x01xxx")), 1);
    for (const auto& line : log.lines)
        EXPECT_LT(line.size(), 700u);
    const auto frames = Raw(1033);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].count, 0);
    // Only the log line is shortened; the frame carries all 8 + 2000 bytes unescaped.
    EXPECT_EQ(Text(frames[0]).size(), 2008u);
}

TEST_F(SyncOtherReceipts, TheAgentListBecomesWrenXmlAndItsWalkStaysInTheData)
{
    auto& s = Market(5);
    // Writes signed 16-bit words in little-endian order, so -1 becomes the bytes FF FF.
    auto words = [](std::vector<std::int16_t> list) {
        std::string out;
        for (auto w : list)
            out += Le16(static_cast<std::uint16_t>(w));
        return out;
    };
    struct Case
    {
        std::vector<std::int16_t> words;
        std::string xml;
    };
    // 66 and 83 are the letters B and S, followed by a number, a count and that many entries: 66,
    // 5, 2, 10, 20 gives s5 with 10 and 20, and -1 closes the group. In the second case the 0 ends
    // the walk, so the B group after it is left out. The third announces five entries but holds
    // two, and the walk has to stop there.
    const std::vector<Case> cases{
        {{66, 5, 2, 10, 20, -1}, "<Wren><ID>7</ID><B><s5><e>10</e><e>20</e></s5></B></Wren>"},
        {{66, 5, 1, 10, -1, 83, 6, 0, -1, 0, 66, 1, 1, 1, -1},
         "<Wren><ID>7</ID><B><s5><e>10</e></s5></B><S><s6/></S></Wren>"},
        {{83, 9, 5, 1, 2}, "<Wren><ID>7</ID><S><s9><e>1</e><e>2</e></s9></S></Wren>"},
    };
    for (const auto& c : cases) {
        h.host.messages.clear();
        std::string data = words(c.words);
        // Only the third case has five words; it gets one odd byte more, half a word that must not
        // turn into an entry. The ID 7 comes from the end of the path.
        PutNew(NodePath{5, 0x710E, 7}, data + (c.words.size() == 5 ? std::string("\x03") : std::string()));
        s.OnReceiveAgentStockList(NodePath{5, 0x710E, 7});
        const auto frames = Raw(770);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].count, 1);
        EXPECT_EQ(Text(frames[0]), c.xml);
    }
}

TEST_F(SyncOtherReceipts, MoneyFlowIsRequestedOncePerStartAndItsFramesCarryTheRecords)
{
    auto& s = Market(53);
    // The second call must add no request and only log that one was already made.
    s.RequestZJLData();
    s.RequestZJLData();
    EXPECT_EQ(s.requests, (Requests{"4-53-65535-61453-1 0 0 1"}));
    EXPECT_EQ(log.Count(Gbk("已经请求过市场53的资金流数据推送")), 1);
    // The leading 4 counts the path parts; 65535 and 61453 are 0xFFFF and 0xF00D, the node that is
    // filled below.
    EXPECT_EQ(s.m_vecPushPaths.back().ToString(), "4-53-65535-61453-1");

    // One record is 112 bytes: a time word, the code padded with zeros to 12 bytes, and six groups
    // of 16 bytes, each a double, an int and two shorts. The doubles are 1.5, 3.0, 4.5 and so on,
    // so each group can be told from the others.
    auto record = [](std::int32_t time, const std::string& code) {
        std::string r = Le32(static_cast<std::uint32_t>(time)) + code;
        r.resize(16, '\0');
        for (int g = 0; g < 6; ++g) {
            double value = 1.5 * (g + 1);
            std::uint64_t bits = 0;
            std::memcpy(&bits, &value, 8);
            r += Le64(bits) + Le32(static_cast<std::uint32_t>(g)) + Le16(7) + Le16(8);
        }
        return r;
    };
    // The second code holds a line break, a %n and a DEL byte; the length 7 is given so that
    // exactly these bytes are taken.
    const std::string two = record(93000, "2330") + record(93001, std::string("23\n1%n\x7f", 7));
    // The lines per record are written only while the log is on, so it is switched on for this one
    // receipt.
    SetLogEnabled(1);
    PutNew(NodePath{53, 0xFFFF, 0xF00D, 1}, Block(two));
    s.ReceiveZJLData();
    SetLogEnabled(0);
    auto frames = Raw(561);
    ASSERT_EQ(frames.size(), 1u);
    // Two records and one leading slot of the same size.
    EXPECT_EQ(frames[0].count, 3);
    ASSERT_EQ(frames[0].bytes.size(), 72u + 3 * 112);
    // The leading slot fills its 112 bytes with a split int of 32 bytes at 72, a split short of 16
    // bytes at 104 and 64 zero bytes from 120.
    EXPECT_EQ(Unsplit32(frames[0].bytes, 72), -1);
    EXPECT_EQ(Unsplit16(frames[0].bytes, 104), 0x5754);
    EXPECT_EQ(frames[0].bytes.substr(72 + 48, 64), std::string(64, '\0'));
    // The records follow the leading slot byte for byte, control characters included; only the log
    // escapes them.
    EXPECT_EQ(frames[0].bytes.substr(72 + 112), two);
    EXPECT_EQ(log.Count("zzl_time="), 2);
    EXPECT_EQ(log.Count("zzl_code=2330, zzl_val=1.500000/0/7/8 3.000000/1/7/8"), 1);
    EXPECT_EQ(log.Count("zzl_code=23\\n1%n\\x7F,"), 1);
    // What the host simulator reads of it.
    const auto decoded = DecodeHostFrame(frames[0].bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->error, "");
    ASSERT_EQ(decoded->records.size(), 3u);
    EXPECT_EQ(decoded->records[0].Int("market"), 0x5754);
    EXPECT_EQ(decoded->records[1].Text("code"), "2330");
    EXPECT_EQ(decoded->records[2].Int("time"), 93001);
    // Index 1 is the second group, 1.5 * 2.
    EXPECT_EQ(decoded->records[1].Prices("values").at(1), 3.0);

    // Log off: the frame, no lines. A size not of whole records: logged, nothing sent.
    h.host.messages.clear();
    PutNew(NodePath{53, 0xFFFF, 0xF00D, 1}, Block(two));
    s.ReceiveZJLData();
    EXPECT_EQ(Raw(561).size(), 1u);
    EXPECT_EQ(log.Count("zzl_time="), 2);
    h.host.messages.clear();
    // 200 bytes are one record of 112 and 88 left over, so the whole block is refused, the
    // complete first record too.
    PutNew(NodePath{53, 0xFFFF, 0xF00D, 1}, Block(two.substr(0, 200)));
    s.ReceiveZJLData();
    EXPECT_TRUE(Raw().empty());
    EXPECT_EQ(log.Count(Gbk("资金流数据有误,market:53, size:200, datasize:112")), 1);
}

} // namespace

namespace {

using namespace regionaltest;

// Takes its nodes from the market simulator instead of building them by hand, which ties the
// service's frames to the simulator's own decoder.
class GeneratedSyncMarket : public CSyncFixture
{
};

// quotesim's statistics and text nodes, stored as the server sends them, reach
// the host as their frames through the service's dispatcher.
TEST_F(GeneratedSyncMarket, EveryStatisticsNodeOfTheGeneratedMarketBecomesItsFrame)
{
    RegionalMarketOptions options;
    options.service = 1;
    options.stocks = 10;
    options.traced = {1};
    options.sync = true;
    options.label2330 = true;
    SimFixture fixture;
    AddRegionalMarket(fixture, options);
    for (const auto& [path, node] : fixture.m_nodes) {
        const auto& state = node.state;
        if (node.encoding == NodeEncoding::DeltaChain)
            continue; // the bars travel as records; their receipts are tested apart
        // The simulator keeps plain data, so each node is encoded the way its entry says before it
        // is stored.
        store.SetDataByPath(path, state.info.version, state.info.sequence, state.info.flags,
                            state.info.Limits(),
                            EncodeNodeData(state.data, node.encoding, state.info.datasize), 0);
    }
    // Started without stocks: the table has to come from the nodes 0x7101 and 0x7102, which is why
    // these two are received before the others.
    auto& s = Service(1, {});
    s.m_strHostFolder = home.Path();
    // The rates frame goes out only after its file is written, and that needs the DATA folder.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(home.Path() + "/DATA")));
    s.OnReceiveNodeData(NodePath{1, 0x7101}, {}, {});
    s.OnReceiveNodeData(NodePath{1, 0x7102, 1}, {}, {});
    const auto stocks = RegionalStocks(options);
    const std::int32_t key = stocks[1].key;
    ASSERT_EQ(s.m_mapStkInfo.count(key), 1u);
    s.AddTFInstRequest(1, 0, "2330");
    // Drops whatever the setup sent, so the frames counted below come from the listed paths alone.
    h.host.messages.clear();
    // The key is split back into path parts: market 1 gives the family 0x7001 and the low 16 bits
    // give the code.
    const auto family = static_cast<std::uint16_t>(0x7000 + (key >> 16));
    const auto code = static_cast<std::uint16_t>(key & 0xFFFF);
    std::vector<NodePath> paths{MakeSyncPath("2330", 1, 42, 0),
                                MakeSyncPath("2330", 1, 41, 0),
                                NodePath{1, 2330, 0, 0xF004},
                                NodePath{1, 2330, 0, 0xF005},
                                NodePath{1, family, code, 13, 1},
                                NodePath{1, family, code, 13, 2},
                                NodePath{1, family, code, 4, 1},
                                NodePath{1, family, code, 22},
                                NodePath{1, family, code, 54},
                                NodePath{1, family, code, 55},
                                NodePath{1, family, code, 56},
                                NodePath{1, family, code, 57},
                                MakeSyncPath("2330", 1, 51, 0),
                                MakeSyncPath("2330", 1, 52, 0),
                                MakeSyncPath("2330", 1, 53, 0),
                                MakeSyncPath("2330", 1, 118, 0),
                                NodePath{1, 0x710B, 1},
                                NodePath{1, 0x710B, 3},
                                NodePath{1, 0x710D},
                                NodePath{1, 0x7133},
                                NodePath{1, 0x710F},
                                NodePath{1, 0x710E, 7},
                                NodePath{1, 0xFFFF, 0xF005, 0xFFFF},
                                NodePath{1, 0xFFFF, 0xF00D, 1}};
    // All the paths go through the one dispatcher, so a node routed to the wrong receipt shows up
    // as a missing sub-type.
    for (const auto& path : paths)
        s.OnReceiveNodeData(path, {}, {});
    // A set, because the 24 paths lead to 19 expected sub-types and some of them may repeat.
    std::set<std::int32_t> subTypes;
    for (const auto& frame : Raw())
        subTypes.insert(frame.subType);
    for (std::int32_t sub :
         {260, 261, 266, 272, 772, 1026, 273, 274, 277, 278, 275, 280, 279, 1028, 769, 771, 777, 770, 561})
        EXPECT_EQ(subTypes.count(sub), 1u) << sub;
    for (const auto& frame : Raw()) {
        // Having the right sub-type is not enough: each frame must also be readable by the
        // simulator's decoder without an error.
        const auto decoded = DecodeHostFrame(frame.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->error, "") << frame.subType;
    }
}

} // namespace
