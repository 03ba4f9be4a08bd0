/*
 * Simulates one quote service: it invents quotes from a seeded random generator, encodes them as
 * little-endian byte strings and stores those in a fixture's node map by path. The constructor
 * builds the code rows and quotes, Fill publishes the starting nodes, and Move then changes
 * quotes, raises the sequence and republishes both the changes and the full snapshot.
 * MakeStockNode stores nothing; it builds one stock's node on request from the current quotes.
 * Services 516 and 517 branch off to the Small variants with their own record layouts. Fill must
 * run before Move, because for service 517 the deltas are taken against raw records that Fill
 * keeps.
 */
#include "tools/quotesim/MainlandMarket.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "hostlink/wire/PackedDecimal.h"
#include "tools/quotesim/SimPackets.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace simmainland {

namespace {

// Reserved path components: kWhole ends the path of a full state, kUpdate that of the changes to
// it.
constexpr std::uint16_t kWhole = 0xFFFF;
constexpr std::uint16_t kUpdate = 0xFFFE;
constexpr std::uint32_t kInMemory = 0x1000000;
constexpr std::uint32_t kRecordFlags = 0x1090000; // in memory, structured, delta-packed

// Words 3 to 6 and the ten level prices are coded with word 2.
constexpr std::size_t kPriceWords[] = {3, 4, 5, 6, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27};
// Index of each level's price in the 29-word record; its volume sits in the next word. Levels 4
// and 5 follow the first three of both sides, so bid level 4 is at 21 and not at 15.
constexpr std::size_t kBidAt[5] = {9, 11, 13, 21, 23};
constexpr std::size_t kAskAt[5] = {15, 17, 19, 25, 27};

// Shifts out the low byte first, so the output does not depend on the host's byte order:
// 0x01020304 becomes 04 03 02 01.
void Put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Keeps the bit pattern of negative values, so the XORs and shifts below work on unsigned words.
std::uint32_t U(std::int32_t value)
{
    return static_cast<std::uint32_t>(value);
}

// Passes on the bits, not the rounded number: 1.0f gives 0x3F800000.
std::uint32_t FloatBits(float value)
{
    return std::bit_cast<std::uint32_t>(value);
}

// The 28 words of a stock's own snapshot record.
std::array<std::uint32_t, 28> StockWords(const Quote& q)
{
    // Prices stay plain here. There is no code word, so each index is one lower than in
    // CodedWords: the close is word 1 here and word 2 there.
    std::array<std::uint32_t, 28> w{};
    w[0] = U(q.time);
    w[1] = U(q.close);
    w[2] = U(q.open);
    w[3] = U(q.high);
    w[4] = U(q.low);
    w[5] = U(q.last);
    w[6] = U(q.volume);
    w[7] = FloatBits(q.amount);
    const std::size_t bidAt[5] = {8, 10, 12, 20, 22};
    const std::size_t askAt[5] = {14, 16, 18, 24, 26};
    for (int i = 0; i < 5; ++i) {
        w[bidAt[i]] = q.bid[i][0];
        w[bidAt[i] + 1] = q.bid[i][1];
        w[askAt[i]] = q.ask[i][0];
        w[askAt[i] + 1] = q.ask[i][1];
    }
    return w;
}

// The words that two states of a stock are compared in: prices XORed with the close, which itself
// stays plain in word 1. With close 10000 and last 10010, word 5 becomes 10.
std::array<std::uint32_t, 28> DeltaBase(const Quote& q)
{
    auto w = StockWords(q);
    for (std::size_t i : {2, 3, 4, 5, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26})
        w[i] ^= w[1];
    return w;
}

// Writes one column of the levels as a JSON array: part 0 takes the prices, part 1 the volumes.
std::string JsonInts(const std::array<std::array<std::uint32_t, 2>, 5>& levels, int part)
{
    std::string out = "[";
    for (int i = 0; i < 5; ++i)
        out += (i ? "," : "") + std::to_string(levels[i][part]);
    return out + "]";
}

// Node whose data is one opaque block. The last info field, which RecordNode uses for the record
// size, is 0. Callers pass maxPieces 0 for nodes that carry changes and 1 for the rest.
SimNode PieceNode(std::int32_t version, std::int32_t sequence, std::uint16_t maxPieces, std::string data,
                  NodeEncoding encoding)
{
    SimNode node;
    node.state.info = NodeInfo{version, sequence, kInMemory, maxPieces, 0};
    node.state.data = std::move(data);
    node.encoding = encoding;
    return node;
}

// Node of fixed-size records, where size is the bytes per record. Every caller lays the records
// out oldest first and passes the newest record's time or date as the sequence, so a change to a
// record loop must keep the two in step.
SimNode RecordNode(std::int32_t sequence, std::uint16_t size, std::string records)
{
    SimNode node;
    node.state.info = NodeInfo{1, sequence, kRecordFlags, 0, size};
    node.state.data = std::move(records);
    node.encoding = NodeEncoding::DeltaChain;
    node.newerOnly = true;
    return node;
}

} // namespace

// ---- encoders -----------------------------------------------------------------

std::string EncodeCodeTable(const std::vector<CodeRow>& rows)
{
    std::string out;
    // A row is 46 bytes: 4 for the code, 32 for the name and 10 for the label.
    out.reserve(rows.size() * 46);
    std::int32_t previous = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Codes chain by XOR to the plain code of the row before, so 600000 followed by 600001 is
        // written as 600000 and 1. A reader must decode the rows in order.
        Put32(out, U(i == 0 ? rows[i].code : rows[i].code ^ previous));
        previous = rows[i].code;
        // Longer text is cut and shorter text padded with zero bytes, which keeps the row width
        // fixed. A name of 32 characters or more therefore fills its field with no terminating
        // zero.
        const std::string_view name = std::string_view(rows[i].name).substr(0, 32);
        const std::string_view label = std::string_view(rows[i].label).substr(0, 10);
        out.append(name).append(32 - name.size(), '\0');
        out.append(label).append(10 - label.size(), '\0');
    }
    return out;
}

