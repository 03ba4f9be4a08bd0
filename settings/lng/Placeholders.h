// The printf conversions of a language text, for the table generator (which
// refuses a text whose tables disagree) and the coverage test (which compares
// the tables with the sources): one reading for both.
#pragma once

#include <string>
#include <string_view>

// The conversions of `text` in order, each as "%" and its letter ("%s%d");
// flags, width, precision and length ("-+ #0123456789.lhz") are skipped and
// "%%" is no conversion.
inline std::string Placeholders(std::string_view text)
{
    std::string found;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        std::size_t j = i + 1;
        while (j < text.size() &&
               std::string_view("-+ #0123456789.lhz").find(text[j]) != std::string_view::npos)
            ++j;
        if (j < text.size() && text[j] != '%') {
            found += '%';
            found += text[j];
        }
        i = j;
    }
    return found;
}
