// The address of a data node: a list of 16-bit components. The first component
// is the service id, the second the node family. On the wire a path is a uint16
// count followed by that many uint16 components (see the session's packets).
#pragma once

#include <charconv>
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

    // ToString's text in place of what `out` held, without a new buffer once
    // `out` has grown.
    void AssignTextTo(std::string& out) const
    {
        char number[8];
        auto put = [&](std::size_t value) {
            auto end = std::to_chars(number, number + sizeof number, value).ptr;
            out.append(number, static_cast<std::size_t>(end - number));
        };
        out.clear();
        put(m_ids.size());
        for (auto id : m_ids) {
            out += '-';
            put(id);
        }
    }

    friend bool operator==(const NodePath&, const NodePath&) = default;
    friend auto operator<=>(const NodePath&, const NodePath&) = default;

private:
    std::vector<std::uint16_t> m_ids;
};

// For hashed sets and maps of paths (FNV-1a over the components).
struct NodePathHash
{
    std::size_t operator()(const NodePath& path) const noexcept
    {
        std::uint64_t hash = 14695981039346656037ull;
        for (auto id : path.ids()) {
            hash = (hash ^ id) * 1099511628211ull;
        }
        return static_cast<std::size_t>(hash ^ path.size());
    }
};