// Builds the full 29-word form of a quote, which both the snapshot and the update encoders start
// from. Prices are XORed with the close in word 2, so a price equal to the close becomes 0; the
// close is not in kPriceWords and stays readable.
Words CodedWords(const Quote& q)
{
    Words w{};
    w[0] = U(q.code);
    w[1] = U(q.time);
    w[2] = U(q.close);
    w[3] = U(q.open);
    w[4] = U(q.high);
    w[5] = U(q.low);
    w[6] = U(q.last);
    w[7] = U(q.volume);
    w[8] = FloatBits(q.amount);
    for (int i = 0; i < 5; ++i) {
        w[kBidAt[i]] = q.bid[i][0];
        w[kBidAt[i] + 1] = q.bid[i][1];
        w[kAskAt[i]] = q.ask[i][0];
        w[kAskAt[i] + 1] = q.ask[i][1];
    }
    for (auto k : kPriceWords)
        w[k] ^= w[2];
    return w;
}

// Writes the first words of each quote's coded form, so 9 leaves out the levels and 29 includes
// them.
std::string EncodeBasic(const std::vector<Quote>& quotes, std::size_t words)
{
    std::string out;
    out.reserve(quotes.size() * words * 4);
    Words previous{};
    for (std::size_t i = 0; i < quotes.size(); ++i) {
        const Words w = CodedWords(quotes[i]);
        // Code and time (words 0 and 1) chain to the record before; the first record has none and
        // is written plain.
        for (std::size_t k = 0; k < words; ++k)
            Put32(out, (i > 0 && k < 2) ? w[k] ^ previous[k] : w[k]);
        // Keeps the unchained words, since the next record must be XORed with real values and not
        // with the output.
        previous = w;
    }
    return out;
}

// Encodes pairs of old and new state. Words 2 to 8 are XORed with the old state, so an unchanged
// field becomes 0, while the level words from 9 on carry the new state in full.
std::string EncodeUpdate(const std::vector<std::pair<Quote, Quote>>& changes, std::size_t words)
{
    std::string out;
    Words previous{};
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // A pair whose old quote has code 0 has no earlier state: XOR with zero words leaves the
        // new values whole.
        const Words before = changes[i].first.code == 0 ? Words{} : CodedWords(changes[i].first);
        Words w = CodedWords(changes[i].second);
        const Words plain = w;
        // With close 10000 and the last price going from 10010 to 10020, the coded words are 10
        // and 52, and word 6 is written as 10 ^ 52 = 62.
        for (std::size_t k = 2; k <= 8; ++k)
            w[k] ^= before[k];
        // The chain runs over the records of this one delivery, not over the stock's own history.
        // It uses the plain code and time saved from the pair before.
        if (i > 0) {
            w[0] ^= previous[0];
            w[1] ^= previous[1];
        }
        previous = plain;
        for (std::size_t k = 0; k < words; ++k)
            Put32(out, w[k]);
    }
    return out;
}

// Eight bytes per pair, with no chaining, so each pair can be read by itself.
std::string EncodeCodeValues(const std::vector<std::pair<std::int32_t, std::int32_t>>& pairs)
{
    std::string out;
    for (const auto& [code, value] : pairs) {
        Put32(out, U(code));
        Put32(out, U(value));
    }
    return out;
}

// Gives 28 plain words, 112 bytes.
std::string EncodeStockRecord(const Quote& q)
{
    std::string out;
    for (auto w : StockWords(q))
        Put32(out, w);
    return out;
}

// XORs the two states word by word, time and volume included. Equal quotes give 112 zero bytes,
// which is what Fill stores before the first move.
std::string EncodeStockDelta(const Quote& before, const Quote& after)
{
    const auto a = DeltaBase(before), b = DeltaBase(after);
    std::string out;
    for (std::size_t i = 0; i < a.size(); ++i)
        Put32(out, a[i] ^ b[i]);
    return out;
}

// ---- the market ------------------------------------------------------------------

MainlandMarket::MainlandMarket(std::int32_t serviceId, std::uint32_t seed, int stocks, std::int32_t now,
                               const IClock& clock)
    : m_service(serviceId), m_now(now), m_clock(&clock),
      m_random(seed ^ static_cast<std::uint32_t>(serviceId))
{
    // SF codes fit 16 bits; OF codes are the numbers of their six-digit labels.
    const std::int32_t first = serviceId == 513   ? 600000
                               : serviceId == 514 ? 1
                               : serviceId == 517 ? 1000
                               : serviceId == 516 ? 1
                                                  : serviceId * 10000;
    // The index takes row 0 of m_rows but is kept out of m_quotes, so on services with an index a
    // row number is one ahead of the quote number. It also draws from m_random first, which shifts
    // the values of all stocks after it.
    if (IndexCode() != 0) {
        m_index = NewQuote(IndexCode());
        char label[16];
        std::snprintf(label, sizeof label, "%06d", IndexCode());
        m_rows.push_back({IndexCode(), std::string("IDX") + label, label});
    }
    // A negative count would turn into a huge size in the cast, so it is clamped to 0; the extra
    // one is for the index row.
    m_rows.reserve(static_cast<std::size_t>(std::max(stocks, 0)) + 1);
    m_quotes.reserve(static_cast<std::size_t>(std::max(stocks, 0)));
    for (int i = 0; i < stocks; ++i) {
        const std::int32_t code = first + i;
        char label[16];
        if (serviceId == 513 || serviceId == 514 || serviceId == 516 || serviceId == 517)
            std::snprintf(label, sizeof label, "%06d", code);
        else
            std::snprintf(label, sizeof label, "F%07d", code % 10000000);
        m_rows.push_back({code, std::string("S") + label, label});
        m_quotes.push_back(NewQuote(code));
    }
}

// Returns 0 for services without an index, and callers test for that before they use m_index.
std::int32_t MainlandMarket::IndexCode() const
{
    return m_service == 513 ? 1 : m_service == 514 ? 399001 : 0;
}

// Path of the full snapshot of all stocks, which StoreBasic replaces on each move.
NodePath MainlandMarket::BasicPath() const
{
    return NodePath{static_cast<std::uint16_t>(m_service), kWhole, kWhole};
}

// Path of the latest delivery's changes; each move overwrites the one before.
NodePath MainlandMarket::UpdatePath() const
{
    return NodePath{static_cast<std::uint16_t>(m_service), kWhole, kUpdate};
}

