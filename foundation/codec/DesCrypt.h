// DES / triple DES in electronic code book mode, as the stored passwords and
// credentials use it. Re-entrant: the key schedule lives in the call.
#pragma once

#include <cstdint>
#include <span>

// Enciphers (decrypt == false) or deciphers whole 8-byte blocks of `in` into
// `out` (which may be the same memory). Keys of 9 bytes or more select triple
// mode. Returns false when the input is empty, not a multiple of 8 bytes, or
// larger than `out`. Only the first in.size() bytes of `out` are written. Key
// bytes beyond 16 are ignored; a shorter key is padded with zero bytes (an empty
// key is the all-zero key). Any thread; no shared state.
bool DesCrypt(std::span<const std::uint8_t> key, std::span<std::uint8_t> out,
              std::span<const std::uint8_t> in, bool decrypt);

namespace des_detail {

// The program's bit conventions, which fix the bytes of every stored password:
// bits taken lowest first within each byte, each S-box's 4-bit output entered
// lowest bit first, and the halves left unswapped after the last round. With all
// three switched off the cipher is the published DES (for known-answer checks).
struct DesConventions
{
    bool lowBitFirst = true;
    bool sboxLowBitFirst = true;
    bool finalSwap = false;
};

// DesCrypt under the given conventions; same contract.
bool DesCryptWith(const DesConventions& conventions, std::span<const std::uint8_t> key,
                  std::span<std::uint8_t> out, std::span<const std::uint8_t> in, bool decrypt);

} // namespace des_detail
