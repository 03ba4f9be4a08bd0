// Helpers of the quote-library tests: answer blocks written from the layouts
// of the library's messages, a temporary host folder with the simulated
// library in "<tmp>/host/Tickpump", its fixture and call log, a fake machine
// registry, and decoding of the frames the host receives.
#pragma once

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/CDRQuoteDll.h"
#include "services/content/CDRQuoteLink.h"
#include "services/content/CKelvanorService.h"
#include "services/content/tests/ContentTestSupport.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"
#include "testsupport/WaitFor.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace kelvanor_test {

// Builds the binary blocks the quote library would deliver, and reads back the frames that the
// link and its services send to the host. A test either feeds a block from one of the builders
// straight into the link of CKelvanorHarness, or installs a simulated library through CHostFolder
// and steers it with a fixture text. The results land in the recording sender of the session
// harness, where Decode and TaggedFrames turn them into tags and items. The harness ties folder,
// registry, link and services together, and the order of its members decides what outlives what.
constexpr std::uint16_t kWH = 0x4857; // "WH"
// The first letter sits in the low byte: 'S' is 0x53 and 'Q' is 0x51, so the code written low byte
// first reads as the two letters in order.
constexpr std::uint16_t kSQ = 0x5153; // "SQ"
constexpr int kServerId = 888801;
// Distinctive secrets: neither may appear in any log.
inline const std::string kPassword = "Pw-7u3qZ!x";
constexpr std::uint32_t kIdentification = 0x13572468;

// ---------------------------------------------------------------------------
// Answer blocks, from the layouts of the library's messages

struct Stock
{
    std::string label; // written into its 10-byte field (cut, unterminated when 10 or more)
    std::string name;  // into its 34-byte field
};

// Writes exactly `width` bytes whatever the length of the text: "au" in a width of 10 becomes two
// letters and eight zeros, while a text of 10 or more letters is cut and leaves no terminating
// zero.
inline void Field(ByteWriter& w, const std::string& text, std::size_t width)
{
    std::string field = text.substr(0, width);
    field.resize(width, '\0');
    w.Bytes(field);
}

// The two optional counts replace just the number written into the block, not the data behind it,
// so a test can announce more or fewer sessions or stocks than the block holds. With one stock the
// block has 7 + 56 + 44 = 107 bytes.
inline std::string CodeTableBlock(const std::string& market, std::int32_t zone,
                                  const std::vector<std::pair<int, int>>& sessions,
                                  const std::vector<Stock>& stocks,
                                  std::optional<std::int16_t> sessionCount = {},
                                  std::optional<std::int16_t> stockCount = {})
{
    ByteWriter w;
    w.Zeros(7);
    Field(w, market, 24);
    // The four zeros fill bytes 28 to 31 of the body, so that the session count lands at 32.
    w.I32(zone).Zeros(4);
    w.I16(sessionCount.value_or(static_cast<std::int16_t>(sessions.size())));
    // The five slots are present however many sessions there are, which keeps the stock count at a
    // fixed place. A sixth session gets no slot, though the default count would still include it.
    for (std::size_t i = 0; i < 5; ++i)
        w.I16(static_cast<std::int16_t>(i < sessions.size() ? sessions[i].first : 0));
    // All openings come before all closings, not pair by pair: 900-1130 and 1330-1500 give 900,
    // 1330, 0, 0, 0 and then 1130, 1500, 0, 0, 0.
    for (std::size_t i = 0; i < 5; ++i)
        w.I16(static_cast<std::int16_t>(i < sessions.size() ? sessions[i].second : 0));
    w.I16(stockCount.value_or(static_cast<std::int16_t>(stocks.size())));
    for (const auto& stock : stocks) {
        Field(w, stock.label, 10);
        Field(w, stock.name, 34);
    }
    return w.Take();
}

struct Quote
{
    // Position of the stock in its market's code table; together with the market it forms the code
    // the host sees.
    std::uint16_t index = 0;
    std::int32_t time = 0;
    // In order: previous close, open, high, low, latest, volume, amount, one value the golden
    // block leaves zero, then five each of bid prices, bid volumes, ask prices and ask volumes.
    // The first bid price is therefore values[8] and the first ask price values[18].
    std::array<float, 28> values{};
};

