// The language table: texts by section and key, looked up without regard to
// the case of either. Filled once from one table's XML, then only read, so
// lookups may come from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

class CLngTable
{
public:
    // Adds the sections of a table's XML (root "L", one element per section,
    // "T" children with "ID" and "C"); a later key replaces an earlier one, a
    // later section of the same name replaces the earlier section as a whole.
    // A bare "&" in a text is kept. Returns false (table unchanged) when the
    // text does not parse.
    bool Load(std::string_view xml);
    void Clear() { m_sections.clear(); }
    bool Empty() const { return m_sections.empty(); }

    // The stored text as it stands; empty when the section or key is missing.
    std::string Raw(std::string_view section, std::string_view key) const;
    // The text with every four-character "\r\n" made a line break; the key
    // itself, as the caller wrote it, when the text is missing or empty.
    std::string Find(std::string_view section, std::string_view key) const;

    // Walks every (section, key, text) with upper-cased names.
    template <typename Visit> void ForEach(Visit visit) const
    {
        for (const auto& [section, keys] : m_sections)
            for (const auto& [key, text] : keys)
                visit(section, key, text);
    }

private:
    std::map<std::string, std::map<std::string, std::string>> m_sections;
};
