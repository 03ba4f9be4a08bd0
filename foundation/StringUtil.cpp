/*
 * Formats, splits and replaces text held in std::string; the calls share no state.
 */
#include "foundation/StringUtil.h"

#include <cstdarg>
#include <cstdio>

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

// Returns the number of separators found, not of pieces: "a,b,c" split at "," appends three pieces
// and returns 2. Pieces are added after what `out` already holds, and empty text adds none.
int SplitString(const std::string& text, std::vector<std::string>* out, const std::string& separator)
{
    if (text.empty() || separator.empty()) {
        if (!text.empty())
            out->push_back(text);
        return 0;
    }
    int count = 0;
    std::size_t start = 0;
    for (auto pos = text.find(separator); pos != std::string::npos; pos = text.find(separator, start)) {
        out->push_back(text.substr(start, pos - start));
        start = pos + separator.size();
        ++count;
    }
    out->push_back(text.substr(start));
    return count;
}

void ReplaceAll(std::string& text, const std::string& find, const std::string& replacement)
{
    if (find.empty())
        return;
    // The search resumes behind the inserted text, so replacing "a" with "aa" ends instead of
    // matching its own output.
    for (auto pos = text.find(find); pos != std::string::npos;
         pos = text.find(find, pos + replacement.size()))
        text.replace(pos, find.size(), replacement);
}
