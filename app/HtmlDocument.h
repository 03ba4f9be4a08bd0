// The parts of a web page that the browser windows read: the body's id, its
// first direct child element named "data" (any case) with its version, width
// and height, whether the body holds anything, the title, the images and the
// declared character set. Parsed by libxml2's HTML parser, which never touches
// the network or files, from the page's bounded markup (app/PageMarkup.h).
// Plain logic, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class CPageMarkup;

class CHtmlDocument
{
public:
    struct DataElement
    {
        bool present = false;
        int version = 0;
        int width = 0;
        int height = 0;
    };

    // Parses a page's markup. An empty text gives a document without body.
    static CHtmlDocument Parse(const CPageMarkup& page);
    // Parses UTF-8 text as its markup reads it (CPageMarkup::Build).
    static CHtmlDocument Parse(std::string_view utf8);
    // The character set a page's raw bytes declare in a <meta> element
    // ("charset" or an http-equiv content type), lower case; empty when none.
    static std::string DeclaredCharset(std::string_view bytes);
    // The charset of a content type ("text/html; charset=GBK" gives "gbk"); empty when none.
    static std::string CharsetOfContentType(const std::string& contentType);

    bool HasBody() const { return m_hasBody; }
    const std::string& BodyId() const { return m_bodyId; }
    // The body's inner HTML is empty (no child node at all).
    bool BodyEmpty() const { return m_bodyEmpty; }
    const DataElement& Data() const { return m_data; }
    const std::string& Title() const { return m_title; }
    // The src of every <img> that has one, in document order, as written.
    const std::vector<std::string>& ImageSources() const { return m_images; }

private:
    bool m_hasBody = false;
    std::string m_bodyId;
    bool m_bodyEmpty = true;
    DataElement m_data;
    std::string m_title;
    std::vector<std::string> m_images;
};

// The leading integer of an attribute's text ("300px" is 300); 0 when none.
int HtmlAttributeInt(std::string_view text);
