// A map from stock code to a per-stock value that a delivery of thousands of
// records looks up once a record: the values live in a std::unordered_map
// (their addresses stay while they are in it), and beside it an index of
// open addressing keeps the codes in one dense array, so a look-up reads
// that array and not the map's scattered nodes. Every change of the map goes
// through this class, which keeps the index with it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

template <class Value> class CCodeTable
{
public:
    using Map = std::unordered_map<std::int32_t, Value>;

    // The code's value, or null.
    Value* Find(std::int32_t code)
    {
        if (m_slots.empty())
            return nullptr;
        for (std::size_t at = SlotOf(code);; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (!slot.value)
                return nullptr;
            if (slot.code == code)
                return slot.value;
        }
    }
    // The code's value, made (value-initialized) when there was none; true when made.
    std::pair<Value*, bool> TryEmplace(std::int32_t code)
    {
        if (Value* found = Find(code))
            return {found, false};
        Value& made = m_map.try_emplace(code).first->second;
        Index(code, &made);
        return {&made, true};
    }
    // The code's value, made when there was none.
    Value& operator[](std::int32_t code) { return *TryEmplace(code).first; }
    void Reserve(std::size_t count)
    {
        m_map.reserve(count);
        if (SlotsFor(count) > m_slots.size())
            Rebuild(count);
    }
    // Drops every value the predicate (of the code and the value) chooses.
    template <class Pred> void EraseIf(Pred pred)
    {
        const std::size_t before = m_map.size();
        std::erase_if(m_map, [&](auto& item) { return pred(item.first, item.second); });
        if (m_map.size() != before)
            Rebuild(m_map.size());
    }

    std::size_t Size() const { return m_map.size(); }
    auto begin() { return m_map.begin(); }
    auto end() { return m_map.end(); }
    auto begin() const { return m_map.begin(); }
    auto end() const { return m_map.end(); }

private:
    // At most half the slots are taken: a look-up reads a slot or two.
    static std::size_t SlotsFor(std::size_t count)
    {
        return std::bit_ceil(std::max<std::size_t>(16, 2 * count));
    }

    // A code and its value (none while the value is null), side by side: a
    // look-up reads one cache line.
    struct Slot
    {
        std::int32_t code = 0;
        Value* value = nullptr;
    };

    std::size_t SlotOf(std::int32_t code) const
    {
        // Fibonacci hashing: the top bits of the product spread near codes apart.
        const auto product = static_cast<std::uint32_t>(code) * 0x9E3779B1u;
        return static_cast<std::size_t>(product >> m_shift) & m_mask;
    }

    void Index(std::int32_t code, Value* value)
    {
        if (SlotsFor(m_map.size()) > m_slots.size()) {
            Rebuild(m_map.size()); // indexes every value of the map, this one too
            return;
        }
        Put(code, value);
    }

    void Put(std::int32_t code, Value* value)
    {
        std::size_t at = SlotOf(code);
        while (m_slots[at].value)
            at = (at + 1) & m_mask;
        m_slots[at] = Slot{code, value};
    }

    void Rebuild(std::size_t count)
    {
        const std::size_t slotCount = SlotsFor(std::max(count, m_map.size()));
        m_slots.assign(slotCount, Slot{});
        m_mask = slotCount - 1;
        m_shift = 32 - static_cast<unsigned>(std::countr_zero(slotCount));
        for (auto& [code, value] : m_map)
            Put(code, &value);
    }

    Map m_map;
    std::vector<Slot> m_slots; // the index
    std::size_t m_mask = 0;
    unsigned m_shift = 32;
};
