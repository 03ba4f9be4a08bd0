// Base64 coding. The stored form (Encode/EncodeBytes and the decoders) is kept
// byte for byte because saved passwords are written and read in it; HTTP
// credentials use EncodeStandard.
#include "foundation/codec/CBase64Coding.h"

#include "foundation/log/Log.h"

#include <array>
#include <cstdint>
#include <exception>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kBlank = 254;
constexpr std::uint8_t kInvalid = 255;
constexpr std::size_t kCharsPerLine = 72;

// 0..63 for the alphabet, 254 for the blanks that decoding skips (tab, line feed,
// carriage return, space), 255 for everything else, "=" included.
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    for (unsigned char c : {'\t', '\n', '\r', ' '})
        table[c] = kBlank;
    return table;
}();

// The groups of whole 3-byte runs, then the final 1 or 2 bytes with "=" padding;
// with `lineBreaks`, "\r\n" after every 72 characters of whole groups.
void EncodeGroups(std::string_view in, std::string& out, bool lineBreaks)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(in[i]); };
    const std::size_t whole = in.size() / 3 * 3;
    std::size_t lineChars = 0;
    for (std::size_t i = 0; i < whole; i += 3) {
        const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
        lineChars += 4;
        if (lineBreaks && lineChars == kCharsPerLine) {
            out += "\r\n";
            lineChars = 0;
        }
    }
    const std::size_t rest = in.size() - whole;
    if (rest == 1) {
        const std::uint32_t v = byte(whole) << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (byte(whole) << 16) | (byte(whole + 1) << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
}

// The stored form: every text ends with at least one "=", so whole groups get one
// "=" of their own; the decoder reports success only when it meets an "=".
void EncodeStored(std::string_view in, std::string& out, bool lineBreaks)
{
    out.clear();
    out.reserve(in.size() / 3 * 4 + in.size() / 54 * 2 + 5);
    EncodeGroups(in, out, lineBreaks);
    if (in.size() % 3 == 0)
        out.push_back('=');
}

// Groups of four significant characters, blanks skipped anywhere. 1 when an "="
// ends the data; 0 with the bytes kept when the text ends right after a group;
// 0 with nothing when a character is invalid or the text ends inside a group
// (trailing blanks after a group count as a group begun).
int DecodeText(std::string_view in, std::string& out)
{
    out.clear();
    out.reserve(in.size() / 4 * 3 + 1);
    std::size_t pos = 0;
    while (pos < in.size()) {
        std::uint8_t v[4];
        for (int k = 0; k < 4; ++k) {
            while (pos < in.size() && kDecodeTable[static_cast<unsigned char>(in[pos])] == kBlank)
                ++pos;
            if (pos == in.size()) {
                out.clear();
                return 0;
            }
            const char c = in[pos++];
            if (c == '=') {
                if (k == 2)
                    out.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
                if (k == 3) {
                    out.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
                    out.push_back(static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2)));
                }
                return 1;
            }
            v[k] = kDecodeTable[static_cast<unsigned char>(c)];
            if (v[k] == kInvalid) {
                out.clear();
                return 0;
            }
        }
        out.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
        out.push_back(static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2)));
        out.push_back(static_cast<char>(((v[2] & 3) << 6) | v[3]));
    }
    return 0;
}

template <typename Fn> int Guarded(const char* name, std::string& out, Fn&& fn)
{
    try {
        return fn();
    } catch (const std::exception& e) {
        LOG_ERROR("error CBase64Coding::%s(): %s", name, e.what());
    }
    out.clear();
    return 0;
}

} // namespace

int CBase64Coding::Encode(std::string_view in, std::string& out)
{
    return Guarded("Encode", out, [&] {
        EncodeStored(in, out, true);
        return 1;
    });
}

int CBase64Coding::EncodeBytes(std::string_view in, std::string& out)
{
    return Guarded("EncodeBytes", out, [&] {
        EncodeStored(in, out, false);
        return 1;
    });
}

int CBase64Coding::Decode(std::string_view in, std::string& out)
{
    return Guarded("Decode", out, [&] { return DecodeText(in, out); });
}

int CBase64Coding::DecodeBytes(std::string_view in, std::string& out)
{
    return Guarded("DecodeBytes", out, [&] { return DecodeText(in, out); });
}

std::string CBase64Coding::EncodeStandard(std::string_view in)
{
    std::string out;
    Guarded("EncodeStandard", out, [&] {
        out.reserve((in.size() + 2) / 3 * 4);
        EncodeGroups(in, out, false);
        return 1;
    });
    return out;
}
