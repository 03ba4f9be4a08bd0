// NodeInfo: the 16 bytes kept per node of the node store (version, sequence,
// flags, limits), its flag bits, and the file/wire form of it.
#pragma once

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Node kind (low 16 bits of the flags) that makes a read return one record or one piece.
constexpr std::uint32_t NodeKindSingleItem = 3;

constexpr std::uint32_t NodeFlagDeltaPacked = 0x10000;
constexpr std::uint32_t NodeFlagStructured = 0x80000;
constexpr std::uint32_t NodeFlagPersistent = 0x200000;
constexpr std::uint32_t NodeFlagInfoOnly = 0x400000;
constexpr std::uint32_t NodeFlagInMemory = 0x1000000;
constexpr std::uint32_t NodeFlagGrowing = 0x4000000;
constexpr std::uint32_t NodeFlagGrowingAnyVersion = 0x8000000;
constexpr std::uint32_t NodeFlagClearAfterSync = 0x10000000;

struct NodeInfo
{
    static constexpr std::size_t kSize = 16;

    std::int32_t version = 0;
    std::int32_t sequence = 0; // record mode: newest key; piece mode: newest piece; growing: total length
    std::uint32_t flags = 0;
    std::uint16_t maxRecords = 0; // 0 = no limit
    std::uint16_t datasize = 0;   // record size (record mode)

    // The info of the scalar form the managers take: `limits` holds maxRecords
    // in its low and datasize in its high half.
    static NodeInfo Of(std::int32_t version, std::int32_t sequence, std::uint32_t flags, std::uint32_t limits)
    {
        NodeInfo info{version, sequence, flags};
        info.SetLimits(limits);
        return info;
    }

    // The 32-bit limits value: maxRecords in the low half, datasize in the high half.
    std::uint32_t Limits() const { return maxRecords | (static_cast<std::uint32_t>(datasize) << 16); }
    void SetLimits(std::uint32_t limits)
    {
        maxRecords = static_cast<std::uint16_t>(limits & 0xFFFF);
        datasize = static_cast<std::uint16_t>(limits >> 16);
    }

    std::string Serialize() const
    {
        ByteWriter out(kSize);
        out.I32(version).I32(sequence).U32(flags).U16(maxRecords).U16(datasize);
        return out.Take();
    }
    // The record of exactly 16 bytes; nothing for any other length.
    static std::optional<NodeInfo> Parse(std::string_view bytes)
    {
        if (bytes.size() != kSize)
            return std::nullopt;
        ByteReader in(bytes);
        NodeInfo info;
        info.version = in.I32();
        info.sequence = in.I32();
        info.flags = in.U32();
        info.maxRecords = in.U16();
        info.datasize = in.U16();
        return info;
    }

    friend bool operator==(const NodeInfo&, const NodeInfo&) = default;
};
