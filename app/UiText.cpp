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
    std::string text = CSettingsManager::GetLngText(section, key);
    bool big5 = CSettingsManager::GetInstance().GetLanguage() == "CHT";
    return Decode(big5 ? "Big5" : "GBK", text);
}
