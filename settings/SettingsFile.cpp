#include "settings/SettingsFile.h"

#include "platform/File.h"

#include <QFile>
#include <QFileInfo>

namespace {

QString ToQPath(const std::string& path)
{
    return QString::fromLocal8Bit(path.data(), static_cast<qsizetype>(path.size()));
}

} // namespace

bool ReadSettingsFile(const std::string& path, std::string& bytes)
{
    QFile file(ToQPath(path));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    auto data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    bytes.assign(data.constData(), static_cast<std::size_t>(data.size()));
    return true;
}

bool WriteSettingsFile(const std::string& path, std::string_view bytes, std::string* error)
{
    return platform::ReplaceFileWhole(path, bytes, error, platform::WholeFileMode::Shared);
}

bool WritePrivateSettingsFile(const std::string& path, std::string_view bytes, std::string* error)
{
    return platform::ReplaceFileWhole(path, bytes, error, platform::WholeFileMode::Private);
}

bool SettingsFileExists(const std::string& path)
{
    return QFileInfo::exists(ToQPath(path));
}

bool RemoveSettingsFile(const std::string& path, std::string* error)
{
    QFile file(ToQPath(path));
    if (!file.exists() || file.remove())
        return true;
    if (error)
        *error = std::to_string(static_cast<int>(file.error())) + ": " + file.errorString().toStdString();
    return false;
}
