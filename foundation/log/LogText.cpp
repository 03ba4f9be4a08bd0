/*
 * Turns Qt strings and code-paged texts into the GBK bytes of a log line, with an ASCII fallback
 * for QString when Qt offers no GBK encoder.
 */
#include "foundation/log/LogText.h"

#include <QString>
#include <QStringEncoder>

std::string LogText(const QString& text)
{
    QStringEncoder gbk("GBK");
    if (!gbk.isValid()) {
        // No GBK converter (a Qt built without one): what ASCII holds, the rest "?".
        std::string ascii;
        ascii.reserve(static_cast<std::size_t>(text.size()));
        // Skipping low surrogates makes a surrogate pair one "?", not two.
        for (const QChar c : text)
            if (!c.isLowSurrogate())
                ascii.push_back(c.unicode() < 0x80 ? static_cast<char>(c.unicode()) : '?');
        return ascii;
    }
    const QByteArray bytes = gbk.encode(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

std::string LogText(const CodedText& text)
{
    return InCodePage(text, CodePage::Gbk);
}
