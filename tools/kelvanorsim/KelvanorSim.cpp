// libkelvanor.so: a simulated external quote library for tests and
// demonstrations. It reads its fixture ("kelvanorsim.txt", see SimFixture.h)
// from its own folder at every DRInit, answers through the callback it was
// given there (pushes from its own thread; history answers from that thread or
// inside DRAskData), misbehaves as the fixture's faults say, joins its thread
// in DRQuit (and when it is unloaded), and appends each call as one JSON line
// to "kelvanorsim.log" beside it. The password and the caller's identification
// value are never written.
//
// Faults: no-answer, wrong-stock, wrong-period, zero-records, duplicate,
// bad-n <n>, null-records, seven-sessions, unterminated (texts fill their
// fields, the status text its block), after-quit (one more callback after
// DRQuit), short-blocks (a quote block shorter than its count and a history
// answer shorter than its head), wrong-token (one push under another token).
#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "platform/SharedLibrary.h"
#include "services/content/KelvanorAbi.h"
#include "tools/kelvanorsim/SimFixture.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr const char* kFixtureName = "/kelvanorsim.txt";
constexpr const char* kLogName = "/kelvanorsim.log";

// The library's own folder, looked up once, on the first call from the
// program (DRInit). The loader's lock must not be taken on the push thread: an
// unload holds it while the library's destructor joins that thread.
const std::string& Folder()
{
    static const std::string folder = [] {
        auto path = platform::SharedLibrary::PathOf(reinterpret_cast<const void*>(&DRInit));
        auto slash = path.rfind('/');
        return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    }();
    return folder;
}

