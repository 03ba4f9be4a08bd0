// Fixture helpers for the tests and benchmarks of codecs and packets: bytes
// written as hex text, zlib streams, realistic node data.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace codec_test {

// "08 00 00 00" → the bytes; every character that is not a hex digit is ignored.
inline std::string Hex(std::string_view text)
{
    std::string out;
    int high = -1;
    for (char c : text) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0)
            continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// The bytes as lower-case hex text without separators ("0c00").
inline std::string ToHex(std::string_view bytes)
{
    static constexpr const char* kDigits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        text.push_back(kDigits[c >> 4]);
        text.push_back(kDigits[c & 15]);
    }
    return text;
}

// A zlib stream of `data` at the default level (zlib_deflate::Deflate).
std::string Deflate(std::string_view data);
// A zlib stream of `piece` repeated to `total` bytes (the last copy cut),
// made a piece at a time: a stream of hundreds of MB of text in little memory.
std::string DeflateRepeated(std::string_view piece, std::size_t total);

// Little-endian records of `recordSize` bytes whose fields are mostly small
// integers and zeros, the way snapshot records look.
inline std::string SmallIntegerRecords(std::size_t count, std::size_t recordSize, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string out(count * recordSize, '\0');
    for (std::size_t i = 0; i + 4 <= out.size(); i += 4) {
        std::uint32_t v = 0;
        switch (rng() % 4) {
        case 0:
            break;
        case 1:
            v = rng() % 100;
            break;
        case 2:
            v = rng() % 5000;
            break;
        default:
            v = 100000 + rng() % 900000;
            break;
        }
        for (int b = 0; b < 4; ++b)
            out[i + static_cast<std::size_t>(b)] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return out;
}

} // namespace codec_test
