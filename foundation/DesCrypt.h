// DES / triple DES in electronic code book mode, as the stored passwords and
// credentials use it. Re-entrant: the key schedule lives in the call.
#pragma once

#include <cstdint>
#include <span>

// Enciphers (decrypt == false) or deciphers whole 8-byte blocks of `in` into
// `out` (which may be the same memory). Keys of 9 bytes or more select triple
// mode. Returns false when the input is empty, not a multiple of 8 bytes, or
// larger than `out`.
bool DesCrypt(std::span<const std::uint8_t> key, std::span<std::uint8_t> out, std::span<const std::uint8_t> in,
              bool decrypt);
