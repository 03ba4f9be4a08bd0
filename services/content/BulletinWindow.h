// The bulletins of the server-computed content service and the window that
// shows them. The service decodes the bulletin node into records and hands
// them to the window; the user interface implements the window (the
// start-up installs its maker), so no widget type appears here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One bulletin as the server-computed content service decodes it; texts GBK.
struct BulletinRecord
{
    std::string title;
    std::int32_t startDate = 0; // first day of validity, yyyymmdd
    std::int32_t endDate = 0;   // last day of validity, yyyymmdd
    std::string text;

    friend bool operator==(const BulletinRecord&, const BulletinRecord&) = default;
};

// The bulletin window of a server-computed content service.
class IBulletinWindow
{
public:
    virtual ~IBulletinWindow() = default;
    // Shows the bulletins valid today (in list order) at the bottom right of
    // the work area, as plain text; nothing valid leaves the window as it was.
    virtual void ShowBulletins(const std::vector<BulletinRecord>& bulletins) = 0;
};

// The layout of one entry of the unpacked bulletin node: a 256-byte title
// field, start and end date, the text length L, then L bytes of text.
struct BulletinEntry
{
    static constexpr std::size_t kTitleWidth = 256;
    static constexpr std::size_t kHeadSize = 268;
};

// The records of an unpacked bulletin node (int32 N, then N entries), in
// stored order. N is capped by the entries the data can hold; an entry whose
// L is negative or runs past the data ends the list; a title ends at its first
// zero byte within its field. `problem` (optional) takes a text for the log
// when the data was not whole.
std::vector<BulletinRecord> ParseBulletins(std::string_view data, std::string* problem = nullptr);