std::string Json(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::mutex g_logMutex;

void LogLine(const std::string& json)
{
    std::lock_guard lock(g_logMutex);
    std::ofstream out(Folder() + kLogName, std::ios::app | std::ios::binary);
    out << json << '\n';
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a text into a field of `width` bytes: NUL-terminated, or (unterminated)
// filling the whole field with the text and 'X's.
void Field(ByteWriter& writer, const std::string& text, std::size_t width, bool unterminated)
{
    if (!unterminated) {
        writer.FixedString(text, width);
        return;
    }
    std::string full = text.substr(0, width);
    full.resize(width, 'X');
    writer.Bytes(full);
}

std::string CodeTable(const SimMarket& market, bool sevenSessions, bool unterminated)
{
    ByteWriter w;
    w.U16(KELVANOR_ANSWER_CODE_TABLE).Zeros(5);
    Field(w, market.text, KELVANOR_TABLE_MARKET_WIDTH, unterminated);
    w.I32(market.zone).Zeros(4);
    const auto sessions = sevenSessions ? 7 : static_cast<int>(market.sessions.size());
    w.I16(static_cast<std::int16_t>(sessions));
    for (std::size_t i = 0; i < KELVANOR_TABLE_SESSION_ROOM; ++i)
        w.I16(static_cast<std::int16_t>(i < market.sessions.size() ? market.sessions[i].first : 0));
    for (std::size_t i = 0; i < KELVANOR_TABLE_SESSION_ROOM; ++i)
        w.I16(static_cast<std::int16_t>(i < market.sessions.size() ? market.sessions[i].second : 0));
    w.I16(static_cast<std::int16_t>(market.stocks.size()));
    for (const auto& stock : market.stocks) {
        Field(w, stock.label, KELVANOR_STOCK_LABEL_WIDTH, unterminated);
        Field(w, stock.name, KELVANOR_STOCK_NAME_WIDTH, unterminated);
    }
    return w.Take();
}

std::string Quotes(std::uint16_t market, const std::vector<SimQuote>& quotes, std::int16_t count)
{
    ByteWriter w;
    w.U16(KELVANOR_ANSWER_QUOTES).Zeros(5).I16(count).U16(market);
    for (const auto& quote : quotes) {
        w.U16(quote.index).I32(quote.time);
        for (float value : quote.values)
            w.F32(value);
        w.Zeros(2);
    }
    return w.Take();
}

std::string Status(const SimStatus& status, bool unterminated)
{
    ByteWriter w;
    w.I32(status.code).Bytes(status.text);
    if (!unterminated)
        w.U8(0);
    return w.Take();
}

// One history answer: its head is made when it is delivered, pointing at its records.
struct HistoryAnswer
{
    std::uint16_t market = 0;
    std::uint16_t index = 0;
    std::uint16_t period = 0;
    std::int32_t count = 0;
    bool nullRecords = false;
    std::string records;

    std::string Head() const
    {
        ByteWriter w;
        const auto address = nullRecords ? 0 : reinterpret_cast<std::uint64_t>(records.data());
        w.U16(KELVANOR_ANSWER_HISTORY).Zeros(5).U16(market).U16(index).U16(period).I32(count).U64(address);
        return w.Take();
    }
};

class CSim
{
public:
    ~CSim() { Stop(); }

    void Init(KelvanorCallback callback, std::uint64_t context, std::uint32_t token)
    {
        Stop();
        std::vector<std::string> problems;
        auto fixture = ParseSimFixture(ReadFile(Folder() + kFixtureName), &problems);
        for (const auto& problem : problems)
            LogLine("{\"problem\":" + Json(problem) + "}");
        std::lock_guard lock(m_mutex);
        m_fixture = std::move(fixture);
        m_callback = callback;
        m_context = context;
        m_token = token;
    }

    const SimFixture& Fixture() const { return m_fixture; }

    std::int32_t Call(std::uint64_t kind, const std::string& block, std::uint32_t token = 0)
    {
        KelvanorCallback callback;
        std::uint64_t context;
        {
            std::lock_guard lock(m_mutex);
            callback = m_callback;
            context = m_context;
            if (token == 0)
                token = m_token;
        }
        if (!callback)
            return 0;
        auto result = callback(context, token, KELVANOR_MESSAGE, kind, block.data(),
                               static_cast<std::int32_t>(block.size()));
        char text[96];
        std::snprintf(text, sizeof text, "{\"callback\":\"0x%llx\",\"length\":%zu,\"result\":%d}",
                      static_cast<unsigned long long>(kind), block.size(), result);
        LogLine(text);
        return result;
    }

    void Deliver(const HistoryAnswer& answer)
    {
        auto head = answer.Head();
        Call(KELVANOR_ANSWER_HISTORY, head);
    }

    void Post(std::function<void()> job)
    {
        std::lock_guard lock(m_mutex);
        if (!m_worker.joinable()) {
            m_stopping = false;
            m_worker = std::thread([this] { Run(); });
        }
        m_jobs.push_back(std::move(job));
        m_wake.notify_one();
    }

    // Ends the thread after the job it is running; jobs not started are dropped.
    void Stop()
    {
        std::thread worker;
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
            m_jobs.clear();
            worker = std::move(m_worker);
        }
        m_wake.notify_all();
        if (worker.joinable())
            worker.join();
    }

    void Forget()
    {
        std::lock_guard lock(m_mutex);
        m_callback = nullptr;
    }

private:
    void Run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
                if (m_stopping)
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            job();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    std::thread m_worker;
    bool m_stopping = false;
    SimFixture m_fixture;
    KelvanorCallback m_callback = nullptr;
    std::uint64_t m_context = 0;
    std::uint32_t m_token = 0;
};

CSim& Sim()
{
    // The folder is looked up first: what is made first is destroyed last, and
    // the push thread, joined when the simulator is destroyed, still logs.
    Folder();
    static CSim sim;
    return sim;
}

[[maybe_unused]] HistoryAnswer Answer(const SimFixture& fixture, std::uint16_t market, std::uint16_t index,
                                      std::uint16_t period)
{
    HistoryAnswer answer;
    answer.market = market;
    answer.index = index;
    answer.period = period;
    ByteWriter w;
    if (period == 3) {
        auto found = fixture.ticks.find({market, index});
        if (found != fixture.ticks.end())
            for (const auto& tick : found->second) {
                w.I32(tick.time).F32(tick.price).F32(tick.volume).F32(tick.amount);
                ++answer.count;
            }
    } else {
        auto found = fixture.bars.find({market, index, period});
        if (found != fixture.bars.end())
            for (const auto& bar : found->second) {
                w.I32(bar.time);
                for (float value : bar.values)
                    w.F32(value);
                w.U16(bar.extra1).U16(bar.extra2);
                ++answer.count;
            }
    }
    answer.records = w.Take();
    if (fixture.Has("wrong-stock"))
        answer.index = static_cast<std::uint16_t>(index + 1);
    if (fixture.Has("wrong-period"))
        answer.period = static_cast<std::uint16_t>(period == 0 ? 1 : period - 1);
    if (fixture.Has("zero-records")) {
        answer.count = 0;
        answer.records.clear();
    }
    if (fixture.Has("bad-n"))
        answer.count = static_cast<std::int32_t>(fixture.faults.at("bad-n"));
    if (fixture.Has("null-records")) {
        answer.nullRecords = true;
        if (answer.count == 0)
            answer.count = 1;
    }
    return answer;
}

void PushAfterConnect()
{
    auto& sim = Sim();
    const auto& fixture = sim.Fixture();
    const bool unterminated = fixture.Has("unterminated");
    for (const auto& status : fixture.statuses)
        sim.Call(KELVANOR_ANSWER_STATUS, Status(status, unterminated));
    for (const auto& market : fixture.markets)
        sim.Call(KELVANOR_ANSWER_CODE_TABLE, CodeTable(market, fixture.Has("seven-sessions"), unterminated));
    for (const auto& [market, quotes] : fixture.quotes)
        sim.Call(KELVANOR_ANSWER_QUOTES, Quotes(market, quotes, static_cast<std::int16_t>(quotes.size())));
    if (fixture.Has("short-blocks")) {
        for (const auto& [market, quotes] : fixture.quotes)
            sim.Call(KELVANOR_ANSWER_QUOTES,
                     Quotes(market, quotes, static_cast<std::int16_t>(quotes.size() + 5)));
        sim.Call(KELVANOR_ANSWER_HISTORY, std::string(KELVANOR_HISTORY_HEAD_SIZE - 1, '\0'));
    }
    if (fixture.Has("wrong-token"))
        for (const auto& [market, quotes] : fixture.quotes)
            sim.Call(KELVANOR_ANSWER_QUOTES, Quotes(market, quotes, static_cast<std::int16_t>(quotes.size())),
                     0x5A5A5A5Au);
    // Tests wait for this line before they look at what the pushes brought.
    LogLine("{\"pushed\":\"after connect\"}");
}

} // namespace

