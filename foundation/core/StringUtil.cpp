/*
 * Formats, splits and replaces in byte strings, and converts Chinese text between character sets
 * through ICU. Each conversion decodes into UTF-16, may map between traditional and simplified
 * characters, and encodes into the target. The converters live in one object per thread, whose
 * parts the public functions pass to its Convert; GbkToCharset keeps a target of its own beside
 * it. A failure inside Convert gives an empty string.
 */
#include "foundation/core/StringUtil.h"

#include "foundation/core/TaiwanForms.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <unicode/translit.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

namespace {

struct ConverterCloser
{
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU converters and transliterators are not shared between threads: each
// thread keeps its own, built on first use.
class CChineseConverter
{
public:
    CChineseConverter()
    {
        // ICU calls do nothing when `status` already holds a failure, so it is reset before each
        // one. A converter that cannot be opened stays null, and Convert then returns an empty
        // string.
        UErrorCode status = U_ZERO_ERROR;
        m_gbk.reset(ucnv_open("windows-936", &status));
        status = U_ZERO_ERROR;
        m_big5.reset(ucnv_open("windows-950", &status));
        status = U_ZERO_ERROR;
        m_toSimplified.reset(icu::Transliterator::createInstance("Hant-Hans", UTRANS_FORWARD, status));
        // Without its transliterator a conversion still runs, but its characters are not mapped.
        if (U_FAILURE(status))
            m_toSimplified.reset();
        status = U_ZERO_ERROR;
        m_toTraditional.reset(icu::Transliterator::createInstance("Hans-Hant", UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            m_toTraditional.reset();
    }

    std::string Convert(const std::string& text, UConverter* from, UConverter* to, icu::Transliterator* map)
    {
        if (text.empty() || !from || !to)
            return {};
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString unicode(text.data(), static_cast<int32_t>(text.size()), from, status);
        if (U_FAILURE(status))
            return {};
        if (map)
            map->transliterate(unicode);
        if (map == m_toTraditional.get())
            ApplyTaiwanForms(unicode);
        // Two bytes for each UTF-16 unit are enough for GBK and Big5, but UTF-8 can need three:
        // ten Chinese characters get 24 bytes here and need 30. The first extract then reports the
        // overflow and the full length, and the second runs with 31 bytes.
        std::string out(static_cast<std::size_t>(unicode.length()) * 2 + 4, '\0');
        status = U_ZERO_ERROR;
        int32_t length = unicode.extract(out.data(), static_cast<int32_t>(out.size()), to, status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length) + 1);
            status = U_ZERO_ERROR;
            length = unicode.extract(out.data(), static_cast<int32_t>(out.size()), to, status);
        }
        if (U_FAILURE(status) || length < 0)
            return {};
        out.resize(static_cast<std::size_t>(length));
        return out;
    }

    ConverterPtr m_gbk;
    ConverterPtr m_big5;
    std::unique_ptr<icu::Transliterator> m_toSimplified;
    std::unique_ptr<icu::Transliterator> m_toTraditional;
};

CChineseConverter& ThreadConverter()
{
    thread_local CChineseConverter converter;
    return converter;
}

} // namespace

std::string FormatStringV(const char* format, va_list args)
{
    va_list measure;
    // vsnprintf uses up the list it is given, so the measuring and the writing pass each work on a
    // copy.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    // A negative length is a formatting error and gives an empty string.
    if (length > 0) {
        text.resize(static_cast<std::size_t>(length));
        va_list write;
        va_copy(write, args);
        // The extra byte is the string's own terminator, which vsnprintf overwrites with a zero.
        std::vsnprintf(text.data(), text.size() + 1, format, write);
        va_end(write);
    }
    return text;
}

std::string FormatString(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    auto text = FormatStringV(format, args);
    va_end(args);
    return text;
}

int SplitString(const std::string& text, std::vector<std::string>* out, const std::string& separator)
{
    if (text.empty() || separator.empty()) {
        if (!text.empty())
            out->push_back(text);
        return 0;
    }
    int count = 0;
    std::size_t start = 0;
    // "a,,b" split at "," gives "a", "" and "b" and returns 2; a separator at the end leaves an
    // empty last piece.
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
    // An empty search text is found at every position, so the loop below would not end.
    if (find.empty())
        return;
    // Going on behind the inserted text ends the loop even when the replacement contains `find`,
    // as with "a" to "aa".
    for (auto pos = text.find(find); pos != std::string::npos;
         pos = text.find(find, pos + replacement.size()))
        text.replace(pos, find.size(), replacement);
}

std::string Big5ToGbk(const std::string& big5)
{
    auto& c = ThreadConverter();
    return c.Convert(big5, c.m_big5.get(), c.m_gbk.get(), c.m_toSimplified.get());
}

std::string GbkToBig5(const std::string& gbk)
{
    auto& c = ThreadConverter();
    return c.Convert(gbk, c.m_gbk.get(), c.m_big5.get(), c.m_toTraditional.get());
}

std::string Big5InGbk(const std::string& big5)
{
    auto& c = ThreadConverter();
    return c.Convert(big5, c.m_big5.get(), c.m_gbk.get(), nullptr);
}

std::string GbkToCharset(const std::string& gbk, const std::string& charset)
{
    // The last target of this thread is kept open: it is nearly always the same.
    thread_local std::string openName;
    thread_local ConverterPtr target;
    // A failed open leaves `target` null, so the next call tries again even for the same name. A
    // new name closes the converter held before.
    if (!target || openName != charset) {
        UErrorCode status = U_ZERO_ERROR;
        target.reset(ucnv_open(charset.c_str(), &status));
        if (U_FAILURE(status))
            target.reset();
        openName = charset;
    }
    auto& c = ThreadConverter();
    if (!target)
        return gbk;
    return c.Convert(gbk, c.m_gbk.get(), target.get(), nullptr);
}
