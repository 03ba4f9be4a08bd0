// The address of a data node: a list of 16-bit components. The first component
// is the service id, the second the node family. On the wire a path is a uint16
// count followed by that many uint16 components (see the session's packets).
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

class NodePath
{
public:
    NodePath() = default;
    NodePath(std::initializer_list<std::uint16_t> ids) : m_ids(ids) {}
    explicit NodePath(std::span<const std::uint16_t> ids) : m_ids(ids.begin(), ids.end()) {}

    std::size_t size() const { return m_ids.size(); }
    bool empty() const { return m_ids.empty(); }
    std::uint16_t operator[](std::size_t i) const { return m_ids[i]; }
    std::span<const std::uint16_t> ids() const { return m_ids; }
    void push_back(std::uint16_t id) { m_ids.push_back(id); }
    void pop_back() { m_ids.pop_back(); }

    // The first n components (all of them when n >= size()).
    NodePath Prefix(std::size_t n) const
    {
        return NodePath(std::span<const std::uint16_t>(m_ids).first(n < m_ids.size() ? n : m_ids.size()));
    }
    // This path with one more component.
    NodePath Child(std::uint16_t id) const
    {
        NodePath child(*this);
        child.push_back(id);
        return child;
    }

    // "count-c1-c2-..." in decimal, the form used in log lines.
    std::string ToString() const
    {
        std::string text = std::to_string(m_ids.size());
        for (auto id : m_ids)
            text += '-' + std::to_string(id);
        return text;
    }

    friend bool operator==(const NodePath&, const NodePath&) = default;
    friend auto operator<=>(const NodePath&, const NodePath&) = default;

private:
    std::vector<std::uint16_t> m_ids;
};