// Nine words end with the amount, so services 513 and 514 send no levels in the snapshot or the
// updates.
std::size_t MainlandMarket::Words() const
{
    return m_service == 513 || m_service == 514 ? 9 : 29;
}

// Prices are in thousandths. The number and order of the random draws decide every later value, so
// an added or moved draw changes all quotes for the same seed.
Quote MainlandMarket::NewQuote(std::int32_t code)
{
    std::uniform_int_distribution<std::int32_t> price(2000, 60000);
    std::uniform_int_distribution<std::int32_t> move(-300, 300);
    std::uniform_int_distribution<std::int32_t> lot(1, 2000);
    Quote q;
    q.code = code;
    q.time = m_now;
    q.close = price(m_random);
    q.open = q.close + move(m_random);
    q.last = q.close + move(m_random);
    // High and low enclose open, last and close with a margin of 10, and Move widens them from
    // there.
    q.high = std::max({q.open, q.last, q.close}) + 10;
    q.low = std::min({q.open, q.last, q.close}) - 10;
    q.volume = lot(m_random) * 100;
    // Multiplies in double because the integer product can pass 32 bits: 200000 * 60000 is 12
    // billion. Dividing by 1000 undoes the price scale, so 500 at 10000 gives 5000.
    q.amount = static_cast<float>(static_cast<double>(q.volume) * q.last / 1000.0);
    for (int i = 0; i < 5; ++i) {
        // For a last price of 10000 the bids run from 9990 down to 9950 and the asks from 10000 up
        // to 10040. The smallest possible last is 1700, so the unsigned cast never sees a negative
        // price.
        q.bid[i] = {static_cast<std::uint32_t>(q.last - 10 * (i + 1)),
                    static_cast<std::uint32_t>(lot(m_random))};
        q.ask[i] = {static_cast<std::uint32_t>(q.last + 10 * i), static_cast<std::uint32_t>(lot(m_random))};
    }
    return q;
}

// Hands over the inside of a JSON object without its braces, so the log callback has to supply
// them.
void MainlandMarket::LogQuote(const Quote& q, std::int32_t sequence, const char* node,
                              const std::function<void(const std::string&)>& log) const
{
    if (!log)
        return; // a paced push logs no values (it stamps its deliveries instead)
    // Nine significant digits are enough to restore the same float from the text.
    char amount[48];
    std::snprintf(amount, sizeof amount, "%.9g", static_cast<double>(q.amount));
    log("\"event\":\"mainland\",\"svc\":" + std::to_string(m_service) + ",\"node\":\"" + node +
        "\",\"seq\":" + std::to_string(sequence) + ",\"code\":" + std::to_string(q.code) +
        ",\"time\":" + std::to_string(q.time) + ",\"close\":" + std::to_string(q.close) + ",\"open\":" +
        std::to_string(q.open) + ",\"high\":" + std::to_string(q.high) + ",\"low\":" + std::to_string(q.low) +
        ",\"last\":" + std::to_string(q.last) + ",\"volume\":" + std::to_string(q.volume) +
        ",\"amount\":" + amount + ",\"bid\":" + JsonInts(q.bid, 0) + ",\"bidVolume\":" + JsonInts(q.bid, 1) +
        ",\"ask\":" + JsonInts(q.ask, 0) + ",\"askVolume\":" + JsonInts(q.ask, 1));
}

// Makes 58 words: code, time and 56 floats derived from the code, so a test can predict them. Code
// 600123 gives 123, 123.25 and so on up to 136.75, and quarters are exact in a float.
std::string MainlandMarket::FinanceRecord(std::int32_t code, std::int32_t time) const
{
    std::string out;
    out.reserve(232);
    Put32(out, U(code));
    Put32(out, U(time));
    for (int i = 0; i < 56; ++i)
        Put32(out, FloatBits(static_cast<float>(code % 1000) + static_cast<float>(i) / 4.0f));
    return out; // 232 bytes
}

// Encodes the quotes as they are now under the current m_sequence. In Move it must come after the
// quotes and the sequence have changed, or the snapshot would disagree with the update node.
void MainlandMarket::StoreBasic(SimFixture& fixture)
{
    fixture.m_nodes[BasicPath()] =
        PieceNode(1, m_sequence, 1, EncodeBasic(m_quotes, Words()), NodeEncoding::Compressed);
}

void MainlandMarket::Fill(SimFixture& fixture, const std::function<void(const std::string&)>& log)
{
    if (IsSmallMarket()) {
        FillSmall(fixture, log);
        return;
    }
    const auto svc = static_cast<std::uint16_t>(m_service);
    fixture.m_nodes[NodePath{svc, kWhole}] =
        PieceNode(m_codeVersion, 1, 1, EncodeCodeTable(m_rows), NodeEncoding::Compressed);
    // The node for added stocks starts empty at sequence 1, and AddStock counts on from there.
    fixture.m_nodes[NodePath{svc, kUpdate}] = PieceNode(m_codeVersion, 1, 1, "", NodeEncoding::Compressed);
    StoreBasic(fixture);
    // Starts empty at the snapshot's own sequence: there is nothing to apply yet.
    fixture.m_nodes[UpdatePath()] = PieceNode(1, m_sequence, 0, "", NodeEncoding::Compressed);
    for (const auto& q : m_quotes)
        LogQuote(q, m_sequence, "basic", log);

    if (IndexCode() != 0) {
        const auto code = static_cast<std::uint32_t>(IndexCode());
        // A code takes two 16-bit path components, low half first: 399001 becomes 5785 and 6, as 6
        // * 65536 + 5785 = 399001. MakeStockNode joins them again in the same order.
        const NodePath basic{svc, static_cast<std::uint16_t>(code & 0xFFFF),
                             static_cast<std::uint16_t>(code >> 16), kWhole};
        NodePath update = basic;
        update.pop_back();
        update.push_back(kUpdate);
        fixture.m_nodes[basic] =
            PieceNode(1, m_indexSequence, 1, EncodeStockRecord(m_index), NodeEncoding::ZeroWord);
        // The index compared with itself gives a delta of zeros, so the node has its full length
        // before the first move.
        fixture.m_nodes[update] =
            PieceNode(1, m_indexSequence, 0, EncodeStockDelta(m_index, m_index), NodeEncoding::ZeroWord);
        LogQuote(m_index, m_indexSequence, "index", log);
    }

    if (m_service == 513 || m_service == 514 || m_service == 769 || m_service == 770) {
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
        std::string finance;
        pairs.reserve(m_quotes.size());
        finance.reserve(m_quotes.size() * 232);
        for (const auto& q : m_quotes) {
            // The value follows from the starting volume, so a volume of 500 gives 12. It is
            // computed here once and Move leaves it as it is.
            pairs.emplace_back(q.code, q.volume / 100 + 7);
            finance += FinanceRecord(q.code, m_now - 86400 * 30);
        }
        fixture.m_nodes[NodePath{svc, kWhole, 0xF006}] =
            PieceNode(1, 1, 1, EncodeCodeValues(pairs), NodeEncoding::Compressed);
        fixture.m_nodes[NodePath{svc, kWhole, 0xF005, kWhole}] =
            PieceNode(1, 1, 1, finance, NodeEncoding::Compressed);
        // Empty until ChangeFinance puts its records here.
        fixture.m_nodes[NodePath{svc, kWhole, 0xF005, kUpdate}] =
            PieceNode(1, 1, 1, "", NodeEncoding::Compressed);
        for (const auto& [code, value] : pairs)
            if (log)
                log("\"event\":\"mainland\",\"svc\":" + std::to_string(m_service) +
                    ",\"node\":\"codevalue\",\"code\":" + std::to_string(code) +
                    ",\"value\":" + std::to_string(value));
    }
}

