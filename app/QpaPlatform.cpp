/*
 * Reads three environment variables and, only when all are empty, writes one of them back for Qt
 * to find.
 */
#include "app/QpaPlatform.h"

#include <QByteArray>
#include <QtGlobal>

std::string ChooseQpaPlatform(std::string_view display, std::string_view waylandDisplay,
                              std::string_view qpaPlatform)
{
    if (display.empty() && waylandDisplay.empty() && qpaPlatform.empty())
        return "offscreen";
    return {};
}

void ApplyQpaPlatformChoice()
{
    // qgetenv gives an empty array for an unset variable, so unset and empty count alike from here
    // on.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const std::string choice =
        ChooseQpaPlatform(display.toStdString(), wayland.toStdString(), platform.toStdString());
    if (!choice.empty())
        qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(choice));
}
