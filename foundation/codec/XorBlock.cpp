#include "foundation/codec/XorBlock.h"

#include <cstdint>
#include <cstring>

void XorBlock(int n, const void* source, void* destination)
{
    if (n <= 0 || !source || !destination)
        return;
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    const auto size = static_cast<std::size_t>(n);
    std::size_t i = 0;
    // Eight bytes at a time through memcpy (no alignment assumed); the tail byte by byte.
    for (; i + 8 <= size; i += 8) {
        std::uint64_t a;
        std::uint64_t b;
        std::memcpy(&a, src + i, 8);
        std::memcpy(&b, dst + i, 8);
        b ^= a;
        std::memcpy(dst + i, &b, 8);
    }
    for (; i < size; ++i)
        dst[i] ^= src[i];
}
