// CompressedBlock: uint32 stored length S, uint32 unpacked length U, then S bytes
// (zlib stream of a ZeroWordBlock, or raw when zlib does not shrink it) and one
// zero byte. Stateless; any thread.
#pragma once

#include "foundation/codec/CodecLimits.h"

#include <cstddef>
#include <string>
#include <string_view>

class CCompressManage
{
public:
    // The largest unpacked length a reader accepts; a block that declares more is
    // refused before anything is allocated.
    static constexpr std::size_t kMaxUnpackedSize = codec_limits::kMaxOutput;
    // zlib cannot expand its input by more than about 1032:1; a declared length
    // beyond that (plus a small allowance for tiny streams) is a forged header.
    static constexpr std::size_t kMaxInflateRatio = 1032;

    // The CompressedBlock of the ZeroWordBlock of `data`; empty for empty data.
    static std::string CompressData(std::string_view data);
    // The unpacked bytes of a block (through CMyCompress::UnCompress when
    // `zeroWord` is set); empty when the block is not valid: shorter than 9 bytes,
    // a stored length other than its size - 9, an unpacked length that zlib could
    // not have produced, a zlib error, or a stream that inflates to any other
    // length than the declared one.
    static std::string UnCompressData(std::string_view block, bool zeroWord);
    // The same telling in *pastBudget whether the block was refused for the
    // size of its output: it declares more than kMaxUnpackedSize, or its
    // zero-word stage would make more (see CMyCompress::UnCompress).
    static std::string UnCompressData(std::string_view block, bool zeroWord, bool* pastBudget);
    // Inflates a bare zlib stream of at most `expected` unpacked bytes into
    // `out`; input of `expected` bytes or more is taken as not compressed and
    // copied. A stream that ends before `expected` bytes gives what it holds
    // (true). False (with `out` empty) on a zlib error (a stream that is cut
    // short, damaged or longer than `expected`) or an `expected` beyond the
    // limits above.
    static bool UnCompressRaw(std::string& out, std::string_view stream, std::size_t expected);
};
