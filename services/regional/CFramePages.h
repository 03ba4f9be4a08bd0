// The pages of one request that the older regional service gathers for the
// host (a tick index's pages into one frame, a bar index's pages into the
// frames of its newest and of its older bars, a chip or futures index's pages
// into a frame each): their records come from one budget, what one frame
// takes of them, so that an index of any number of pages builds at most one
// frame's room, however few bytes stand for each record. The page that would
// pass it and every page after it are left out whole, and Finish names them
// in one line. An index's pages once went out whatever they held (a frame
// of them refused whole when it passed the link's room); real indexes hold
// far less than a frame (years of a stock's daily chip records ~170 KB), so
// only a hostile or broken server's pages are left out. User-interface
// thread, as its service.
#pragma once

#include "foundation/codec/DecodeBudget.h"
#include "services/regional/RegionalPages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CFramePages
{
public:
    // Leaves every page out (no index begun).
    CFramePages();
    // `what` names the index in the line ("tick index of stock 2330");
    // `bound`: the bytes of records one frame takes.
    CFramePages(std::string what, std::size_t bound);

    // The records of `page`, `data` in storage form `form` (RegionalPages::
    // DecodePage), taken from the room; once it is spent nothing is decoded.
    // kRefused: the page is left out, because it or a page before it would
    // pass the room.
    RegionalPages::Decoded Decode(std::int32_t page, std::string_view data, std::int32_t form,
                                  std::size_t recordBytes, std::int32_t raise, std::string& records);
    // As above, the page's data from `read`, called only while there is room:
    // a page left out after the room is spent is not read at all.
    RegionalPages::Decoded Decode(std::int32_t page, const std::function<std::string()>& read,
                                  std::int32_t form, std::size_t recordBytes, std::int32_t raise,
                                  std::string& records);

    // The pages left out since the index began or the last Finish.
    const std::vector<std::int32_t>& LeftOut() const { return m_left; }
    // When pages were left out, one line naming the index and them; then the
    // room is whole again for the next frame of the same index.
    void Finish();
    // Finish, then the pages of another index: `what` and `bound` as made.
    void Restart(std::string what, std::size_t bound);

private:
    std::string m_what;
    std::size_t m_bound;
    CDecodeBudget m_budget;
    std::vector<std::int32_t> m_left;
    std::size_t m_pages = 0; // pages offered since the last Finish
};
