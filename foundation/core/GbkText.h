// Walking and cutting GBK text (Big5 has the same shape): a byte 0x81 to 0xFE
// followed by a byte 0x40 to 0xFE other than 0x7F is one two-byte character;
// every other byte stands alone. A cut never splits a two-byte character.
#pragma once

#include <cstddef>
#include <string_view>

// The bytes of the character that starts at `at` (< text.size()): 2 for a lead
// byte with a trail byte after it, else 1.
inline std::size_t GbkCharBytes(std::string_view text, std::size_t at)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x81 || lead > 0xFE || at + 1 >= text.size())
        return 1;
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

// The longest head of `text` of at most `max` bytes that ends between two
// characters: the text itself when it fits. A lead byte without its trail
// byte (the text's last byte, or one before a byte that is no trail byte)
// counts as a character of its own.
std::string_view GbkHead(std::string_view text, std::size_t max);
