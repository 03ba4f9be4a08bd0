// Counts what the XML library holds while it reads: every block it takes goes
// through these functions, with its size in front of it. For the tests of the
// roads of XML texts to the markup reader (foundation/codec/MarkupReader.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>
#include <string_view>

struct PugiMemory
{
    static inline std::size_t live = 0;
    static inline std::size_t peak = 0;

    static void* Allocate(std::size_t size)
    {
        auto* block = static_cast<std::max_align_t*>(std::malloc(size + sizeof(std::max_align_t)));
        if (!block)
            return nullptr;
        *reinterpret_cast<std::size_t*>(block) = size;
        live += size;
        peak = std::max(peak, live);
        return block + 1;
    }
    static void Deallocate(void* pointer)
    {
        if (!pointer)
            return;
        auto* block = static_cast<std::max_align_t*>(pointer) - 1;
        live -= *reinterpret_cast<std::size_t*>(block);
        std::free(block);
    }
};

// Installs the counting functions for its lifetime, the peak starting at zero.
class CCountedPugiMemory
{
public:
    CCountedPugiMemory()
        : m_allocate(pugi::get_memory_allocation_function()),
          m_deallocate(pugi::get_memory_deallocation_function())
    {
        PugiMemory::live = PugiMemory::peak = 0;
        pugi::set_memory_management_functions(&PugiMemory::Allocate, &PugiMemory::Deallocate);
    }
    ~CCountedPugiMemory() { pugi::set_memory_management_functions(m_allocate, m_deallocate); }
    CCountedPugiMemory(const CCountedPugiMemory&) = delete;
    CCountedPugiMemory& operator=(const CCountedPugiMemory&) = delete;

private:
    pugi::allocation_function m_allocate;
    pugi::deallocation_function m_deallocate;
};

// `head`, then tiny elements "<a/>" up to `bytes` in all, then `tail`: the
// text that costs a whole parse the most for its length (about 64 bytes of
// the library's records for every 4 bytes of text).
inline std::string TinyElementFlood(std::string_view head, std::size_t bytes, std::string_view tail)
{
    std::string text(head);
    text.reserve(bytes + tail.size());
    while (text.size() + 4 + tail.size() <= bytes)
        text += "<a/>";
    text += tail;
    return text;
}

// What a road's parse may hold at most for such a text: the nodes of the
// reader's bound (65,536, at about 64 bytes each) and a copy of a text of a
// few kB that a peer's legitimate document is; the whole parse took over 16
// times the text's length.
inline constexpr std::size_t kFloodParseBytesAtMost = std::size_t{65536} * 80 + (std::size_t{1} << 20);