// As in the code table, `count` overrides the announced number alone. Records start at byte 11, so
// two quotes make 11 + 2 x 120 = 251 bytes.
inline std::string QuotesBlock(std::uint16_t market, const std::vector<Quote>& quotes,
                               std::optional<std::int16_t> count = {})
{
    ByteWriter w;
    w.Zeros(7).I16(count.value_or(static_cast<std::int16_t>(quotes.size()))).U16(market);
    for (const auto& quote : quotes) {
        w.U16(quote.index).I32(quote.time);
        for (float value : quote.values)
            w.F32(value);
        // Index, time and 28 floats take 2 + 4 + 112 = 118 bytes; these two bring the record to
        // its 120, without which the next record would be read from the wrong place.
        w.Zeros(2);
    }
    return w.Take();
}

// The block carries the address of the records, not the records themselves. The caller's buffer
// must stay alive and unmoved until the block has been turned into an item, and `count` must not
// exceed what the buffer holds unless the block is never followed to its records.
inline std::string HistoryBlock(std::uint16_t market, std::uint16_t index, std::uint16_t period,
                                std::int32_t count, const void* records)
{
    ByteWriter w;
    w.Zeros(7).U16(market).U16(index).U16(period).I32(count).U64(reinterpret_cast<std::uint64_t>(records));
    return w.Take();
}

// Written by BarRecords as 32 bytes: the time, six floats and two 16-bit values.
struct Bar
{
    std::int32_t time = 0;
    float open = 0, high = 0, low = 0, close = 0, volume = 0, amount = 0;
    std::uint16_t extra1 = 0, extra2 = 0;
};

inline std::string BarRecords(const std::vector<Bar>& bars)
{
    ByteWriter w;
    for (const auto& b : bars)
        w.I32(b.time)
            .F32(b.open)
            .F32(b.high)
            .F32(b.low)
            .F32(b.close)
            .F32(b.volume)
            .F32(b.amount)
            .U16(b.extra1)
            .U16(b.extra2);
    return w.Take();
}

struct Tick
{
    std::int32_t time = 0;
    float price = 0, volume = 0, amount = 0;
};

// Each tick takes 16 bytes with no padding between them, so the result can serve both as the
// buffer behind a HistoryBlock and as the tail of a HistoryItem.
inline std::string TickRecords(const std::vector<Tick>& ticks)
{
    ByteWriter w;
    for (const auto& t : ticks)
        w.I32(t.time).F32(t.price).F32(t.volume).F32(t.amount);
    return w.Take();
}

// The re-queued history item as the receive window gets it.
inline std::string HistoryItem(std::uint16_t market, std::uint16_t index, std::uint16_t period,
                               const std::string& records)
{
    // No count goes in: the item is six bytes of head and then the records, so a single 16-byte
    // tick makes 22 bytes.
    ByteWriter w;
    w.U16(market).U16(index).U16(period).Bytes(records);
    return w.Take();
}

// With `terminated` false the text runs to the last byte of the block, which tests a reader that
// must stop at the block's length and not at a zero.
inline std::string StatusBlock(std::int32_t code, const std::string& text, bool terminated = true)
{
    ByteWriter w;
    w.I32(code).Bytes(text);
    if (terminated)
        w.U8(0);
    return w.Take();
}

// ---------------------------------------------------------------------------
// Decoding what the host receives

using content_test::Bytes;
using content_test::Decimal;
using content_test::Nibbles;

// A frame with its snapshot tags read (302 frames and the code table).
struct TaggedFrame
{
    std::int32_t kind = 0;
    std::int32_t subType = 0;
    std::int32_t count = 0;
    // A copy, so the frame stays valid after the message it was decoded from is gone.
    std::string payload;
    std::vector<std::pair<char, std::string>> tags; // 302 frames and the code table

    // Keeps the order of the payload and returns one entry per occurrence, so a repeated tag gives
    // several values. A missing tag gives an empty vector, on which the tests' at(0) throws.
    std::vector<std::string> Values(char tag) const
    {
        std::vector<std::string> values;
        for (const auto& [t, v] : tags)
            if (t == tag)
                values.push_back(v);
        return values;
    }
    // Treats the payload as items of one fixed size: index 1 with size 196 starts at byte 196. A
    // start beyond the payload throws, and a cut last item comes back shorter.
    std::string Item(std::size_t index, std::size_t size) const { return payload.substr(index * size, size); }
};

