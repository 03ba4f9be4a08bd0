// The peer table of the process link: a shared section of 392 bytes that every
// participant of one host's link maps: an 8-byte header (kept, never read),
// then 32 slots of {int32 time of the last registration (seconds since 1970),
// uint32 process id, uint32 receive-window handle; 0 = gone}. The host owns
// slot 0, the driver slot 1. Read and written only through these little-endian
// helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

struct PeerSlot
{
    std::int32_t time = 0;
    std::uint32_t processId = 0;
    std::uint32_t window = 0;

    friend bool operator==(const PeerSlot&, const PeerSlot&) = default;
};

struct PeerTable
{
    static constexpr int kSlots = 32;
    static constexpr std::size_t kHeaderSize = 8;
    static constexpr std::size_t kSlotSize = 12;
    static constexpr std::size_t kSize = kHeaderSize + kSlots * kSlotSize; // 392

    std::array<std::uint8_t, kHeaderSize> header{};
    std::array<PeerSlot, kSlots> peers{};

    // Decodes the 392 bytes of the shared section.
    static PeerTable FromBytes(std::span<const std::uint8_t, kSize> bytes);
    // Writes slot `slot` (0..31) into the 392 bytes of the shared section.
    static void WriteSlot(std::span<std::uint8_t, kSize> bytes, int slot, const PeerSlot& value);
    static bool IsSlot(int slot) { return slot >= 0 && slot < kSlots; }
};
