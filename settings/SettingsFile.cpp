#include "settings/SettingsFile.h"

#include "foundation/log/Log.h"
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
    const bool opened = file.open(QIODevice::ReadOnly);
    // A missing file is no fault: its settings keep their defaults.
    if (!opened && !file.exists())
        return false;
    QByteArray data;
    if (opened)
        data = file.readAll();
    if (!opened || file.error() != QFileDevice::NoError) {
        LOG_ERROR("the settings file %s cannot be read (%s); its settings keep their defaults.", path.c_str(),
                  file.errorString().toLocal8Bit().constData());
        return false;
    }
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