// Moves up to count random stocks and the index, then returns the paths to push. The snapshot
// nodes are replaced as well but are not in the returned list. With no stocks, nothing moves, the
// index included.
std::vector<NodePath> MainlandMarket::Move(SimFixture& fixture, int count, const bool gap,
                                           const std::function<void(const std::string&)>& log,
                                           std::vector<Quote>* moved)
{
    if (IsSmallMarket())
        return MoveSmall(fixture, count, log);
    std::vector<NodePath> pushed;
    // Must come before pick is made: size() - 1 on an empty vector would wrap to a huge upper
    // bound.
    if (m_quotes.empty())
        return pushed;
    std::uniform_int_distribution<std::size_t> pick(0, m_quotes.size() - 1);
    std::uniform_int_distribution<std::int32_t> move(-50, 50);
    std::uniform_int_distribution<std::int32_t> lot(1, 50);
    // A gap skips one number, so 7 is followed by 9 and the receiver sees a missing delivery. The
    // index has its own counter and is not affected.
    m_sequence += gap ? 2 : 1;
    // Read once, so all quotes of a delivery are stamped from the same second.
    const auto second = static_cast<std::int32_t>(m_clock->NowSeconds());
    std::vector<std::pair<Quote, Quote>> changes;
    // A stock drawn twice moves once (a flag per stock: deliveries of
    // thousands of stocks draw in linear time).
    std::vector<char> chosen(m_quotes.size(), 0);
    for (int i = 0; i < count; ++i) {
        const std::size_t at = pick(m_random);
        // The repeat is skipped and not drawn again, so fewer than count stocks may move. A second
        // entry would also make two changes for one code in a single update.
        if (chosen[at])
            continue;
        chosen[at] = 1;
        Quote& q = m_quotes[at];
        const Quote before = q;
        q.time = Stamp(q.time, second);
        // The floor of 1000 keeps a long run of falling moves from reaching zero or negative
        // prices.
        q.last = std::max(1000, q.last + move(m_random));
        // Ensures that every chosen stock differs from its old state in time or price; without the
        // step, a move of 0 within the same stamp would leave both unchanged.
        if (q.time == before.time && q.last == before.last)
            ++q.last;
        // Must follow the final change to last, so that high and low still enclose it.
        q.high = std::max(q.high, q.last);
        q.low = std::min(q.low, q.last);
        q.volume += lot(m_random) * 100;
        q.amount += static_cast<float>(lot(m_random) * q.last / 10);
        changes.emplace_back(before, q);
        LogQuote(q, m_sequence, "update", log);
        if (moved)
            moved->push_back(q);
    }
    // The levels are not moved, so on services with 29 words the update repeats each stock's
    // existing levels.
    fixture.m_nodes[UpdatePath()] =
        PieceNode(1, m_sequence, 0, EncodeUpdate(changes, Words()), NodeEncoding::Compressed);
    StoreBasic(fixture);
    pushed.push_back(UpdatePath());

    if (IndexCode() != 0) {
        // The copy is taken before any change, as the index delta below is made from the old and
        // the new state.
        const Quote before = m_index;
        m_index.time = Stamp(m_index.time, second);
        m_index.last += move(m_random);
        if (m_index.time == before.time && m_index.last == before.last)
            ++m_index.last;
        m_index.high = std::max(m_index.high, m_index.last);
        m_index.low = std::min(m_index.low, m_index.last);
        m_index.volume += lot(m_random) * 1000;
        ++m_indexSequence;
        const auto code = static_cast<std::uint32_t>(IndexCode());
        const NodePath basic{static_cast<std::uint16_t>(m_service), static_cast<std::uint16_t>(code & 0xFFFF),
                             static_cast<std::uint16_t>(code >> 16), kWhole};
        NodePath update = basic;
        update.pop_back();
        update.push_back(kUpdate);
        fixture.m_nodes[basic] =
            PieceNode(1, m_indexSequence, 1, EncodeStockRecord(m_index), NodeEncoding::ZeroWord);
        fixture.m_nodes[update] =
            PieceNode(1, m_indexSequence, 0, EncodeStockDelta(before, m_index), NodeEncoding::ZeroWord);
        LogQuote(m_index, m_indexSequence, "index", log);
        pushed.push_back(update);
    }
    return pushed;
}

// Publishes one more code row without giving it a quote or an entry in m_rows, so lookups by code
// or label do not find it. It needs at least one row in m_rows.
NodePath MainlandMarket::AddStock(SimFixture& fixture)
{
    // m_rows does not grow, so the count of rows added earlier moves the code on: after a last row
    // of 600009 come 600010, then 600011.
    const std::int32_t code = m_rows.back().code + 1 + static_cast<std::int32_t>(m_addedRows.size());
    char label[16];
    std::snprintf(label, sizeof label, "%06d", code % 1000000);
    m_addedRows.push_back({code, std::string("NEW") + label, label});
    const NodePath path{static_cast<std::uint16_t>(m_service), kUpdate};
    auto& node = fixture.m_nodes[path];
    // The old sequence is read before the node is replaced, so it rises by one per call. The data
    // holds all rows added so far, not just the new one.
    node = PieceNode(m_codeVersion, node.state.info.sequence + 1, 1, EncodeCodeTable(m_addedRows),
                     NodeEncoding::Compressed);
    return path;
}