inline TaggedFrame Decode(const std::string& message)
{
    TaggedFrame frame;
    auto view = ParseHostFrame(message);
    EXPECT_TRUE(view.has_value());
    // The expectation above records the failure but does not stop, and a function that returns a
    // value cannot use ASSERT, so a default frame goes back with kind 0 and no tags.
    if (!view)
        return frame;
    frame.kind = view->kind;
    frame.subType = view->subType;
    frame.count = view->count;
    frame.payload = std::string(view->payload);
    // Other record frames hold fixed-size items and are left to Item(); reading them as tags would
    // report a false failure.
    if (frame.kind == kHostFrameSnapshot || (frame.kind == kHostFrameRecords && frame.subType == 1)) {
        auto tags = ParseSnapTags(view->payload);
        EXPECT_TRUE(tags.has_value());
        if (tags)
            for (const auto& tag : *tags)
                frame.tags.emplace_back(tag.tag, std::string(tag.value));
    }
    return frame;
}

// Also checks that each message was sent with target -1, so a test using this helper must not
// expect messages for a particular target.
inline std::vector<TaggedFrame> TaggedFrames(const CRecordingHostSender& host)
{
    std::vector<TaggedFrame> frames;
    for (const auto& [message, target] : host.messages) {
        EXPECT_EQ(target, -1);
        frames.push_back(Decode(message));
    }
    return frames;
}

// ---------------------------------------------------------------------------
// The simulated library in a temporary host folder

class CFakeRegistry final : public IMachineRegistry
{
public:
    // A value that was never set reads as an empty string, the same as one set to empty.
    std::string ReadString(const std::string& key, const std::string& name) const override
    {
        auto found = values.find(key + "|" + name);
        return found == values.end() ? std::string() : found->second;
    }
    std::map<std::string, std::string> values; // "key|name" -> value
};

// Replaces the whole mode instead of adding bits, so the result does not depend on the umask or on
// the mode the file had before.
inline void SetMode(const std::string& path, unsigned mode)
{
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode),
                                 std::filesystem::perm_options::replace);
}

// "<tmp>/host/System" is the program folder; the library goes to "<tmp>/host/Tickpump".
class CHostFolder
{
public:
    CHostFolder()
    {
        std::filesystem::create_directories(Program());
        std::filesystem::create_directories(Tickpump());
        // The modes are set explicitly from the temporary folder down to the library's folder,
        // because create_directories leaves them to the umask of whoever runs the tests.
        SetMode(m_tmp.Path(), 0755);
        SetMode(Host(), 0755);
        SetMode(Tickpump(), 0755);
    }
    std::string Host() const { return m_tmp / "host"; }
    std::string Program() const { return Host() + "/System"; }
    std::string Tickpump() const { return Host() + "/Tickpump"; }
    // Not created by the constructor; Install creates it when a test passes it as the folder.
    std::string Other() const { return m_tmp / "other"; }

