// The node store fed the way a market feeds it: 5,000 stocks, each with a record
// node of 112-byte records that receives packed delta updates (2 records each),
// a growing node (48-byte ticks appended) and a piece node (200-byte pieces, the
// newest 10 kept); in memory and in the storage file; then read back.
// Baselines in the same run: the codec work alone (unpacking and XOR of the same
// updates) for the in-memory store, and bare SQLite upserts of the same sizes,
// one transaction per update, for the persistent store. Each iteration is one
// round of one update per stock. Run: ./build/bench/bench_nodestore
#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/NodeInfo.h"
#include "testsupport/TempFolder.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

constexpr int kStocks = 5000;
constexpr std::uint16_t kRecordSize = 112;
constexpr std::uint16_t kMaxRecords = 64; // the prefill fills it: every update trims
constexpr int kPerUpdate = 2;             // records per update
constexpr int kRounds = 10;               // iterations: updates per stock
constexpr std::size_t kTickSize = 48;
constexpr std::size_t kPieceSize = 200;
constexpr std::uint16_t kPiecesKept = 10;
constexpr std::uint32_t kLimits = kMaxRecords | (static_cast<std::uint32_t>(kRecordSize) << 16);

// A program folder of its own for one benchmark, removed afterwards.
class CBenchHome
{
public:
    CBenchHome() { std::filesystem::create_directories(m_home.Path() + "/data"); }
    std::string Path() const { return m_home.Path(); }

private:
    CTempProgramFolder m_home;
};

NodePath MakeStockPath(int stock, std::uint16_t kind)
{
    std::uint32_t code = 600000 + static_cast<std::uint32_t>(stock);
    return NodePath{515, static_cast<std::uint16_t>(code & 0xFFFF), static_cast<std::uint16_t>(code >> 16),
                    kind};
}

// The node paths, made once (the session has its path from the packet already).
const NodePath& StockPath(int stock, std::uint16_t kind)
{
    static const std::vector<std::vector<NodePath>> paths = [] {
        std::vector<std::vector<NodePath>> made(4);
        for (std::uint16_t k = 1; k <= 3; ++k)
            for (int s = 0; s < kStocks; ++s)
                made[k].push_back(MakeStockPath(s, k));
        return made;
    }();
    return paths[kind][static_cast<std::size_t>(stock)];
}

// One minute bar: time key, then prices and volumes that move a little.
std::string Record(std::int32_t key, int stock)
{
    ByteWriter out(kRecordSize);
    out.I32(key);
    for (int field = 0; field < 27; ++field)
        out.I32(stock * 100 + field * 1000 + (key * (field % 3 + 1)) % 50);
    return out.Take();
}

std::string Pack(std::string records)
{
    for (std::size_t i = records.size() / kRecordSize; i-- > 1;)
        XorBlock(kRecordSize, records.data() + (i - 1) * kRecordSize, records.data() + i * kRecordSize);
    return CCompressManage::CompressData(records);
}

// Every block the benchmarks feed, made once. The packed updates of a round
// come in kVariants contents shared out over the stocks (packing is slow to
// set up; the store does not look past the keys).
constexpr int kVariants = 64;

struct Feed
{
    std::vector<std::string> prefill;             // per stock: kMaxRecords records, not packed
    std::vector<std::vector<std::string>> rounds; // [round][stock % kVariants]: kPerUpdate records
    std::string tick = std::string(kTickSize, 't');
    std::string piece = std::string(kPieceSize, 'p');

    static std::int32_t PrefillKey() { return kMaxRecords; }
    static std::int32_t RoundKey(int round) { return kMaxRecords + (round + 1) * kPerUpdate; }
};

const Feed& GetFeed()
{
    static const Feed feed = [] {
        Feed made;
        for (int stock = 0; stock < kStocks; ++stock) {
            std::string records;
            for (std::int32_t key = 1; key <= kMaxRecords; ++key)
                records += Record(key, stock);
            made.prefill.push_back(std::move(records));
        }
        made.rounds.resize(kRounds);
        for (int round = 0; round < kRounds; ++round) {
            for (int stock = 0; stock < kVariants; ++stock) {
                std::string records;
                for (int i = kPerUpdate - 1; i >= 0; --i)
                    records += Record(Feed::RoundKey(round) - i, stock);
                made.rounds[round].push_back(Pack(records));
            }
        }
        return made;
    }();
    return feed;
}

