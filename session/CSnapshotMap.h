// The whole-market quotes of a service by stock code, in code order: a
// std::map that counts the erasures made in it. An iterator taken when the
// count was N stays valid while the count is N (insertions and assignments
// never move an entry), so a service kind may keep iterators into the map
// beside its own per-stock state and use them without a lookup.
//
// Beside the map it can know its entries' order as a list of iterators: from
// an empty map (new or cleared) through entries added above every other, as
// a basic snapshot fills it, and rebuilt on request by one walk. Any other
// insertion, erasure or replacement forgets the list. A whole-market frame
// then goes from entry to entry without stepping through the tree.
#pragma once

#include "hostlink/wire/SnapshotRecord.h"

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

class CSnapshotMap
{
public:
    using Map = std::map<std::int32_t, MktSnapshotEntry>;
    using key_type = Map::key_type;
    using mapped_type = Map::mapped_type;
    using value_type = Map::value_type;
    using size_type = Map::size_type;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    CSnapshotMap() = default;
    CSnapshotMap(const CSnapshotMap& other) : m_map(other.m_map), m_bOrderKnown(m_map.empty()) {}
    CSnapshotMap& operator=(const CSnapshotMap& other)
    {
        if (this == &other)
            return *this;
        m_map = other.m_map;
        ++m_nErasures;
        ForgetOrder();
        return *this;
    }

    // Replaces every entry.
    CSnapshotMap& operator=(Map entries)
    {
        m_map = std::move(entries);
        ++m_nErasures;
        ForgetOrder();
        return *this;
    }

    // The count of erasures (and whole replacements) so far.
    std::uint64_t Erasures() const { return m_nErasures; }

    // Every entry in code order while the map knows it, otherwise null. The
    // list holds until the next insertion other than above every entry, erasure
    // or replacement.
    const std::vector<iterator>* KnownOrder() const { return m_bOrderKnown ? &m_order : nullptr; }
    // Every entry in code order, walked through once when it is not known.
    std::span<const iterator> InOrder()
    {
        if (!m_bOrderKnown) {
            m_order.clear();
            m_order.reserve(m_map.size());
            for (auto entry = m_map.begin(); entry != m_map.end(); ++entry)
                m_order.push_back(entry);
            m_bOrderKnown = true;
        }
        return m_order;
    }

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    bool empty() const { return m_map.empty(); }
    size_type size() const { return m_map.size(); }

    mapped_type& operator[](key_type key)
    {
        const auto [entry, inserted] = m_map.try_emplace(key);
        if (inserted)
            Added(entry);
        return entry->second;
    }
    mapped_type& at(key_type key) { return m_map.at(key); }
    const mapped_type& at(key_type key) const { return m_map.at(key); }
    iterator find(key_type key) { return m_map.find(key); }
    // The first entry above `key`.
    iterator upper_bound(key_type key) { return m_map.upper_bound(key); }
    const_iterator find(key_type key) const { return m_map.find(key); }
    size_type count(key_type key) const { return m_map.count(key); }
    bool contains(key_type key) const { return m_map.contains(key); }

    std::pair<iterator, bool> insert_or_assign(key_type key, const mapped_type& value)
    {
        auto result = m_map.insert_or_assign(key, value);
        if (result.second)
            Added(result.first);
        return result;
    }
    template <class... Args> iterator emplace_hint(const_iterator hint, Args&&... args)
    {
        const size_type before = m_map.size();
        const iterator entry = m_map.emplace_hint(hint, std::forward<Args>(args)...);
        if (m_map.size() != before)
            Added(entry);
        return entry;
    }

    iterator erase(iterator at)
    {
        ++m_nErasures;
        ForgetOrder();
        return m_map.erase(at);
    }
    size_type erase(key_type key)
    {
        ++m_nErasures;
        const size_type erased = m_map.erase(key);
        if (erased != 0)
            ForgetOrder();
        return erased;
    }
    void clear()
    {
        ++m_nErasures;
        m_map.clear();
        m_order.clear(); // keeps its memory for the next fill
        m_bOrderKnown = true;
    }

private:
    // A new entry: the known order grows when it lies above every other entry
    // (the list holds them all, so its last is the highest) and is forgotten otherwise.
    void Added(iterator entry)
    {
        if (!m_bOrderKnown)
            return;
        if (m_order.empty() || m_order.back()->first < entry->first)
            m_order.push_back(entry);
        else
            ForgetOrder();
    }
    void ForgetOrder()
    {
        m_order.clear();
        m_bOrderKnown = false;
    }

    Map m_map;
    std::uint64_t m_nErasures = 0;
    std::vector<iterator> m_order;
    bool m_bOrderKnown = true;
};
