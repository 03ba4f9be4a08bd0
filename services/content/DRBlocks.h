// The two blocks the driver hands to the external quote library: DRInitBlock
// (to DRInit, followed by the answer callback and its context) and DRAskBlock
// (to DRAskData). Layouts in KelvanorAbi.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct DRInitBlock
{
    std::uint32_t identification = 0; // the caller's identification value
    std::uint32_t token = 0;          // the receive window's token
    std::uint32_t message = 0x2AFD;

    // The 19 bytes.
    std::string Bytes() const;
    // The 35 bytes DRInit takes: the block, then u64 callback and u64 context.
    std::string CallBytes(std::uint64_t callback, std::uint64_t context) const;
};

struct DRAskBlock
{
    std::uint16_t market = 0;
    std::uint16_t index = 0;
    std::uint16_t period = 0; // 3 ticks, 2 one-minute, 1 five-minute, 0 day bars
    std::uint32_t start = 0;  // DRDateTime; 0 for none

    // The 21 bytes.
    std::string Bytes() const;
    // The block read back (the simulator's side); nothing for a block of
    // another size or magic.
    static std::optional<DRAskBlock> Parse(std::string_view bytes);
};
