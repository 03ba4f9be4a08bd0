// A small INI reader and writer in the form of the program's profile files:
// "[section]" lines and "key=value" lines, names matched without regard to
// case, values as they stand (no escaping), text kept as bytes.
#pragma once

#include "settings/SettingsFile.h"

#include <string>
#include <string_view>
#include <vector>

class CIniFile
{
public:
    // Replaces the contents with the parsed text. Lines before the first
    // section belong to a section with an empty name; lines that are neither
    // a section nor hold "=" are kept for writing but carry no value.
    void Parse(std::string_view text);
    // Reads and parses the file; false (contents emptied) when it cannot be read.
    bool Load(const std::string& path);
    // The file's text again: untouched lines as they were, changed values in place.
    std::string Text() const;
    // Writes Text() atomically, as a setting of its folder (WriteSettingsFile):
    // false when the file was not written.
    SettingsWrite Save(const std::string& path, std::string* error = nullptr) const;

    // The value of the first matching key of the first matching section, with
    // blanks around it removed and one pair of enclosing quotes taken off; the
    // default when there is none. At most maxBytes - 1 bytes are returned when
    // maxBytes is given, as a profile read into a buffer of that size.
    std::string GetString(std::string_view section, std::string_view key, std::string_view defaultValue,
                          std::size_t maxBytes = 0) const;
    // Sets the value (the section and key are added at the end when missing).
    // A value or name holding a line break is refused: it would change the
    // file's structure.
    bool SetString(std::string_view section, std::string_view key, std::string_view value);

private:
    struct Line
    {
        std::string raw;
        std::size_t section = 0; // the section this line belongs to, in m_sections
        std::string key;         // empty unless the line is "key=value"
        std::string value;
        bool isSection = false;
    };
    // Adds a section's name; its index.
    std::size_t AddSection(std::string_view name);
    // Each section's name once (the first one, "", holds the lines before any
    // section), so that a line costs the same however long its section's name.
    std::vector<std::string> m_sections{std::string()};
    std::vector<Line> m_lines;
};
