#include "foundation/core/PeerText.h"

namespace {

bool IsGbkLead(unsigned char byte)
{
    return byte >= 0x81 && byte <= 0xFE;
}

bool IsGbkTrail(unsigned char byte)
{
    return byte >= 0x40 && byte <= 0xFE && byte != 0x7F;
}

// The length of the longest head of at most `max` bytes that ends between
// two characters.
std::size_t WholeCharactersWithin(std::string_view text, std::size_t max)
{
    std::size_t at = 0;
    while (at < text.size()) {
        const bool pair = IsGbkLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size() &&
                          IsGbkTrail(static_cast<unsigned char>(text[at + 1]));
        const std::size_t width = pair ? 2 : 1;
        if (at + width > max)
            break;
        at += width;
    }
    return at;
}

} // namespace

std::string CutPeerText(std::string_view text, std::string_view mark)
{
    if (!IsPeerTextLong(text))
        return std::string(text);
    std::string head(text.substr(0, WholeCharactersWithin(text, kPeerTextBytes)));
    head += mark;
    return head;
}
