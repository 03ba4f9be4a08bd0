#include "settings/SettingsFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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
    QSaveFile file(ToQPath(path));
    auto fail = [&]() {
        if (error)
            *error = file.errorString().toStdString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // Owner-only before any byte is written: the file may hold the user name.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail();
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return fail();
    if (!file.commit()) {
        if (error)
            *error = file.errorString().toStdString();
        return false;
    }
    return true;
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