extern "C" {

int32_t DRInit(const void* block, int32_t length)
{
    std::string head = "{\"call\":\"DRInit\",\"length\":" + std::to_string(length);
    if (!block || length < KELVANOR_INIT_CALL_SIZE) {
        LogLine(head + ",\"result\":0}");
        return 0;
    }
    ByteReader reader(block, static_cast<std::size_t>(length));
    reader.Seek(KELVANOR_INIT_AT_TOKEN);
    const auto token = reader.U32();
    const auto message = reader.U32();
    const auto callback = reader.U64();
    const auto context = reader.U64();
    if (message != KELVANOR_MESSAGE || token == 0 || callback == 0) {
        LogLine(head + ",\"result\":0}");
        return 0;
    }
    Sim().Init(reinterpret_cast<KelvanorCallback>(callback), context, token);
    const auto result = Sim().Fixture().initResult;
    LogLine(head + ",\"result\":" + std::to_string(result) + "}");
    return result;
}

int32_t DRConnect(void)
{
    return 0;
}

int32_t DRGetInfo(void)
{
    return 0;
}

int32_t DRConnectServer(const char* address, int32_t port, const char* user, const char* /*password*/)
{
    LogLine("{\"call\":\"DRConnectServer\",\"address\":" + Json(address ? address : "") +
            ",\"port\":" + std::to_string(port) + ",\"user\":" + Json(user ? user : "") + "}");
    Sim().Post(PushAfterConnect);
    return 1;
}

#ifndef KELVANORSIM_NO_ASK_QUIT

int32_t DRAskData(const void* block, int32_t length)
{
    ByteReader reader(block, block && length > 0 ? static_cast<std::size_t>(length) : 0);
    reader.Seek(KELVANOR_ASK_AT_MARKET);
    const auto market = reader.U16();
    const auto index = reader.U16();
    const auto period = reader.U16();
    const auto start = reader.U32();
    const bool ok = reader.Ok() && length == KELVANOR_ASK_BLOCK_SIZE;
    LogLine("{\"call\":\"DRAskData\",\"length\":" + std::to_string(length) +
            ",\"market\":" + std::to_string(market) + ",\"index\":" + std::to_string(index) +
            ",\"period\":" + std::to_string(period) + ",\"start\":" + std::to_string(start) + "}");
    if (!ok)
        return 0;
    auto& sim = Sim();
    const auto& fixture = sim.Fixture();
    if (fixture.Has("no-answer"))
        return 1;
    auto answer = Answer(fixture, market, index, period);
    const int times = fixture.Has("duplicate") ? 2 : 1;
    if (fixture.answersInline) {
        for (int i = 0; i < times; ++i)
            sim.Deliver(answer);
    } else {
        sim.Post([answer, times] {
            for (int i = 0; i < times; ++i)
                Sim().Deliver(answer);
        });
    }
    return 1;
}

int32_t DRQuit(void)
{
    LogLine("{\"call\":\"DRQuit\"}");
    auto& sim = Sim();
    sim.Stop();
    if (sim.Fixture().Has("after-quit")) {
        // The stale answer a careless library makes after DRQuit.
        for (const auto& [market, quotes] : sim.Fixture().quotes)
            sim.Call(KELVANOR_ANSWER_QUOTES,
                     Quotes(market, quotes, static_cast<std::int16_t>(quotes.size())));
    }
    sim.Forget();
    return 1;
}

#endif

} // extern "C"
