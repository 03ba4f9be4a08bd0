// The whole-market quotes of a service by stock code, in code order: a
// std::map that counts the erasures made in it. An iterator taken when the
// count was N stays valid while the count is N (insertions and assignments
// never move an entry), so a service kind may keep iterators into the map
// beside its own per-stock state and use them without a lookup.
#pragma once

#include "hostlink/SnapshotRecord.h"

#include <cstdint>
#include <map>
#include <utility>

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
    CSnapshotMap(const CSnapshotMap& other) : m_map(other.m_map) {}
    CSnapshotMap& operator=(const CSnapshotMap& other)
    {
        m_map = other.m_map;
        ++m_nErasures;
        return *this;
    }

    // Replaces every entry.
    CSnapshotMap& operator=(Map entries)
    {
        m_map = std::move(entries);
        ++m_nErasures;
        return *this;
    }

    // The count of erasures (and whole replacements) so far.
    std::uint64_t Erasures() const { return m_nErasures; }

    iterator begin() { return m_map.begin(); }
    iterator end() { return m_map.end(); }
    const_iterator begin() const { return m_map.begin(); }
    const_iterator end() const { return m_map.end(); }
    bool empty() const { return m_map.empty(); }
    size_type size() const { return m_map.size(); }

    mapped_type& operator[](key_type key) { return m_map[key]; }
    mapped_type& at(key_type key) { return m_map.at(key); }
    const mapped_type& at(key_type key) const { return m_map.at(key); }
    iterator find(key_type key) { return m_map.find(key); }
    const_iterator find(key_type key) const { return m_map.find(key); }
    size_type count(key_type key) const { return m_map.count(key); }
    bool contains(key_type key) const { return m_map.contains(key); }

    std::pair<iterator, bool> insert_or_assign(key_type key, const mapped_type& value)
    {
        return m_map.insert_or_assign(key, value);
    }
    template <class... Args> iterator emplace_hint(const_iterator hint, Args&&... args)
    {
        return m_map.emplace_hint(hint, std::forward<Args>(args)...);
    }

    iterator erase(iterator at)
    {
        ++m_nErasures;
        return m_map.erase(at);
    }
    size_type erase(key_type key)
    {
        ++m_nErasures;
        return m_map.erase(key);
    }
    void clear()
    {
        ++m_nErasures;
        m_map.clear();
    }

private:
    Map m_map;
    std::uint64_t m_nErasures = 0;
};
