/*
 * Extracts a few facts from a page by building a libxml2 tree and walking it. Parse fills a
 * CHtmlDocument with title, images and body details, while DeclaredCharset parses raw bytes on its
 * own to find the character set they name. The tree lives only within each call, because results
 * are copied into strings and integers before it is freed.
 */
#include "app/HtmlDocument.h"

#include "app/PageMarkup.h"
#include "foundation/core/AsciiText.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <memory>

namespace {

using AsciiText::Lower;

// Frees the whole tree at the end of the scope. The nodes that Walk and FindFirst hand out belong
// to it and must not be kept longer.
struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Implied html and body elements are added, as a browser does.
constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;

// libxml2 reads only a page's bounded markup (app/PageMarkup.h): its tags
// and attributes are bounded, each element's attributes few (libxml2 checks
// an element's attributes against each other in quadratic time), every
// element closed.
DocPtr ParseHtml(const CPageMarkup& page, const char* encoding)
{
    const std::string& text = page.Html();
    // Gives no document for empty text, so callers test the pointer before asking for the root.
    if (text.empty())
        return nullptr;
    return DocPtr(
        htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, encoding, kParseOptions));
}

// `name` must be lower case, since only the node's side is lowered. Text and comment nodes never
// match.
bool NameIs(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           Lower(reinterpret_cast<const char*>(node->name)) == name;
}

// A missing attribute and one with an empty value both give an empty string.
std::string Attribute(const xmlNode* node, const char* name)
{
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr || Lower(reinterpret_cast<const char*>(attr->name)) != name)
            continue;
        // The 1 asks for entity references to be replaced by their text. The buffer is allocated
        // by libxml2 for the caller, hence the copy and the xmlFree.
        xmlChar* value = xmlNodeListGetString(node->doc, attr->children, 1);
        std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
        xmlFree(value);
        return text;
    }
    return {};
}

std::string Content(const xmlNode* node)
{
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Visits the elements from `node` on (its siblings and everything below them)
// in document order until `visit` returns false; iterative, so deep nesting
// cannot exhaust the stack.
template <class Visit> void Walk(const xmlNode* node, Visit&& visit)
{
    // Climbing back to this parent ends the walk, so nothing outside the starting node's sibling
    // list and its descendants is visited.
    const xmlNode* top = node != nullptr ? node->parent : nullptr;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && !visit(node))
            return;
        // Only elements are entered; the children of an entity reference belong to its
        // declaration, and following them would leave this tree.
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
        // Climbs until a node has a next sibling. For an element a holding only b and followed by
        // c, the walk goes a, b, back up to a, then c.
        while (node != nullptr && node->next == nullptr) {
            node = node->parent;
            if (node == top)
                return;
        }
        if (node != nullptr)
            node = node->next;
    }
}

const xmlNode* FindFirst(const xmlNode* root, const char* name)
{
    const xmlNode* found = nullptr;
    Walk(root, [&](const xmlNode* node) {
        if (NameIs(node, name))
            found = node;
        // False stops the walk at the first match. A null root visits nothing and gives null.
        return found == nullptr;
    });
    return found;
}

} // namespace

int HtmlAttributeInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    // Clamping at each digit keeps the sum far inside long long however many digits follow. A
    // number too large for int ends as INT_MAX, or as -INT_MAX after a minus sign.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

CHtmlDocument CHtmlDocument::Parse(std::string_view utf8)
{
    return Parse(CPageMarkup::Build(utf8));
}

CHtmlDocument CHtmlDocument::Parse(const CPageMarkup& page)
{
    CHtmlDocument result;
    DocPtr doc = ParseHtml(page, "UTF-8");
    if (!doc)
        return result;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (const xmlNode* title = FindFirst(root, "title"))
        result.m_title = Content(title);
    Walk(root, [&](const xmlNode* node) {
        if (NameIs(node, "img") && !Attribute(node, "src").empty())
            result.m_images.push_back(Attribute(node, "src"));
        return true;
    });
    const xmlNode* body = FindFirst(root, "body");
    // The title and images found above are kept even when there is no body.
    if (body == nullptr)
        return result;
    result.m_hasBody = true;
    result.m_bodyId = Attribute(body, "id");
    // Text and comment nodes count as content here, not only elements.
    result.m_bodyEmpty = body->children == nullptr;
    // Looks at direct children instead of using Walk, so a data element inside a div does not
    // count; the break keeps the first one.
    for (const xmlNode* child = body->children; child != nullptr; child = child->next) {
        if (!NameIs(child, "data"))
            continue;
        result.m_data.present = true;
        result.m_data.version = HtmlAttributeInt(Attribute(child, "version"));
        result.m_data.width = HtmlAttributeInt(Attribute(child, "width"));
        result.m_data.height = HtmlAttributeInt(Attribute(child, "height"));
        break;
    }
    return result;
}

std::string CHtmlDocument::CharsetOfContentType(const std::string& contentType)
{
    std::string lower = Lower(contentType);
    auto at = lower.find("charset=");
    if (at == std::string::npos)
        return {};
    // 8 is the length of "charset=". For charset="GBK" the erase drops the opening quote and the
    // final cut stops at the closing one, leaving gbk. If only blanks follow, everything is erased
    // and the result is empty.
    std::string value = lower.substr(at + 8);
    value.erase(0, value.find_first_not_of(" \"'"));
    return value.substr(0, value.find_first_of(" ;\"'"));
}

std::string CHtmlDocument::DeclaredCharset(std::string_view bytes)
{
    // Read as Latin-1 so that every byte is a character and the markup parses.
    DocPtr doc = ParseHtml(CPageMarkup::Build(bytes), "ISO-8859-1");
    if (!doc)
        return {};
    std::string charset;
    // Within one element the charset attribute wins over the content type. A meta that declares
    // neither lets the walk go on, and the first that names a set ends it.
    Walk(xmlDocGetRootElement(doc.get()), [&](const xmlNode* node) {
        if (!NameIs(node, "meta"))
            return true;
        charset = Lower(Attribute(node, "charset"));
        if (charset.empty() && Lower(Attribute(node, "http-equiv")) == "content-type")
            charset = CharsetOfContentType(Attribute(node, "content"));
        return charset.empty();
    });
    return charset;
}
