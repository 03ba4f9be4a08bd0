#include "app/UiText.h"

#include "settings/CSettingsManager.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

QString Decode(const char* codePage, std::string_view bytes)
{
    QStringDecoder decoder(codePage);
    if (!decoder.isValid())
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

QString FromGbk(std::string_view gbk)
{
    return Decode("GBK", gbk);
}

std::string ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    if (!encoder.isValid())
        return text.toStdString();
    QByteArray bytes = encoder(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString LngText(std::string_view section, std::string_view key)
{
    return LngText(CSettingsManager::GetInstance(), section, key);
}

QString LngText(const CSettingsManager& settings, std::string_view section, std::string_view key)
{
    return TableText(settings, settings.FindLngText(section, key));
}

QString TableText(const CSettingsManager& settings, std::string_view bytes)
{
    return Decode(settings.GetLanguage() == "CHT" ? "Big5" : "GBK", bytes);
}

std::optional<std::string> ToGbkExact(const QString& text)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    if (!encoder.isValid())
        return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