std::uint32_t RecordFlags(std::uint32_t kept)
{
    return NodeFlagStructured | NodeFlagDeltaPacked | kept;
}

// A store with every record node filled.
struct CFilledStore
{
    explicit CFilledStore(std::uint32_t kept) : flags(RecordFlags(kept))
    {
        if (store.Initialize() != 1)
            std::abort();
        const Feed& feed = GetFeed();
        for (int stock = 0; stock < kStocks; ++stock)
            store.SetDataByPath(StockPath(stock, 1), 1, Feed::PrefillKey(), flags, kLimits,
                                feed.prefill[stock], 0);
    }
    ~CFilledStore() { store.Release(); }

    CBenchHome home;
    std::uint32_t flags;
    CDataManager store;
};

void RecordUpdates(benchmark::State& state, std::uint32_t kept)
{
    CFilledStore filled(kept);
    const Feed& feed = GetFeed();
    int round = 0;
    for (auto _ : state) {
        for (int stock = 0; stock < kStocks; ++stock)
            filled.store.SetDataByPath(StockPath(stock, 1), 1, Feed::RoundKey(round), filled.flags, kLimits,
                                       feed.rounds[round][stock % kVariants], 1);
        ++round;
    }
    NodeInfo info;
    filled.store.getSequence(filled.store.GetNode(StockPath(0, 1)), info);
    if (info.sequence != Feed::RoundKey(round - 1))
        state.SkipWithError("updates were refused");
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void CodecWork(benchmark::State& state)
{
    const Feed& feed = GetFeed();
    int round = 0;
    for (auto _ : state) {
        for (int stock = 0; stock < kStocks; ++stock) {
            std::string records =
                CCompressManage::UnCompressData(feed.rounds[round][stock % kVariants], true);
            for (std::size_t at = kRecordSize; at < records.size(); at += kRecordSize)
                XorBlock(kRecordSize, records.data() + at - kRecordSize, records.data() + at);
            benchmark::DoNotOptimize(records.data());
        }
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void GrowingUpdates(benchmark::State& state, std::uint32_t kept)
{
    CBenchHome home;
    CDataManager store;
    store.Initialize();
    const Feed& feed = GetFeed();
    std::int32_t length = 0;
    for (auto _ : state) {
        length += static_cast<std::int32_t>(kTickSize);
        for (int stock = 0; stock < kStocks; ++stock)
            store.SetDataByPath(StockPath(stock, 2), 1, length, NodeFlagGrowing | kept, 0, feed.tick, 0);
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
    store.Release();
}

void PieceUpdates(benchmark::State& state, std::uint32_t kept)
{
    CBenchHome home;
    CDataManager store;
    store.Initialize();
    const Feed& feed = GetFeed();
    std::int32_t sequence = 0;
    // Fill the kept pieces first, so every timed update also drops one.
    auto round = [&] {
        ++sequence;
        for (int stock = 0; stock < kStocks; ++stock)
            store.SetDataByPath(StockPath(stock, 3), 1, sequence, kept, kPiecesKept, feed.piece, 0);
    };
    for (int i = 0; i < kPiecesKept; ++i)
        round();
    for (auto _ : state)
        round();
    state.SetItemsProcessed(state.iterations() * kStocks);
    store.Release();
}

void RecordReads(benchmark::State& state, std::uint32_t kept)
{
    CFilledStore filled(kept);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int stock = 0; stock < kStocks; ++stock) {
            // A reader ten records behind.
            NodeInfo reader{1, Feed::PrefillKey() - 10, 0, 0, 0};
            std::string out;
            filled.store.getDataByPath(StockPath(stock, 1), reader, out, -1, 0);
            bytes += out.size();
        }
    }
    if (bytes != static_cast<std::size_t>(state.iterations()) * kStocks * 10 * kRecordSize)
        state.SkipWithError("short reads");
    state.SetItemsProcessed(state.iterations() * kStocks);
}

// Bare SQLite in the same file settings as the store (WAL, synchronous NORMAL):
// `upserts` rows of the given sizes per update, one transaction per update.
class CBareSqlite
{
public:
    explicit CBareSqlite(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
        sqlite3_exec(m_db,
                     "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "PRAGMA cache_size=-4096;"
                     "CREATE TABLE kv(k TEXT PRIMARY KEY, v BLOB NOT NULL);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v3(m_db,
                           "INSERT INTO kv(k, v) VALUES(?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v",
                           -1, SQLITE_PREPARE_PERSISTENT, &m_upsert, nullptr);
        sqlite3_prepare_v3(m_db, "SELECT v FROM kv WHERE k = ?1", -1, SQLITE_PREPARE_PERSISTENT, &m_select,
                           nullptr);
        sqlite3_prepare_v3(m_db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &m_begin, nullptr);
        sqlite3_prepare_v3(m_db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &m_commit, nullptr);
    }
    ~CBareSqlite()
    {
        for (auto* stmt : {m_upsert, m_select, m_begin, m_commit})
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }
    void Step(sqlite3_stmt* stmt)
    {
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }
    void Upsert(const std::string& key, const std::string& value)
    {
        sqlite3_bind_text(m_upsert, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        sqlite3_bind_blob(m_upsert, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        Step(m_upsert);
    }
    // One update: its rows in one transaction.
    void Update(const std::vector<std::string>& keys, const std::vector<std::string>& values)
    {
        Step(m_begin);
        for (std::size_t i = 0; i < keys.size(); ++i)
            Upsert(keys[i], values[i]);
        Step(m_commit);
    }
    std::size_t Select(const std::string& key)
    {
        sqlite3_bind_text(m_select, 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        std::size_t size = 0;
        if (sqlite3_step(m_select) == SQLITE_ROW)
            size = static_cast<std::size_t>(sqlite3_column_bytes(m_select, 0));
        sqlite3_reset(m_select);
        return size;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
};

std::string Folder(int stock, std::uint16_t kind)
{
    std::string folder;
    for (auto id : StockPath(stock, kind).ids())
        folder += '\\' + std::to_string(id);
    return folder;
}

// Per update: node.info (16 bytes) and the given data rows, upserted in one
// transaction, in a file that also holds the stocks' records as the store does.
// The rows are overwritten in place with new bytes each round.
void SqliteUpserts(benchmark::State& state, std::vector<std::size_t> dataSizes)
{
    CBenchHome home;
    CBareSqlite db(home.Path() + "/data/bare.db");
    const std::string history(static_cast<std::size_t>(kMaxRecords) * kRecordSize, 'h');
    for (int stock = 0; stock < kStocks; ++stock)
        db.Update({Folder(stock, 1) + "\\node.history"}, {history});
    std::vector<std::vector<std::string>> keys(kStocks);
    std::vector<std::string> values{std::string(16, 'i')};
    for (auto size : dataSizes)
        values.emplace_back(size, 'd');
    for (int stock = 0; stock < kStocks; ++stock) {
        keys[stock].push_back(Folder(stock, 1) + "\\node.info");
        for (std::size_t i = 0; i < dataSizes.size(); ++i)
            keys[stock].push_back(Folder(stock, 1) + "\\node.data" + std::to_string(i));
        db.Update(keys[stock], values);
    }
    // Every update carries new bytes, as the feed does: SQLite skips rewriting a
    // row whose bytes are unchanged, so constant values would commit nothing.
    std::uint32_t stamp = 0;
    for (auto _ : state) {
        ++stamp;
        for (auto& value : values)
            std::memcpy(value.data(), &stamp, sizeof stamp);
        for (int stock = 0; stock < kStocks; ++stock)
            db.Update(keys[stock], values);
    }
    state.SetItemsProcessed(state.iterations() * kStocks);
}

void SqliteReads(benchmark::State& state)
{
    CBenchHome home;
    CBareSqlite db(home.Path() + "/data/bare.db");
    std::vector<std::string> keys;
    const std::string data(static_cast<std::size_t>(kMaxRecords) * kRecordSize, 'd');
    for (int stock = 0; stock < kStocks; ++stock) {
        keys.push_back(Folder(stock, 1) + "\\node.data");
        db.Update({keys.back()}, {data});
    }
    std::size_t bytes = 0;
    for (auto _ : state)
        for (const auto& key : keys)
            bytes += db.Select(key);
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(state.iterations() * kStocks);
}

// Collects the rates so that the ratios can be printed after the table.
class CRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end())
                m_rates[run.benchmark_name()] = it->second.value;
        }
    }
    void PrintRatios()
    {
        const std::pair<const char*, const char*> pairs[] = {
            {"RecordUpdate/InMemory", "CodecWork/SameUpdates"},
            {"RecordUpdate/PersistentOnly", "SqliteUpsert/Info16+Append224"},
            {"RecordUpdate/InMemoryAndPersistent", "SqliteUpsert/Info16+Rewrite7168"},
            {"GrowingUpdate/PersistentOnly", "SqliteUpsert/Info16+Append48"},
            {"PieceUpdate/PersistentOnly", "SqliteUpsert/Info16+Seq40+Piece200"},
            {"RecordRead/PersistentOnly", "SqliteRead/Select7168"},
        };
        std::printf("\nupdates or reads per second, store vs baseline (baseline / store: lower is better)\n");
        for (auto [store, base] : pairs) {
            auto s = Rate(store);
            auto b = Rate(base);
            if (s > 0 && b > 0)
                std::printf("  %-36s %10.0f/s  vs %-34s %10.0f/s  ratio %.2f\n", store, s, base, b, b / s);
        }
    }

private:
    double Rate(const std::string& prefix) const
    {
        for (const auto& [name, rate] : m_rates)
            if (name.rfind(prefix, 0) == 0)
                return rate;
        return 0;
    }
    std::map<std::string, double> m_rates;
};

void Register()
{
    auto add = [](const char* name, std::function<void(benchmark::State&)> body) {
        benchmark::RegisterBenchmark(name, [body](benchmark::State& state) { body(state); })
            ->Iterations(kRounds)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    const std::uint32_t memory = NodeFlagInMemory;
    const std::uint32_t stored = NodeFlagPersistent;
    add("CodecWork/SameUpdates", CodecWork);
    add("RecordUpdate/InMemory", [=](auto& s) { RecordUpdates(s, memory); });
    add("RecordUpdate/PersistentOnly", [=](auto& s) { RecordUpdates(s, stored); });
    add("RecordUpdate/InMemoryAndPersistent", [=](auto& s) { RecordUpdates(s, memory | stored); });
    add("SqliteUpsert/Info16+Append224", [](auto& s) { SqliteUpserts(s, {kPerUpdate * kRecordSize}); });
    add("SqliteUpsert/Info16+Rewrite7168", [](auto& s) { SqliteUpserts(s, {kMaxRecords * kRecordSize}); });
    add("GrowingUpdate/InMemory", [=](auto& s) { GrowingUpdates(s, memory); });
    add("GrowingUpdate/PersistentOnly", [=](auto& s) { GrowingUpdates(s, stored); });
    add("SqliteUpsert/Info16+Append48", [](auto& s) { SqliteUpserts(s, {kTickSize}); });
    add("PieceUpdate/InMemory", [=](auto& s) { PieceUpdates(s, memory); });
    add("PieceUpdate/PersistentOnly", [=](auto& s) { PieceUpdates(s, stored); });
    add("SqliteUpsert/Info16+Seq40+Piece200", [](auto& s) { SqliteUpserts(s, {40, kPieceSize}); });
    add("RecordRead/InMemory", [=](auto& s) { RecordReads(s, memory); });
    add("RecordRead/PersistentOnly", [=](auto& s) { RecordReads(s, stored); });
    add("SqliteRead/Select7168", SqliteReads);
}

} // namespace

int main(int argc, char** argv)
{
    PresetTestVariables();
    benchmark::Initialize(&argc, argv);
    Register();
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
