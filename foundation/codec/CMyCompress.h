// ZeroWordBlock: the program's own zero-word packing of the data it writes.
// Stateless; any thread.
#pragma once

#include <string>
#include <string_view>

class CMyCompress
{
public:
    // The ZeroWordBlock of `data`.
    static std::string Compress(std::string_view data);
    // The byte stage alone (flag bytes and non-zero bytes), no length.
    static std::string Compress2(std::string_view bytes);
    // The data of a ZeroWordBlock. The first 4 bytes are taken as the length when
    // it is not negative and the words after it cover it within their last flag
    // byte; otherwise the block is read as having no length and comes back whole,
    // 28 bytes per word-flag byte. The 4 bytes of empty data give empty data.
    // Empty when malformed (a flag run without end, fewer bytes or words than the
    // flags announce) or when the output would pass codec_limits::kMaxOutput.
    static std::string UnCompress(std::string_view block);
    // The same into `out`, which keeps its memory from call to call (empty
    // when malformed).
    static void UnCompress(std::string_view block, std::string& out);
    // The same telling in *pastBound whether it was refused for the size of
    // its output (a length, or flags, past codec_limits::kMaxOutput): a block
    // whose flags make just its declared length is read as one with a length,
    // and never again without it when that length is too large.
    static void UnCompress(std::string_view block, std::string& out, bool* pastBound);
    // The bytes of a byte stage, 7 per flag byte; empty when malformed or beyond
    // codec_limits::kMaxOutput.
    static std::string UnCompress2(std::string_view stage);
};
