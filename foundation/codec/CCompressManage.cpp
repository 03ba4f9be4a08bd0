// CompressedBlock: uint32 S, uint32 U, S bytes (zlib or raw when S == U), one zero
// byte. See CCompressManage.h.
#include "foundation/codec/CCompressManage.h"

#include "foundation/codec/CMyCompress.h"
#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"

#include <cstdint>
#include <exception>
#include <zlib.h>

namespace {

constexpr std::size_t kHeader = 8;
constexpr std::size_t kOverhead = kHeader + 1; // header and the trailing zero byte
// The shortest streams (a handful of bytes) may expand a little beyond the ratio.
constexpr std::size_t kSmallStreamAllowance = 64;

void PutU32(std::string& out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Whether a stream of `streamSize` bytes may inflate to `unpacked` bytes: within
// the readers' bound and within zlib's ratio; logs the refusal of `what`.
bool PlausibleUnpackedSize(const char* what, std::size_t streamSize, std::size_t unpacked)
{
    if (unpacked > CCompressManage::kMaxUnpackedSize) {
        LOG_LINE("%s of %zu bytes refused: it declares %zu bytes, more than %zu", what, streamSize, unpacked,
                 CCompressManage::kMaxUnpackedSize);
        return false;
    }
    if (unpacked > streamSize * CCompressManage::kMaxInflateRatio + kSmallStreamAllowance) {
        LOG_LINE("%s refused: %zu stored bytes cannot unpack to %zu", what, streamSize, unpacked);
        return false;
    }
    return true;
}

// Inflates `stream` into `out`, which must come out exactly `unpacked` bytes long.
// A stream that ends before the length its block declares is refused whole,
// not taken with the rest zero-filled: the writer (CompressData, and the
// servers' packer) declares what it packed, so a shorter stream is a damaged
// block, and its zeroed tail would reach the host as records of 0. Readers
// take an empty result as no data.
bool InflateExactly(std::string& out, std::string_view stream, std::size_t unpacked)
{
    out.resize(unpacked);
    uLongf produced = static_cast<uLongf>(unpacked);
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                        reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
    if (rc != Z_OK || produced != unpacked) {
        LOG_LINE("zlib stream of %zu bytes refused: result %d, %lu of %zu bytes", stream.size(), rc,
                 static_cast<unsigned long>(produced), unpacked);
        out.clear();
        return false;
    }
    return true;
}

// Inflates `stream` into `out`, at most `capacity` bytes; a whole stream that
// ends earlier gives its bytes.
bool InflateAtMost(std::string& out, std::string_view stream, std::size_t capacity)
{
    out.resize(capacity);
    uLongf produced = static_cast<uLongf>(capacity);
    int rc = uncompress(reinterpret_cast<Bytef*>(out.data()), &produced,
                        reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size()));
    if (rc != Z_OK) {
        LOG_LINE("zlib stream of %zu bytes refused: result %d", stream.size(), rc);
        out.clear();
        return false;
    }
    if (produced < capacity)
        LOG_LINE("zlib stream of %zu bytes holds %lu bytes, %zu were announced", stream.size(),
                 static_cast<unsigned long>(produced), capacity);
    out.resize(static_cast<std::size_t>(produced));
    return true;
}

} // namespace

std::string CCompressManage::CompressData(std::string_view data)
{
    try {
        if (data.empty())
            return {};
        const std::string packed = CMyCompress::Compress(data);
        if (packed.empty() || packed.size() > UINT32_MAX - kOverhead)
            return {};
        std::string block(packed.size() + kOverhead, '\0');
        uLongf streamSize = static_cast<uLongf>(packed.size());
        int rc = compress2(reinterpret_cast<Bytef*>(block.data() + kHeader), &streamSize,
                           reinterpret_cast<const Bytef*>(packed.data()), static_cast<uLong>(packed.size()),
                           Z_DEFAULT_COMPRESSION);
        std::size_t stored = packed.size();
        if (rc == Z_OK && streamSize < packed.size()) {
            stored = static_cast<std::size_t>(streamSize);
            block.resize(stored + kOverhead);
            block[kHeader + stored] = '\0';
        } else {
            block.replace(kHeader, packed.size(), packed);
        }
        PutU32(block, 0, static_cast<std::uint32_t>(stored));
        PutU32(block, 4, static_cast<std::uint32_t>(packed.size()));
        return block;
    } catch (const std::exception& e) {
        LOG_ERROR("error CCompressManage::CompressData(): %s", e.what());
    }
    return {};
}

std::string CCompressManage::UnCompressData(std::string_view block, bool zeroWord)
{
    return UnCompressData(block, zeroWord, nullptr);
}

std::string CCompressManage::UnCompressData(std::string_view block, bool zeroWord, bool* pastBudget)
{
    if (pastBudget)
        *pastBudget = false;
    try {
        if (block.size() < kOverhead)
            return {};
        ByteReader header(block);
        const std::size_t stored = header.U32();
        const std::size_t unpacked = header.U32();
        if (stored != block.size() - kOverhead)
            return {};
        const std::string_view payload = block.substr(kHeader, stored);

        std::string out;
        if (stored == unpacked) {
            out.assign(payload);
        } else {
            if (unpacked > kMaxUnpackedSize && pastBudget)
                *pastBudget = true;
            if (!PlausibleUnpackedSize("block", stored, unpacked))
                return {};
            if (!InflateExactly(out, payload, unpacked))
                return {};
        }
        if (!zeroWord)
            return out; // moved, not copied
        std::string words;
        CMyCompress::UnCompress(out, words, pastBudget);
        return words;
    } catch (const std::exception& e) {
        LOG_ERROR("error CCompressManage::UnCompressData(): %s", e.what());
    }
    return {};
}

bool CCompressManage::UnCompressRaw(std::string& out, std::string_view stream, std::size_t expected)
{
    try {
        if (stream.size() >= expected) {
            out.assign(stream);
            return true;
        }
        if (!PlausibleUnpackedSize("stream", stream.size(), expected)) {
            out.clear();
            return false;
        }
        return InflateAtMost(out, stream, expected);
    } catch (const std::exception& e) {
        LOG_ERROR("error CCompressManage::UnCompressRaw(): %s", e.what());
    }
    out.clear();
    return false;
}
