// A page as the browser view reads it: a peer's markup read by a tokenizer of
// our own into a tree whose nodes, attributes and depth are bounded where it
// is built, and written out again with every element closed; its images,
// tables (app/PageTables.h), lengths (app/PageLengths.h) and style text
// (app/PageStyle.h) bounded too, and no address of a file or of data left for
// Qt to load. It is the only text of a page that libxml2 (app/HtmlDocument.cpp)
// and Qt's rich text (app/pageview/CPageRenderer.cpp) ever read. Plain logic, any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What a page is read to. Within them a page of 2 MiB of most shapes costs
// Qt's rich text a few MB and well under a second (bench/bench_pages.cpp);
// what Qt takes over the rest the page's child is held to by the kernel and
// a budget (app/CIe.h).
struct PageBounds
{
    // The markup written out, the closing tags it ends with included.
    static constexpr std::size_t kBytes = std::size_t{128} << 10;
    // Elements and runs of text.
    static constexpr std::size_t kNodes = 4096;
    // Attributes of all elements, with or without a value.
    static constexpr std::size_t kAttributes = 4096;
    // Attributes of one element: the ones after them are left out.
    static constexpr std::size_t kElementAttributes = 32;
    // Open elements: an element that would be deeper is left out, its
    // content kept where it stands (Qt's rich text takes a time that grows
    // with the square of the depth).
    static constexpr std::size_t kDepth = 32;
    // Images: the ones after them are left out.
    static constexpr std::size_t kImages = 128;
    // The text of the style sheets (Qt matches each rule against each element).
    static constexpr std::size_t kStyleBytes = std::size_t{16} << 10;
    // Characters of text without a place to break the line: a longer run
    // gets a zero-width space after each kRunChars of them (Qt lays a word
    // out in a time that grows with the square of its length).
    static constexpr std::size_t kRunChars = 1024;
};

class CPageMarkup
{
public:
    // Where a page's relative names lead: nowhere (a page given as text
    // without an http(s) address), or to the page's http(s) address.
    enum class Base
    {
        None,
        Http,
    };

    // Reads `text` (UTF-8, or bytes of any charset that keeps ASCII as it is)
    // as far as the bounds allow; what passes them is dropped, unread, and
    // said in Cut(). Comments, declarations, processing instructions and
    // scripts are left out; a tag the text leaves unfinished at its end is
    // dropped, as a browser does. What Qt would load of the page itself (the
    // "src" of an image, a "background", a <link>'s "href") is kept only when
    // it is an http(s) address or, with an http(s) `base`, a relative one;
    // style text holds no address at all (app/PageStyle.h).
    static CPageMarkup Build(std::string_view text, Base base = Base::None);

    // Every element closed by its end tag, or written "<name/>" where it
    // holds nothing (br, img, a void element, a tag the page closed so);
    // names in lower case, values in double quotes, "<" in text as "&lt;",
    // an "&" that begins no entity as "&amp;". Entities stay as the page
    // wrote them ("&nbsp" gets its ";"). Built again, the markup gives itself.
    const std::string& Html() const { return m_html; }
    // What was left out, for the page's one log line; empty when nothing.
    const std::string& Cut() const { return m_cut; }
    // What the page's style sheets are charged of Qt's work, in checks
    // (app/PageStyle.h), for the benchmark that holds the charge against Qt.
    std::size_t StyleWork() const { return m_styleWork; }

    // An image written: its address (as Qt reads it, before it is resolved)
    // and its sides as written, in pixels (negative: not given).
    struct Picture
    {
        std::string address;
        double width = -1;
        double height = -1;
    };
    // The images written that name an address, in the page's order.
    const std::vector<Picture>& Pictures() const { return m_pictures; }

private:
    CPageMarkup(std::string html, std::string cut, std::size_t styleWork, std::vector<Picture> pictures)
        : m_html(std::move(html)), m_cut(std::move(cut)), m_styleWork(styleWork),
          m_pictures(std::move(pictures))
    {}

    std::string m_html;
    std::string m_cut;
    std::size_t m_styleWork = 0;
    std::vector<Picture> m_pictures;
};
