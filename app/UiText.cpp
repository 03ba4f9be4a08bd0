/*
 * Converts between the core's code-page bytes and QString, and looks up language texts on the way.
 * The decoding overloads end in the one that takes a Big5 flag. FromUiText replaces what the code
 * page cannot hold, while ToGbkExact reports it by returning none.
 */
#include "app/UiText.h"

#include "foundation/core/CodedText.h"
#include "settings/CSettingsManager.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>

bool UsesBig5(const CSettingsManager& settings)
{
    return settings.GetLanguage() == "CHT";
}

QString ToUiText(std::string_view bytes, bool big5)
{
    QStringDecoder decoder(big5 ? "Big5" : "GBK");
    // Without the codec each byte becomes one Latin-1 character, so ASCII stays readable.
    if (!decoder.isValid())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

QString ToUiText(const CSettingsManager& settings, std::string_view bytes)
{
    return ToUiText(bytes, UsesBig5(settings));
}

std::string FromUiText(const QString& text, bool big5)
{
    QStringEncoder encoder(big5 ? "Big5" : "GBK");
    if (!encoder.isValid())
        return text.toLatin1().toStdString();
    QByteArray bytes = encoder(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString LngText(std::string_view section, std::string_view key)
{
    const CSettingsManager& settings = CSettingsManager::GetInstance();
    return ToUiText(CSettingsManager::GetLngText(section, key), UsesBig5(settings));
}

QString LngText(const CSettingsManager& settings, std::string_view section, std::string_view key)
{
    return ToUiText(settings, settings.FindLngText(section, key));
}

std::optional<std::string> ToGbkExact(const QString& text)
{
    // Stateless makes an incomplete surrogate pair at the end an error now, not something held for
    // a next call.
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    // The conversion happens on assignment to the QByteArray, so hasError() means something only
    // after this line.
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString ToUiText(const CodedText& text)
{
    return ToUiText(text.bytes, text.page == CodePage::Big5);
}
