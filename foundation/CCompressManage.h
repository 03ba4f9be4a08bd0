// CompressedBlock: uint32 stored length S, uint32 unpacked length U, then S bytes
// (zlib stream of a ZeroWordBlock, or raw when zlib does not shrink it) and one
// zero byte. Stateless; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class CCompressManage
{
public:
    // The CompressedBlock of the ZeroWordBlock of `data`; empty for empty data.
    static std::string CompressData(std::string_view data);
    // The unpacked bytes of a block (through CMyCompress::UnCompress when
    // `zeroWord` is set); empty when the block is not valid.
    static std::string UnCompressData(std::string_view block, bool zeroWord);
    // Inflates a bare zlib stream that unpacks to `expected` bytes into `out`;
    // input of `expected` bytes or more is taken as not compressed. False on failure.
    static bool UnCompressRaw(std::string& out, std::string_view stream, std::size_t expected);
};
