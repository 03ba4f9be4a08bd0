// The stocks of one service whose quote records wait for a congested host
// link: while the link is congested a traced stock's records are not sent, the
// stock keeps its newest record of each depth and stands here once; a stock of
// the market's own snapshot (the service's market-wide frames) stands here by
// its code, its newest state being the market's entry. When the link clears
// (the service's CLinkWait is told), the waiting stocks are brought up to
// date, a burst at a time. The pieces
// of a large market's basic snapshot after its first go the same way, a piece
// at a time while the link takes one (CLinkWait::TakesPiece), ahead of the
// market's updates.
// User-interface thread only.
//
// This list alone keeps which stocks wait and where each stands (a stock's
// object holds its CPlace, which only the list writes); the stock keeps what
// waits of it. The drain calls the senders' writers directly, past the rule of
// whether a frame must wait, which it has already answered.
//
// Bounded by construction: a stock stands here at most once (its place says
// whether it does), so the list never holds more entries than the service
// traces stocks, nor more codes than its market has; it gives its memory back
// when it drains. A stock's place leaves the list when it is destroyed, so
// nothing dangles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

class CBaseService;
class CStkSnapshot;
class IHostSender;

class CWaitingQuotes
{
public:
    // Stocks brought up to date between two looks at the link.
    static constexpr std::size_t kStocksPerBurst = 64;
    // Codes of the market's snapshot in one frame of the drain.
    static constexpr std::size_t kCodesPerFrame = 1000;

    // A stock's place on the list, held by the stock's object: whether the
    // stock waits, and where it stands. Only the list writes it; its
    // destruction takes the stock off the list unsent.
    class CPlace
    {
    public:
        explicit CPlace(CStkSnapshot& stock) : m_stock(stock) {}
        ~CPlace();
        CPlace(const CPlace&) = delete;
        CPlace& operator=(const CPlace&) = delete;

        bool Listed() const { return m_pList != nullptr; }

    private:
        friend class CWaitingQuotes;
        CStkSnapshot& m_stock;
        CWaitingQuotes* m_pList = nullptr; // the list the stock stands on; null: none
        std::size_t m_nIndex = 0;          // its place there
    };

    // For its length, what starts to wait does so to make a peer of the link
    // whole (CBaseService::MakeWhole), not for a congestion: the opening line
    // says so.
    class CMakingWhole
    {
    public:
        explicit CMakingWhole(CWaitingQuotes& list) : m_list(list) { m_list.m_bMakingWhole = true; }
        ~CMakingWhole() { m_list.m_bMakingWhole = false; }
        CMakingWhole(const CMakingWhole&) = delete;
        CMakingWhole& operator=(const CMakingWhole&) = delete;

    private:
        CWaitingQuotes& m_list;
    };

    // The waiting stocks of `owner`, which holds this list and outlives it.
    explicit CWaitingQuotes(CBaseService& owner);
    ~CWaitingQuotes();
    CWaitingQuotes(const CWaitingQuotes&) = delete;
    CWaitingQuotes& operator=(const CWaitingQuotes&) = delete;

    // The stock waits from now on (its object has just kept its first waiting
    // record); a stock already waiting stays where it stands. The first of a
    // congestion logs one line; the list waits for the link to clear.
    void AddStock(CPlace& stock);

    // The one rule of whether a market-wide frame of updates must wait: while
    // the market's basic snapshot or codes of it wait, or the link is
    // congested.
    bool MarketMustWait() const;
    // The market's stock `code` waits from now on, as the first traced stock
    // of a congestion does.
    void AddMarketCode(std::int32_t code);
    // The market's whole basic snapshot waits: once the link clears it goes
    // first, of the market's entries as they are then, and no code waits
    // beside it (it carries every stock).
    void AddMarketBasic();
    // The market's basic snapshot of `stocks` went in part: its stocks above
    // `after` follow, a piece at a time while the link takes one,
    // before any code that waits (the market's updates wait behind them).
    void AddMarketBasicRest(std::int32_t after, std::size_t stocks);
    // The market's snapshot starts afresh (a reset, a new basic snapshot that
    // carries every stock): nothing of it waits any more.
    void ForgetMarketCodes();

    // What the link's clearing starts (CLinkWait; public so that tests may
    // start it): while the link is not congested, the waiting stocks' newest
    // records go out, kStocksPerBurst stocks per burst, the link asked again
    // after each burst; what the link could not take waits for it to clear
    // again. Once none waits, one line tells how many stocks were brought up
    // to date.
    void Drain();

    std::size_t Size() const { return m_stocks.size(); }
    std::size_t MarketCodes() const { return m_codes.size(); }
    bool MarketBasicWaits() const { return m_bBasicWaits; }
    bool MarketBasicRestWaits() const { return m_basicRestAfter.has_value(); }
    std::size_t Capacity() const { return m_stocks.capacity(); }
    // Whether anything waits for the link to clear (the service's wait).
    bool WaitsForLink() const;

private:
    // The congestion starts with the first stock or code that waits.
    void Begin();
    // The stock leaves the list unsent (its place is destroyed).
    void RemoveStock(CPlace& stock);
    // The waiting codes of the market in rising order, kCodesPerFrame of them
    // in each market-wide frame of their newest entries, while `host` is not
    // congested.
    void SendMarketCodes();
    // The congestion ended: the closing line, and the list's memory goes back.
    void Finish();

    CBaseService& m_owner;
    std::vector<CPlace*> m_stocks;            // m_stocks[i]->m_nIndex == i
    std::unordered_set<std::int32_t> m_codes; // of the market's snapshot
    bool m_bBasicWaits = false;               // the market's basic snapshot
    // The basic snapshot's stocks above this code, its first piece gone.
    std::optional<std::int32_t> m_basicRestAfter;
    bool m_bMakingWhole = false;        // set by a CMakingWhole
    bool m_bCongestion = false;         // between the opening and the closing line
    std::int64_t m_nSinceMs = 0;        // the clock when the first stock waited
    std::size_t m_nBroughtUpToDate = 0; // stocks sent by Drain in this congestion
};