// Appends a record for the first stock, dated one day before m_now, and republishes the whole
// collected list under the next sequence. With no quotes the list stays empty, but the sequence
// still rises.
NodePath MainlandMarket::ChangeFinance(SimFixture& fixture)
{
    if (!m_quotes.empty())
        m_financeUpdates.push_back(FinanceRecord(m_quotes.front().code, m_now - 86400));
    std::string data;
    for (const auto& record : m_financeUpdates)
        data += record;
    const NodePath path{static_cast<std::uint16_t>(m_service), kWhole, 0xF005, kUpdate};
    auto& node = fixture.m_nodes[path];
    node = PieceNode(1, node.state.info.sequence + 1, 1, data, NodeEncoding::Compressed);
    return path;
}

// Builds a node from a path made of service, code halves and record kind. It returns nullopt for
// another service, an unknown code or an unknown kind.
std::optional<SimNode> MainlandMarket::MakeStockNode(const NodePath& path) const
{
    if (path.empty() || path[0] != static_cast<std::uint16_t>(m_service))
        return std::nullopt;
    if (IsSmallMarket())
        return MakeSmallStockNode(path);
    // 21 can also be the low half of a stock code, as with code 21 on service 514. So a failed
    // sync lookup does not end the search, and a path of four components is then read as an
    // ordinary one.
    if (path.size() >= 4 && path[1] == 21)
        if (auto sync = MakeSyncNode(path))
            return sync;
    if (path.size() != 4)
        return std::nullopt;
    const auto code = static_cast<std::int32_t>(path[1] | static_cast<std::uint32_t>(path[2]) << 16);
    const Quote* found = code == IndexCode() && code != 0 ? &m_index : nullptr;
    for (const auto& q : m_quotes)
        if (q.code == code)
            found = &q;
    if (!found)
        return std::nullopt;
    const Quote& q = *found;
    const std::uint16_t kind = path[3];
    // Cutting m_now to whole days gives midnight UTC, which is 08:00 at +08:00; one more hour
    // makes 09:00.
    const std::int32_t day0 = m_now - m_now % 86400 + 3600; // 09:00 +08:00 of the day
    std::string records;
    switch (kind) {
    case 0xF000:
    case 0xF007:
    case 0xF008: {
        // Plain records have 8 words (32 bytes) with one level a side; the others have 16 words
        // (64 bytes) with three. The sizes given to RecordNode below must match these loops.
        const bool plain = m_service == 513 || m_service == 514;
        const bool volumeFirst = m_service >= 775 && m_service <= 777 && kind != 0xF008;
        std::int32_t newest = 0;
        for (int k = 0; k < 5; ++k) {
            // Five ticks a minute apart from 09:30 to 09:34, with prices rising from 20 below the
            // last price to 20 above it.
            const std::int32_t time = day0 + 1800 + 60 * k;
            const std::int32_t price = q.last - 20 + 10 * k;
            const std::int32_t volume = 100 * (k + 1);
            newest = time;
            if (plain) {
                for (std::int32_t v : {time, price, volume})
                    Put32(records, U(v));
                Put32(records, FloatBits(static_cast<float>(volume) * static_cast<float>(price) / 1000.0f));
                for (std::int32_t v : {price - 10, 50 + k, price + 10, 60 + k})
                    Put32(records, U(v));
                continue;
            }
            // Only the order of the first three words differs between the two layouts; the amount
            // and the levels that follow are the same.
            const std::int32_t first[3] = {volumeFirst ? volume : time, volumeFirst ? time : price,
                                           volumeFirst ? price : volume};
            for (auto v : first)
                Put32(records, U(v));
            Put32(records, FloatBits(static_cast<float>(volume) * static_cast<float>(price) / 1000.0f));
            for (int l = 0; l < 3; ++l)
                Put32(records, U(price - 10 * (l + 1)));
            for (int l = 0; l < 3; ++l)
                Put32(records, U(70000 + 1000 * l + k)); // level volumes beyond 16 bits
            for (int l = 0; l < 3; ++l)
                Put32(records, U(price + 10 * l));
            for (int l = 0; l < 3; ++l)
                Put32(records, U(500 + l));
        }
        if (volumeFirst) // a record node would be keyed by the volume: pieces
            return PieceNode(1, 5, 1, records, NodeEncoding::Raw);
        return RecordNode(newest, plain ? 32 : 64, records);
    }
    case 0xF001:
    case 0xF002:
    case 0xF003: {
        const std::int32_t step = kind == 0xF001 ? 60 : kind == 0xF002 ? 300 : 86400;
        std::int32_t newest = 0;
        // Counts down so that the oldest bar comes first and newest ends as the time of the last
        // one. One-minute bars run from 09:26 to 09:30, five-minute bars from 09:10.
        for (int k = 4; k >= 0; --k) {
            const std::int32_t time = (kind == 0xF003 ? day0 : day0 + 1800) - step * k;
            newest = time;
            for (std::int32_t v :
                 {time, q.close + 10 * k, q.close + 100, q.close - 100, q.close - 10 * k, 1000 * (k + 1)})
                Put32(records, U(v));
            Put32(records, FloatBits(1000.0f * static_cast<float>(k + 1)));
        }
        return RecordNode(newest, 28, records);
    }
    case 0xF004: {
        // Two records of 20 bytes, 200 and then 100 days before day0; the sequence below is the
        // time of the second.
        for (int k = 2; k >= 1; --k) {
            Put32(records, U(day0 - 86400 * 100 * k));
            for (float v : {0.1f * static_cast<float>(k), 0.0f, 0.0f, 0.5f})
                Put32(records, FloatBits(v));
        }
        return RecordNode(day0 - 86400 * 100, 20, records);
    }
    case 0xF005: {
        // Drops the leading code word, since the path already names the stock. The record then
        // starts with its time, the same value that is passed as the sequence.
        const std::string record = FinanceRecord(code, day0 - 86400 * 30).substr(4); // 228 bytes
        return RecordNode(day0 - 86400 * 30, 228, record);
    }
    default:
        return std::nullopt;
    }
}

