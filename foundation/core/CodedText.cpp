/*
 * Gives a text's bytes in the requested code page, converting only when the page differs and a
 * byte lies outside ASCII.
 */
#include "foundation/core/CodedText.h"

#include "foundation/core/StringUtil.h"

#include <algorithm>

std::string InCodePage(const CodedText& text, CodePage page)
{
    // ASCII reads the same in both pages.
    const bool ascii = std::all_of(text.bytes.begin(), text.bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (text.page == page || ascii)
        return text.bytes;
    // With two pages, the target alone fixes the direction.
    return page == CodePage::Big5 ? GbkToBig5(text.bytes) : Big5InGbk(text.bytes);
}
