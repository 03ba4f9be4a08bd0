/*
 * Guards the size of record frames: BeginRecordFrame asks Fits first and constructs the frame only
 * when its items fit.
 */
#include "session/FrameRoom.h"

#include "foundation/log/Log.h"

#include <string>

namespace FrameRoom {

bool Fits(std::size_t items, std::size_t itemBytes, const char* what, std::string_view whose)
{
    // The zero test must come first, because MaxItems divides by itemBytes; an item size of 0 is
    // refused with the log line.
    if (itemBytes > 0 && items <= MaxItems(itemBytes))
        return true;
    LOG_LINE(
        "%s of %s: %zu items of %zu bytes would pass the %zu bytes the host link takes of a frame; not sent",
        what, std::string(whose).c_str(), items, itemBytes, kBytes);
    return false;
}

std::optional<HostPayload::CRecordFrame> BeginRecordFrame(std::int32_t subType, std::size_t itemBytes,
                                                          std::size_t items, const char* what,
                                                          std::string_view whose)
{
    if (!Fits(items, itemBytes, what, whose))
        return std::nullopt;
    return std::optional<HostPayload::CRecordFrame>(std::in_place, subType, itemBytes, items);
}

} // namespace FrameRoom