// ---- the synchronising subtree and level-2 -------------------------------------

std::int32_t MainlandMarket::MarketDate(std::int64_t seconds)
{
    using namespace std::chrono;
    // Adding eight hours before the cut to whole days makes the date change at local midnight:
    // second 57600, 16:00 UTC on day 0, already counts as day 1. The result is a number of the
    // form YYYYMMDD.
    const auto days = floor<std::chrono::days>(sys_seconds(std::chrono::seconds(seconds + 8 * 3600)));
    const year_month_day date(days);
    return static_cast<int>(date.year()) * 10000 +
           static_cast<int>(static_cast<unsigned>(date.month())) * 100 +
           static_cast<int>(static_cast<unsigned>(date.day()));
}

// Tests the index first, then scans the stocks one by one. The pointer refers to the market's own
// quote, so it shows later moves; it is null for an unknown code.
const Quote* MainlandMarket::FindQuote(std::int32_t code) const
{
    if (code == IndexCode() && code != 0)
        return &m_index;
    for (const auto& q : m_quotes)
        if (q.code == code)
            return &q;
    return nullptr;
}

// The match is exact and the first row wins. When no label matches, *code is left untouched.
const Quote* MainlandMarket::FindByLabel(const std::string& label, std::int32_t* code) const
{
    for (const auto& row : m_rows)
        if (row.label == label) {
            *code = row.code;
            return FindQuote(row.code);
        }
    return nullptr;
}

// Makes 40-byte bars, oldest first: time, four packed prices, volume and amount of 8 bytes each,
// and one last word. An unknown code gives an empty string.
std::string MainlandMarket::SyncBars(std::int32_t code, std::int32_t type) const
{
    const Quote* q = FindQuote(code);
    if (!q)
        return {};
    // Market clock: the server's bar times are local (+08:00) seconds; the driver adds its bias.
    const std::int64_t local = std::int64_t{m_now} + 8 * 3600;
    const int count = type == 24 ? 30 : type == 17 ? 48 : 60;
    std::string out;
    for (int k = count - 1; k >= 0; --k) {
        std::int32_t time = 0;
        // Type 24 stores a YYYYMMDD date in the time word; the other types store local seconds cut
        // to the minute, 300 seconds apart for type 17 and 60 otherwise.
        if (type == 24)
            time = MarketDate(std::int64_t{m_now} - 86400 * std::int64_t{k}); // up to today
        else
            time = static_cast<std::int32_t>(local - local % 60 - (type == 17 ? 300 : 60) * std::int64_t{k});
        // The price repeats every seven bars, so neighbouring bars differ but can still be
        // predicted from the close.
        const std::int32_t close = q->close + 10 * (k % 7);
        auto pd = [](std::int32_t thousandths) { return PackedDecimal::Of(thousandths / 1000.0).bits; };
        Put32(out, U(time));
        Put32(out, k % 5 == 0 ? PackedDecimal::kZero : pd(close - 20)); // a packed-zero open now and then
        Put32(out, pd(close + 50));
        Put32(out, pd(close - 50));
        Put32(out, pd(close));
        // Volume is 64 bits wide, so the product cannot overflow. The newest bar (k = 0) at a
        // close of 10000 has volume 100000 and amount 1000000.
        const std::int64_t volume = 100000 + 1000 * k, amount = volume * close / 1000;
        for (std::int64_t v : {volume, amount}) {
            // Low half first, which makes each pair of words one little-endian 64-bit number.
            Put32(out, static_cast<std::uint32_t>(v));
            Put32(out, static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) >> 32));
        }
        const bool index = code == IndexCode() && code != 0;
        // For the index, two 16-bit counts share the word: k = 3 gives 0x00040003. Stocks get 0.
        Put32(out, index ? U(k | (k + 1) << 16) : 0u);
    }
    return out;
}

// Reads a path of service, 21, label components and kind. The caller has checked that there are at
// least four components, which the look at path[n - 2] relies on.
std::optional<SimNode> MainlandMarket::MakeSyncNode(const NodePath& path) const
{
    const std::size_t n = path.size();
    const std::uint16_t last = path[n - 1];
    // A history path has one more component, the bar type, before the final 3; that type must not
    // be read as part of the label.
    const bool history = last == 3 && n >= 5 && (path[n - 2] == 16 || path[n - 2] == 17 || path[n - 2] == 24);
    const std::size_t end = history ? n - 2 : n - 1; // the components of the label
    std::string label;
    // Each component holds up to two characters, low byte first, and a zero high byte marks an odd
    // length. The label 600000 arrives as 0x3036, 0x3030, 0x3030.
    for (std::size_t i = 2; i < end; ++i) {
        label.push_back(static_cast<char>(path[i] & 0xFF));
        if (path[i] >> 8)
            label.push_back(static_cast<char>(path[i] >> 8));
    }
    std::int32_t code = 0;
    const Quote* q = nullptr;
    if (last == 67) {
        // For this kind the text is the code itself and not a label, so leading zeros do not
        // matter; text that does not start with a number gives 0.
        code = std::atoi(label.c_str());
        q = FindQuote(code);
    } else {
        q = FindByLabel(label, &code);
    }
    if (!q)
        return std::nullopt;
    const std::int64_t local = std::int64_t{m_now} + 8 * 3600;
    if (history) {
        const std::int32_t type = path[n - 2];
        const std::string bars = SyncBars(code, type);
        // The newest bar is the last 40 bytes and begins with its time, which becomes the node's
        // sequence. SyncBars returns at least 30 bars for a known code, so the subtraction cannot
        // wrap.
        ByteReader reader(std::string_view(bars).substr(bars.size() - 40, 4));
        SimNode node = RecordNode(reader.I32(), 40, bars);
        // A whole number of records, so that no bar is split between two segments.
        node.segmentBytes = 40 * m_syncSegmentRecords;
        return node;
    }
    // Makes count records a minute apart, oldest first. After the 4-byte time, each byte is the
    // low byte of code + k + offset, so a shifted or swapped byte shows up in a comparison.
    auto records = [&](std::size_t size, int count) {
        std::string out;
        for (int k = count - 1; k >= 0; --k) {
            std::string record;
            Put32(record, U(static_cast<std::int32_t>(local - local % 60 - 60 * k)));
            for (std::size_t b = 4; b < size; ++b)
                record.push_back(static_cast<char>((code + k + b) & 0xFF));
            out += record;
        }
        return out;
    };
    // The same time that records gives its last entry (k = 0), so sequence and data agree.
    const auto newest = static_cast<std::int32_t>(local - local % 60);
    switch (last) {
    case 58:
        return RecordNode(newest, 332, records(332, 3));
    case 59:
        return RecordNode(newest, 100, records(100, 3));
    case 60:
        return RecordNode(newest, 220, records(220, 3));
    case 61: {
        std::string data;
        // Each round appends a 332-byte record and a 100-byte one, 864 bytes in total. The mixed
        // sizes do not fit RecordNode's single record size, so the data goes out as a raw piece.
        for (int k = 1; k >= 0; --k)
            data += records(332, 1).substr(0, 4) + records(332, 1).substr(4) + records(100, 1);
        return PieceNode(1, 1, 1, data, NodeEncoding::Raw);
    }
    case 67: {
        std::string data;
        // Three days of 16 bytes each, a date and three floats. The last is today's, the date used
        // as the sequence.
        for (int k = 2; k >= 0; --k) {
            Put32(data, U(MarketDate(std::int64_t{m_now} - 86400 * std::int64_t{k})));
            for (float v : {1000.0f + static_cast<float>(k), 2.5f, 0.25f})
                Put32(data, FloatBits(v));
        }
        return RecordNode(MarketDate(m_now), 16, data);
    }
    default:
        return std::nullopt;
    }
}

