/*
 * Fills the markers of an HTML template and, separately, turns plain text into entities;
 * ReplaceMarker escapes nothing itself.
 */
#include "foundation/net/CHtmlFile.h"

#include <cstring>

void CHtmlFile::SetSubject(const std::string& text)
{
    ReplaceMarker("^SUBJECT^", text);
}

void CHtmlFile::SetBody(const std::string& text)
{
    ReplaceMarker("^BODY^", text);
}

void CHtmlFile::ReplaceMarker(const char* marker, const std::string& text)
{
    auto pos = m_html.find(marker);
    if (pos == std::string::npos)
        return;
    const std::string replacement = text.empty()     ? std::string("&nbsp")
                                    : text == "none" ? std::string()
                                                     : text;
    // Only the first marker goes: "a^BODY^b" with "x" gives "axb", and a second marker of the same
    // name stays.
    m_html.replace(pos, std::strlen(marker), replacement);
}

std::string HtmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // One pass over the source, so the & of an entity just written is not escaped again: "<&"
    // gives "&lt;&amp;".
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}
