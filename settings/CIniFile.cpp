/*
 * Keeps a profile file as a list of lines, each holding its raw text, the key and value found in
 * it and the index of its section. Parse builds the list, GetString and SetString search it from
 * the top, and Text joins the raw texts again for Save. Only the raw text is written, so a change
 * to a value must also rebuild raw. Text ends each line with CR LF, whatever ending the parsed
 * text had.
 */
#include "settings/CIniFile.h"

#include "settings/CFuncs.h"
#include "settings/SettingsFile.h"

namespace {

std::string_view TrimBlanks(std::string_view text)
{
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos)
        return {};
    auto end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

bool SameName(std::string_view a, std::string_view b)
{
    return CFuncs::ToUpper(a) == CFuncs::ToUpper(b);
}

bool HasLineBreak(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

std::size_t CIniFile::AddSection(std::string_view name)
{
    // Names are only appended between two parses, so the indices already held by lines stay valid.
    m_sections.emplace_back(name);
    return m_sections.size() - 1;
}

void CIniFile::Parse(std::string_view text)
{
    // Lines refer to sections by index, so both lists are reset together; index 0 is the unnamed
    // section.
    m_lines.clear();
    m_sections.assign(1, std::string());
    std::size_t section = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        auto raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Without a further line feed the rest is the last line and the loop ends; a closing line
        // feed adds no empty line.
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.remove_suffix(1);
        Line line;
        line.raw = std::string(raw);
        auto trimmed = TrimBlanks(raw);
        // The size test comes first because front() and back() need a non-empty view. " [ Main ] "
        // gives the section "Main".
        if (trimmed.size() >= 2 && trimmed.front() == '[' && trimmed.back() == ']') {
            section = AddSection(TrimBlanks(trimmed.substr(1, trimmed.size() - 2)));
            line.isSection = true;
        } else if (auto eq = trimmed.find('='); eq != std::string_view::npos && trimmed.front() != ';') {
            // The first "=" splits the line, so "a = b=c" gives key "a" and value "b=c".
            line.key = std::string(TrimBlanks(trimmed.substr(0, eq)));
            line.value = std::string(TrimBlanks(trimmed.substr(eq + 1)));
        }
        line.section = section;
        m_lines.push_back(std::move(line));
    }
}

bool CIniFile::Load(const std::string& path)
{
    std::string bytes;
    if (!ReadSettingsFile(path, bytes, kProfileFileBytes)) {
        // A failed read still resets the contents, so values of an earlier file do not linger.
        Parse({});
        return false;
    }
    Parse(bytes);
    return true;
}

std::string CIniFile::Text() const
{
    std::string text;
    for (const auto& line : m_lines) {
        text += line.raw;
        text += "\r\n";
    }
    return text;
}

SettingsWrite CIniFile::Save(const std::string& path, std::string* error) const
{
    return WriteSettingsFile(path, Text(), error);
}

std::string CIniFile::GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                                std::size_t maxBytes) const
{
    std::string value(defaultValue);
    for (const auto& line : m_lines) {
        // Sections are compared by name, so when a section appears twice the search goes on into
        // the second one. Lines without a key never match, even for an empty key.
        if (line.isSection || line.key.empty() || !SameName(m_sections[line.section], section) ||
            !SameName(line.key, key))
            continue;
        value = line.value;
        // The length test keeps a single quote character from counting as both ends.
        if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') ||
                                  (value.front() == '\'' && value.back() == '\'')))
            value = value.substr(1, value.size() - 2);
        break;
    }
    // Zero means no limit and is tested first, as maxBytes - 1 would wrap. With maxBytes 5,
    // "abcdef" becomes "abcd"; the default is cut the same way.
    if (maxBytes > 0 && value.size() > maxBytes - 1)
        value.resize(maxBytes - 1);
    return value;
}

bool CIniFile::SetString(std::string_view section, std::string_view key, std::string_view value)
{
    // A key with "=" would be split at that sign when the file is parsed again, and a line without
    // a key is never found.
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || key.empty() ||
        key.find('=') != std::string_view::npos)
        return false;
    auto lastOfSection = m_lines.end();
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
        if (!SameName(m_sections[it->section], section))
            continue;
        // Ends up at the last line of the section, its header included, which is where a missing
        // key is inserted.
        lastOfSection = it;
        if (!it->isSection && !it->key.empty() && SameName(it->key, key)) {
            it->value = std::string(value);
            it->raw = it->key + "=" + it->value;
            return true;
        }
    }
    Line line;
    line.key = std::string(key);
    line.value = std::string(value);
    line.raw = line.key + "=" + line.value;
    // An unnamed section without lines gets its key at the very top, since below a header it would
    // belong to that header's section.
    if (lastOfSection == m_lines.end() && section.empty()) {
        m_lines.insert(m_lines.begin(), std::move(line));
    } else if (lastOfSection == m_lines.end()) {
        {
            Line header;
            header.section = AddSection(section);
            header.isSection = true;
            header.raw = "[" + std::string(section) + "]";
            line.section = header.section;
            m_lines.push_back(std::move(header));
        }
        m_lines.push_back(std::move(line));
    } else {
        // The index is copied before the insert, which may invalidate the iterator.
        line.section = lastOfSection->section;
        m_lines.insert(lastOfSection + 1, std::move(line));
    }
    return true;
}
