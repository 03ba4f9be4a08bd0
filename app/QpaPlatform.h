// The Qt platform the driver asks for before its application object exists.
#pragma once

#include <string>
#include <string_view>

// "offscreen" when none of DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM is set
// (or each is empty): the driver then runs without a desktop (a host started
// headless, CI) instead of failing to open one; empty otherwise (Qt chooses,
// and QT_QPA_PLATFORM, when set, holds).
std::string ChooseQpaPlatform(std::string_view display, std::string_view waylandDisplay,
                              std::string_view qpaPlatform);

// Reads the three variables and sets QT_QPA_PLATFORM when the choice says so.
// Call before the application object is built.
void ApplyQpaPlatformChoice();
