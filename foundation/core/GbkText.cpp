/*
 * Cuts GBK text at a byte limit by walking it from the start, since a trail byte can look like a
 * lead byte.
 */
#include "foundation/core/GbkText.h"

std::string_view GbkHead(std::string_view text, std::size_t max)
{
    if (text.size() <= max)
        return text;
    std::size_t at = 0;
    while (at < text.size()) {
        // Three two-byte characters with max 5 are cut at 4, because the third would end at 6.
        const std::size_t width = GbkCharBytes(text, at);
        if (at + width > max)
            break;
        at += width;
    }
    return text.substr(0, at);
}
