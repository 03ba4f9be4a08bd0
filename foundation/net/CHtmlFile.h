// An HTML template with a "^SUBJECT^" and a "^BODY^" marker that the notice
// and message windows fill before showing it.
#pragma once

#include <string>

class CHtmlFile
{
public:
    virtual ~CHtmlFile() = default;

    void SetHtml(std::string html) { m_html = std::move(html); }
    const std::string& GetHtml() const { return m_html; }

    // Replace the first marker with the text: "" becomes "&nbsp", "none"
    // removes the marker, anything else goes in as it stands (it may carry
    // markup; plain text from outside goes through HtmlEscape first). A
    // template without the marker is left alone.
    void SetSubject(const std::string& text);
    void SetBody(const std::string& text);

private:
    void ReplaceMarker(const char* marker, const std::string& text);

    std::string m_html;
};

// The text with &, <, >, " and ' written as entities, for plain text that is
// to appear as text in a page.
std::string HtmlEscape(const std::string& text);