// ---- the SF (517) and OF (516) markets -------------------------------------------

// SF: 152-byte records in 0.01, prices XORed with the last close; code and time chained in a node.
std::string MainlandMarket::SFRaw(const Quote& q) const
{
    // This format counts in hundredths, so thousandths are divided by 10 and the rest is dropped:
    // 10007 becomes 1000. Prices must be scaled before the XOR, as the close they are XORed with
    // is already scaled.
    const std::uint32_t close = U(q.close / 10);
    std::string r;
    Put32(r, U(q.code));
    Put32(r, U(q.time));
    Put32(r, close);
    for (std::int32_t price : {q.open, q.high, q.low, q.last})
        Put32(r, U(price / 10) ^ close);
    Put32(r, U(q.volume));
    Put32(r, 0);
    Put32(r, 0);
    Put32(r, FloatBits(q.amount));
    for (int i = 0; i < 3; ++i)
        Put32(r, 0);
    // These two are written plain, unlike the other prices of the record, which are XORed with the
    // close.
    Put32(r, U(q.high / 10 + 5)); // the further prices of the reference
    Put32(r, U(q.low / 10 - 5));
    Put32(r, 0);
    Put32(r, 0);
    // Here the levels are grouped as five prices and then five volumes for each side, not in price
    // and volume pairs as in StockWords.
    for (int i = 0; i < 5; ++i)
        Put32(r, (q.bid[i][0] / 10) ^ close);
    for (int i = 0; i < 5; ++i)
        Put32(r, q.bid[i][1]);
    for (int i = 0; i < 5; ++i)
        Put32(r, (q.ask[i][0] / 10) ^ close);
    for (int i = 0; i < 5; ++i)
        Put32(r, q.ask[i][1]);
    return r;
}

namespace {

// Records whose first two words chain to the previous record's.
std::string ChainCodeAndTime(const std::vector<std::string>& records)
{
    // Takes complete plain records of at least 8 bytes. The XOR uses the input record before, not
    // the chained output, and leaves the first record as it is.
    std::string out;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string r = records[i];
        if (i > 0)
            for (std::size_t b = 0; b < 8; ++b)
                r[b] = static_cast<char>(r[b] ^ records[i - 1][b]);
        out += r;
    }
    return out;
}

} // namespace

// Records of 16 bytes with prices as floats in whole units, so 10010 is written as 10.01. There is
// no XOR with the close.
std::string MainlandMarket::OFSnapshot() const
{
    std::vector<std::string> records;
    for (const auto& q : m_quotes) {
        std::string r;
        Put32(r, U(q.code));
        Put32(r, U(q.time));
        Put32(r, FloatBits(static_cast<float>(q.last) / 1000.0f));
        Put32(r, FloatBits(static_cast<float>(q.close) / 1000.0f));
        records.push_back(std::move(r));
    }
    return ChainCodeAndTime(records);
}

void MainlandMarket::FillSmall(SimFixture& fixture, const std::function<void(const std::string&)>& log)
{
    const auto svc = static_cast<std::uint16_t>(m_service);
    fixture.m_nodes[NodePath{svc, kWhole}] =
        PieceNode(m_codeVersion, 1, 1, EncodeCodeTable(m_rows), NodeEncoding::Compressed);
    fixture.m_nodes[NodePath{svc, kUpdate}] = PieceNode(m_codeVersion, 1, 1, "", NodeEncoding::Compressed);
    for (const auto& q : m_quotes)
        LogQuote(q, m_service == 516 ? m_ofVersion : m_sequence, "basic", log);
    // This service has a single snapshot node: a change raises its version while the sequence
    // stays 1, and there is no update node.
    if (m_service == 516) {
        fixture.m_nodes[BasicPath()] = PieceNode(m_ofVersion, 1, 1, OFSnapshot(), NodeEncoding::Compressed);
        return;
    }
    // Keeps the published bytes of each stock, in the order of m_quotes, as the base for the next
    // deltas. Clearing first lets a second Fill start afresh.
    m_sfRaw.clear();
    for (const auto& q : m_quotes)
        m_sfRaw.push_back(SFRaw(q));
    fixture.m_nodes[NodePath{svc, 0xFFFD}] = PieceNode(1, 1, 1, "aux", NodeEncoding::Raw);
    fixture.m_nodes[BasicPath()] =
        PieceNode(1, m_sequence, 1, ChainCodeAndTime(m_sfRaw), NodeEncoding::Compressed);
    fixture.m_nodes[UpdatePath()] = PieceNode(1, m_sequence, 0, "", NodeEncoding::Compressed);
}

