#include "app/HtmlDocument.h"

#include "foundation/codec/MarkupReader.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <memory>

namespace {

struct DocFree
{
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// Implied html and body elements are added, as a browser does.
constexpr int kParseOptions =
    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET | HTML_PARSE_IGNORE_ENC;

// A page is read up to 4 MiB and kMarkupNodes tags and attributes, the bound
// of a peer's markup (foundation/codec/MarkupReader.h): libxml2 builds a node
// for each tag and each run of text between tags, and one for each attribute.
// A page past it is cut before the tag that would pass it (logged), and
// libxml2 closes what it leaves open, as it does for any page.
constexpr std::size_t kMaxPageBytes = std::size_t{4} << 20;

// `log`: the page's one line of its cut, written when its text is parsed
// (not when its declared character set is looked for in its raw bytes).
std::string_view BoundedPage(std::string_view text, bool log)
{
    std::size_t end = std::min(text.size(), kMaxPageBytes);
    const char* why = "it would pass the bound of bytes";
    std::size_t nodes = 0;
    for (std::size_t i = 0; i < end; ++i) {
        if ((text[i] == '<' || text[i] == '=') && ++nodes > kMarkupNodes) {
            end = i;
            why = "it would pass the bound of nodes";
            break;
        }
    }
    if (end == text.size())
        return text;
    if (const std::size_t tag = text.rfind('<', end); tag != std::string_view::npos)
        end = tag;
    if (log)
        LOG_LINE(
            "page of %zu bytes: the %zu bytes from %zu on are dropped, unread: %s (%zu bytes, %zu nodes)",
            text.size(), text.size() - end, end, why, kMaxPageBytes, kMarkupNodes);
    return text.substr(0, end);
}

DocPtr ParseHtml(std::string_view whole, const char* encoding, bool log)
{
    const std::string_view text = BoundedPage(whole, log);
    if (text.empty())
        return nullptr;
    return DocPtr(
        htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, encoding, kParseOptions));
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool NameIs(const xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && node->name != nullptr &&
           Lower(reinterpret_cast<const char*>(node->name)) == name;
}

std::string Attribute(const xmlNode* node, const char* name)
{
    for (const xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next) {
        if (attr->name == nullptr || Lower(reinterpret_cast<const char*>(attr->name)) != name)
            continue;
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
    const xmlNode* top = node != nullptr ? node->parent : nullptr;
    while (node != nullptr) {
        if (node->type == XML_ELEMENT_NODE && !visit(node))
            return;
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
            continue;
        }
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
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<long long>(value * 10 + (text[i] - '0'), INT_MAX);
    return static_cast<int>(negative ? -value : value);
}

CHtmlDocument CHtmlDocument::Parse(std::string_view utf8)
{
    CHtmlDocument result;
    DocPtr doc = ParseHtml(utf8, "UTF-8", true);
    if (!doc)
        return result;
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (const xmlNode* title = FindFirst(root, "title"))
        result.m_title = Content(title);
    Walk(root, [&](const xmlNode* node) {
        if (NameIs(node, "img"))
            result.m_images.push_back(Attribute(node, "src"));
        return true;
    });
    const xmlNode* body = FindFirst(root, "body");
    if (body == nullptr)
        return result;
    result.m_hasBody = true;
    result.m_bodyId = Attribute(body, "id");
    result.m_bodyEmpty = body->children == nullptr;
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
    std::string value = lower.substr(at + 8);
    value.erase(0, value.find_first_not_of(" \"'"));
    return value.substr(0, value.find_first_of(" ;\"'"));
}

std::string CHtmlDocument::DeclaredCharset(std::string_view bytes)
{
    // Read as Latin-1 so that every byte is a character and the markup parses.
    DocPtr doc = ParseHtml(bytes, "ISO-8859-1", false);
    if (!doc)
        return {};
    std::string charset;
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