    // Copies a simulated library to `folder` + "/libkelvanor.so" (0755) with its fixture.
    std::string Install(const std::string& fixture, const char* library = KELVANORSIM_PATH,
                        std::string folder = {})
    {
        if (folder.empty())
            folder = Tickpump();
        std::filesystem::create_directories(folder);
        SetMode(folder, 0755);
        const auto path = folder + "/libkelvanor.so";
        // Overwriting lets a test install a second library or fixture in the same folder.
        std::filesystem::copy_file(library, path, std::filesystem::copy_options::overwrite_existing);
        // copy_file takes over the mode of the source file, so the mode is set again after the
        // copy.
        SetMode(path, 0755);
        WriteFixture(fixture, folder);
        return path;
    }
    void WriteFixture(const std::string& fixture, std::string folder = {}) const
    {
        // The temporary stream is closed at the end of the statement, so the fixture is complete
        // on disk on return. Truncation drops the previous fixture entirely.
        std::ofstream(folder.empty() ? Tickpump() + "/kelvanorsim.txt" : folder + "/kelvanorsim.txt",
                      std::ios::binary | std::ios::trunc)
            << fixture;
    }
    // The simulator's call log, one JSON object a line.
    std::vector<std::string> CallLog(std::string folder = {}) const
    {
        // A log that does not exist yet reads as no lines, so Calls gives 0 and Asks an empty
        // list.
        std::ifstream in((folder.empty() ? Tickpump() : folder) + "/kelvanorsim.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    int Calls(const std::string& call, std::string folder = {}) const
    {
        int n = 0;
        // The closing quote is part of the searched text, so asking for a name does not count
        // longer names that begin with it.
        for (const auto& line : CallLog(std::move(folder)))
            n += line.find("\"call\":\"" + call + "\"") != std::string::npos;
        return n;
    }
    // The DRAskData calls as "market,index,period,start".
    std::vector<std::string> Asks() const
    {
        std::vector<std::string> asks;
        for (const auto& line : CallLog()) {
            if (line.find("\"call\":\"DRAskData\"") == std::string::npos)
                continue;
            // Cuts out the text between the key's colon and the next comma or brace. For "index"
            // the value starts 5 + 3 characters after the match, the 3 being two quotes and the
            // colon. A missing key gives "?", which shows up in the comparison instead of
            // throwing.
            auto number = [&](const char* key) {
                auto at = line.find(std::string("\"") + key + "\":");
                return at == std::string::npos
                           ? std::string("?")
                           : line.substr(at + std::strlen(key) + 3,
                                         line.find_first_of(",}", at) - at - std::strlen(key) - 3);
            };
            asks.push_back(number("market") + "," + number("index") + "," + number("period") + "," +
                           number("start"));
        }
        return asks;
    }

private:
    CTempFolder m_tmp;
};

// A fixture with markets WH (zone 0) and SQ (zone 8), two stocks each.
inline std::string MarketsFixture(const std::string& extra = {})
{
    // The extra lines come last, so they follow the markets and stocks they may refer to.
    return "market WH 0 0000-2359\n"
           "stock WH EURUSD \"Euro Dollar\"\n"
           "stock WH USDJPY \"Dollar Yen\"\n"
           "market SQ 8 0900-1130 1330-1500\n"
           "stock SQ au1412 Gold\n"
           "stock SQ cu1411 Copper\n" +
           extra;
}

// ---------------------------------------------------------------------------
// A link, its context and services of type 8888 on the fakes

class CKelvanorHarness
{
public:
    CKelvanorHarness()
    {
        link.SetContext(&h.context);
        link.SetIdentification(kIdentification);
        link.Dll().SetProgramFolder(host.Program());
        link.Dll().SetRegistry(&registry);
        h.settings.storedPassword = kPassword;
        auto& server = h.AddServer(kServerId, 7709);
        server.m_strServerName = "Kelvanor One";
        // The current server id matches the server added above, so the type points at a server
        // that exists in the harness.
        auto type = std::make_unique<CServiceType>(h.context);
        type->m_nID = CServiceType::kLocalPartnerType;
        type->m_strTypeName = "Kelvanor";
        type->m_nCurServer = kServerId;
        // The raw pointer is taken before ownership moves into the settings; the object itself
        // stays where it is.
        types = type.get();
        h.settings.types[type->m_nID] = std::move(type);
    }
    // The body runs before any member is destroyed, so the services are stopped while the link,
    // registry and folder still exist.
    ~CKelvanorHarness()
    {
        for (auto& [id, service] : types->m_mapService)
            service->Stop();
    }

    // The type takes ownership, and the returned reference is good as long as the harness lives.
    // Without a zone the service gets the harness's UTC+8.
    CKelvanorService& AddService(const std::string& label, const ILocalZone* zone = nullptr)
    {
        auto service = std::make_unique<CKelvanorService>(h.context, &link, zone ? zone : &zone8);
        service->SetLabel(label);
        // The label has to be set first, because the market code is asked for here. A code of
        // 0x4857 gives the id 0x4004857.
        service->m_nServiceID = 0x4000000 + service->MarketCode();
        service->m_nTypeID = CServiceType::kLocalPartnerType;
        return *static_cast<CKelvanorService*>(types->AddService(std::move(service)));
    }

    // In this order: the services (in h) go before the link they use.
    CHostFolder host;
    // The link keeps a pointer to it, so it is declared before the link and destroyed after it.
    CFakeRegistry registry;
    CFixedZone zone8{8 * 3600};
    CDRQuoteLink link;
    CSessionHarness h;
    // Not owned here: it points at the type held by h.settings.types.
    CServiceType* types = nullptr;
};

// Everything written to stderr (every log line goes there) while `body` runs.
template <class Body> std::string CapturedLog(Body&& body)
{
    // GoogleTest allows one stderr capture at a time, so `body` must not capture stderr itself.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

} // namespace kelvanor_test
