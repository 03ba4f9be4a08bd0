// Counts what the XML library holds while it reads: every block it takes goes
// through these functions on its way to the pair set before them (the markup
// reader's, which charge a parse's budget), so the reader's bound holds while
// they count. For the tests of the roads of XML texts to the markup reader
// (foundation/codec/MarkupReader.h).
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

struct PugiMemory
{
    static inline std::size_t live = 0;
    static inline std::size_t peak = 0;
    static inline pugi::allocation_function next = nullptr;
    static inline pugi::deallocation_function nextFree = nullptr;
    static inline std::mutex mutex;
    // The blocks taken while the count was on; a block taken before it is
    // freed as it is, uncounted.
    static std::unordered_map<void*, std::size_t>& Blocks()
    {
        static std::unordered_map<void*, std::size_t> blocks;
        return blocks;
    }

    static void* Allocate(std::size_t size)
    {
        void* block = next(size);
        if (!block)
            return nullptr;
        const std::lock_guard lock(mutex);
        Blocks()[block] = size;
        live += size;
        peak = std::max(peak, live);
        return block;
    }
    static void Deallocate(void* block)
    {
        if (block) {
            const std::lock_guard lock(mutex);
            if (auto found = Blocks().find(block); found != Blocks().end()) {
                live -= found->second;
                Blocks().erase(found);
            }
        }
        nextFree(block);
    }
};

// Installs the counting functions for its lifetime, the peak starting at zero;
// a block taken while they count may be freed after (it goes back to the pair
// they pass it to).
class CCountedPugiMemory
{
public:
    CCountedPugiMemory()
    {
        PugiMemory::next = pugi::get_memory_allocation_function();
        PugiMemory::nextFree = pugi::get_memory_deallocation_function();
        {
            const std::lock_guard lock(PugiMemory::mutex);
            PugiMemory::Blocks().clear();
            PugiMemory::live = PugiMemory::peak = 0;
        }
        pugi::set_memory_management_functions(&PugiMemory::Allocate, &PugiMemory::Deallocate);
    }
    ~CCountedPugiMemory() { pugi::set_memory_management_functions(PugiMemory::next, PugiMemory::nextFree); }
    CCountedPugiMemory(const CCountedPugiMemory&) = delete;
    CCountedPugiMemory& operator=(const CCountedPugiMemory&) = delete;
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

// Texts on which a scan of the markup beside the XML library and the library
// itself may not agree where a construct ends: a quote inside a comment or an
// instruction of a document type's internal subset (a scan that passes quoted
// values over takes the rest of the text for the one construct, the library
// passes the comment or instruction over and reads on), its quote closed by the
// tail for the scan or left open; a quote in a comment and an instruction at
// the top level; and the document alone. `head` goes before a document,
// `tail` after it.
struct MarkupShape
{
    const char* name;
    std::string_view head, tail;
};
inline constexpr MarkupShape kMarkupShapes[] = {
    {"doctype comment quote closed", "<!DOCTYPE r [<!-- ' -->]>", "<!-- ' ] -->"},
    {"doctype comment quote open", "<!DOCTYPE r [<!-- ' -->]>", ""},
    {"doctype instruction quote closed", "<!DOCTYPE r [<?p ' ?>]>", "<?p ' ] ?>"},
    {"doctype instruction quote open", "<!DOCTYPE r [<?p ' ?>]>", ""},
    {"comment quote", "<!-- ' -->", ""},
    {"instruction quote", "<?p ' ?>", ""},
    {"document alone", "", ""},
};

// `shape`'s head, TinyElementFlood(head, bytes, tail), its tail.
inline std::string ShapedFlood(const MarkupShape& shape, std::string_view head, std::size_t bytes,
                               std::string_view tail)
{
    return std::string(shape.head) + TinyElementFlood(head, bytes, tail) + std::string(shape.tail);
}

// What the library may hold at most while it reads a text of `bytes` on a road
// of `nodes` nodes and attributes: a copy of the text, where it is converted
// to UTF-8 its conversion besides (two bytes for one), a record of at most 64
// bytes for each node, and room for the pages they are kept in (32 KiB each).
// A parse that reads on past the road's nodes takes 64 bytes for every 4
// bytes of tiny elements.
inline constexpr std::size_t LibraryBytesAtMost(std::size_t bytes, std::size_t nodes, bool converted = false)
{
    return (converted ? 3 : 1) * bytes + nodes * 66 + (std::size_t{96} << 10);
}

// What a road's parse may hold at most for such a text: the nodes of the
// reader's bound (65,536, at about 64 bytes each) and a copy of a text of a
// few kB that a peer's legitimate document is; the whole parse took over 16
// times the text's length.
inline constexpr std::size_t kFloodParseBytesAtMost = std::size_t{65536} * 80 + (std::size_t{1} << 20);
