/*
 * Compiles a small locale source with localedef, points LOCPATH at the result and switches
 * LC_NUMERIC to it. Each failed step leaves its reason in m_error and m_active false, so a caller
 * has to look at Active() before relying on the comma.
 */
#include "testsupport/CommaLocale.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

constexpr const char* kName = "tp_COMMA";
constexpr int kBuildMs = 120'000;

// The numeric category alone; the others are left to localedef's defaults.
constexpr const char* kSource = "LC_NUMERIC\n"
                                "decimal_point \"<U002C>\"\n"
                                "thousands_sep \"<U002E>\"\n"
                                "grouping 3;3\n"
                                "END LC_NUMERIC\n";

} // namespace

CCommaLocale::CCommaLocale()
{
    const char* numeric = std::setlocale(LC_NUMERIC, nullptr);
    // Copied, since a later setlocale call may overwrite the string returned here.
    m_savedNumeric = numeric ? numeric : "C";

    const auto source = m_folder / "comma.src";
    // The temporary stream closes at the end of this statement, so localedef finds the whole text.
    std::ofstream(source) << kSource;
    QProcess build;
    // -c writes the locale although the other categories are not defined.
    build.start("localedef", {"-c", "-i", QString::fromStdString(source), "-f", "ANSI_X3.4-1968",
                              QString::fromStdString(m_folder / kName)});
    if (!build.waitForStarted(kBuildMs) || !build.waitForFinished(kBuildMs)) {
        m_error = "localedef did not run (the locales package provides its character maps)";
        return;
    }
    // Has to come before setlocale, which searches LOCPATH for the name.
    m_path.emplace("LOCPATH", m_folder.Path());
    if (!std::setlocale(LC_NUMERIC, kName)) {
        m_error = "the built locale does not load: " + build.readAllStandardError().toStdString();
        return;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    m_active = std::string(text) == "1,5";
    if (!m_active)
        m_error = std::string("the built locale writes 1.5 as ") + text;
}

CCommaLocale::~CCommaLocale()
{
    // Runs before the members are destroyed, so the category leaves the built locale before m_path
    // and then m_folder go.
    std::setlocale(LC_NUMERIC, m_savedNumeric.c_str());
}
