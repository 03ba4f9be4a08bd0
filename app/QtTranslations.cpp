/*
 * Maps a language table to a translation file name, loads that file from Qt's folder and installs
 * it, passing ownership to the caller.
 */
#include "app/QtTranslations.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

std::string QtTranslationName(const std::string& language)
{
    if (language == "CHS")
        return "qtbase_zh_CN";
    if (language == "CHT")
        return "qtbase_zh_TW";
    return {};
}

std::unique_ptr<QTranslator> InstallQtTranslations(const std::string& language)
{
    const std::string name = QtTranslationName(language);
    // No mapping is an ordinary case and returns null without a log line.
    if (name.empty())
        return nullptr;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QString::fromLatin1(name.c_str()), folder)) {
        LOG_LINE("Qt's translation %s is not in %s: Qt's own texts stay English", name.c_str(),
                 LogText(folder).c_str());
        return nullptr;
    }
    if (!QCoreApplication::installTranslator(translator.get())) {
        LOG_LINE("Qt's translation %s could not be installed", name.c_str());
        return nullptr;
    }
    // The application holds only a pointer, which the translator's destructor withdraws; dropping
    // the result undoes the installation.
    return translator;
}