// Moves the first count quotes in order instead of drawing them at random. It returns the snapshot
// path for service 516 and the update path for 517.
std::vector<NodePath> MainlandMarket::MoveSmall(SimFixture& fixture, int count,
                                                const std::function<void(const std::string&)>& log)
{
    // Asking for more stocks than exist moves each of them once.
    const int moved = std::min<int>(count, static_cast<int>(m_quotes.size()));
    const auto second = static_cast<std::int32_t>(m_clock->NowSeconds());
    for (int i = 0; i < moved; ++i) {
        Quote& q = m_quotes[static_cast<std::size_t>(i)];
        q.time = Stamp(q.time, second);
        q.last += 10; // a new price, whatever the second
        // The last price only rises here, so low needs no update.
        q.high = std::max(q.high, q.last);
        q.volume += 100;
    }
    if (m_service == 516) {
        // A new version of the one pushed snapshot.
        ++m_ofVersion;
        fixture.m_nodes[BasicPath()] = PieceNode(m_ofVersion, 1, 1, OFSnapshot(), NodeEncoding::Compressed);
        for (int i = 0; i < moved; ++i)
            LogQuote(m_quotes[static_cast<std::size_t>(i)], m_ofVersion, "update", log);
        return {BasicPath()};
    }
    ++m_sequence;
    std::vector<std::string> deltas;
    for (int i = 0; i < moved; ++i) {
        const std::string raw = SFRaw(m_quotes[static_cast<std::size_t>(i)]);
        std::string delta = raw;
        // Everything after code and time is XORed with the bytes last published for this stock, so
        // unchanged fields become zero. Code and time stay plain because the chaining below needs
        // them.
        for (std::size_t b = 8; b < delta.size(); ++b)
            delta[b] = static_cast<char>(raw[b] ^ m_sfRaw[static_cast<std::size_t>(i)][b]);
        // The base is replaced only after the delta has been made from it; the snapshot stored
        // further down is built from these new bytes.
        m_sfRaw[static_cast<std::size_t>(i)] = raw;
        deltas.push_back(std::move(delta));
        LogQuote(m_quotes[static_cast<std::size_t>(i)], m_sequence, "update", log);
    }
    // Code and time chain over the delivery's records as they stand.
    std::string data;
    // Reads the unchained entry before from deltas, while the chained copy goes only to data.
    for (std::size_t i = 0; i < deltas.size(); ++i) {
        std::string r = deltas[i];
        if (i > 0)
            for (std::size_t b = 0; b < 8; ++b)
                r[b] = static_cast<char>(r[b] ^ deltas[i - 1][b]);
        data += r;
    }
    fixture.m_nodes[UpdatePath()] = PieceNode(1, m_sequence, 0, data, NodeEncoding::Compressed);
    fixture.m_nodes[BasicPath()] =
        PieceNode(1, m_sequence, 1, ChainCodeAndTime(m_sfRaw), NodeEncoding::Compressed);
    return {UpdatePath()};
}

std::optional<SimNode> MainlandMarket::MakeSmallStockNode(const NodePath& path) const
{
    const bool sf = m_service == 517;
    // A code of service 517 fits one component, which makes three with service and kind; service
    // 516 uses two components for the code.
    if (path.size() != (sf ? 3u : 4u))
        return std::nullopt;
    const std::int32_t code =
        sf ? path[1] : static_cast<std::int32_t>(path[1] | static_cast<std::uint32_t>(path[2]) << 16);
    const Quote* q = FindQuote(code);
    if (!q)
        return std::nullopt;
    const std::uint16_t kind = path[path.size() - 1];
    const std::int32_t day0 = m_now - m_now % 86400 + 3600; // 09:00 +08:00 of the day
    std::string records;
    if (sf && kind == 0xF000) {
        // Four records of 16 bytes from 09:30 to 09:33. Prices are in hundredths: a last price of
        // 10000 gives 998, 999, 1000 and 1001.
        for (int k = 0; k < 4; ++k) {
            Put32(records, U(day0 + 1800 + 60 * k));
            Put32(records, U(q->last / 10 - 2 + k));
            Put32(records, U(100 * (k + 1)));
            Put32(records,
                  FloatBits(static_cast<float>(100 * (k + 1)) * static_cast<float>(q->last) / 1000.0f));
        }
        // 180 seconds is the offset of the last record (k = 3); a change to the loop count has to
        // change it too.
        return RecordNode(day0 + 1800 + 180, 16, records);
    }
    if (sf && kind >= 0xF001 && kind <= 0xF003) {
        const std::int32_t step = kind == 0xF001 ? 60 : kind == 0xF002 ? 300 : 86400;
        for (int k = 4; k >= 0; --k) {
            const std::int32_t time = (kind == 0xF003 ? day0 : day0 + 1800) - step * k;
            for (std::int32_t v : {time, q->close / 10 + k, q->close / 10 + 20, q->close / 10 - 20,
                                   q->close / 10 - k, 1000 * (k + 1)})
                Put32(records, U(v));
            Put32(records, FloatBits(500.0f * static_cast<float>(k + 1)));
        }
        // The time of the bar with k = 0, the last one written.
        return RecordNode((kind == 0xF003 ? day0 : day0 + 1800), 28, records);
    }
    if (!sf && kind == 0xF003) {
        // Five daily records of 8 bytes, a time and a price in whole units, that end at day0.
        for (int k = 4; k >= 0; --k) {
            Put32(records, U(day0 - 86400 * k));
            Put32(records, FloatBits(static_cast<float>(q->close + 10 * k) / 1000.0f));
        }
        return RecordNode(day0, 8, records);
    }
    if (!sf && kind == 0xF004) {
        // Two records, 100 and then 50 days before day0; the second one's time is the sequence.
        for (int k = 2; k >= 1; --k) {
            Put32(records, U(day0 - 86400 * 50 * k));
            for (float v : {0.2f * static_cast<float>(k), 0.0f, 0.0f, 1.0f})
                Put32(records, FloatBits(v));
        }
        return RecordNode(day0 - 86400 * 50, 20, records);
    }
    // Kinds that this service does not offer end here, as do those that belong to the other of the
    // two services.
    return std::nullopt;
}

} // namespace simmainland
