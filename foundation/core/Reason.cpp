/*
 * Puts values into text templates and turns a Reason into words for the user or into a log line.
 * One scanner, Fill, serves the wording functions and is handed a writer that converts each value
 * into the page of the text. WordReason and ReasonForLog call themselves for the details, so a
 * detail may hold details of its own.
 */
#include "foundation/core/Reason.h"

namespace {

// `text` (in `page`) with each placeholder filled by the next value, which
// `write` appends in `page`. The placeholders are "%s", and "%d" and "%x"
// too with `numbers`; "%%" is one "%".
template <class Values, class Write>
std::string Fill(std::string_view text, const Values& values, const Write& write, bool numbers = false)
{
    std::string out;
    out.reserve(text.size() + 32);
    auto next = values.begin();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" at the end of the text, or before a letter that is no placeholder, is copied as it
        // stands.
        if (text[i] == '%' && i + 1 < text.size()) {
            const char kind = text[i + 1];
            if (kind == 's' || (numbers && (kind == 'd' || kind == 'x'))) {
                if (next != values.end())
                    write(out, *next++);
                ++i;
                continue;
            }
            // Taking both characters makes "%%s" come out as "%s" without using up a value.
            if (kind == '%') {
                out.push_back('%');
                ++i;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

void AppendInPage(std::string& out, const CodedText& value, CodePage page)
{
    out.append(InCodePage(value, page));
}

} // namespace

std::string FillText(std::string_view text, CodePage page, std::initializer_list<CodedText> values)
{
    return Fill(text, values,
                [page](std::string& out, const CodedText& value) { AppendInPage(out, value, page); });
}

std::string FillPlaceholders(std::string_view text, CodePage page, std::initializer_list<CodedText> values)
{
    return Fill(
        text, values, [page](std::string& out, const CodedText& value) { AppendInPage(out, value, page); },
        true);
}

std::string WordReason(const Reason& reason, const ReasonTexts& texts, CodePage page)
{
    if (reason.empty() || !texts)
        return {};
    std::string out =
        Fill(texts(reason.key), reason.values,
             [page](std::string& to, const std::string& value) { AppendInPage(to, GbkText(value), page); });
    // A detail's words are already in `page` and are labelled so; labelled GBK, they would be
    // converted a second time.
    for (const Reason& detail : reason.details)
        if (!detail.empty())
            out += FillText(texts("Detail"), page, {CodedText(WordReason(detail, texts, page), page)});
    return out;
}

std::string ReasonForLog(const Reason& reason)
{
    std::string out = reason.key;
    if (!reason.values.empty()) {
        out += '(';
        for (std::size_t i = 0; i < reason.values.size(); ++i)
            out += (i ? ", " : "") + reason.values[i];
        out += ')';
    }
    // Key "A" with values "1" and "2" and a detail "B" gives "A(1, 2) [B]".
    for (const Reason& detail : reason.details)
        out += " [" + ReasonForLog(detail) + "]";
    return out;
}
