// Runs a hook of a thread or queue class so that an exception ends the hook,
// never the thread: it is written to the debugger output as
// "error <Class>::<hook>: <what>".
#pragma once

#include "foundation/core/DebugOutput.h"

#include <exception>
#include <string>
#include <string_view>

template <class Hook> void GuardedHook(std::string_view owner, const char* name, Hook&& hook)
{
    try {
        hook();
    } catch (const std::exception& e) {
        DebugOutput("error " + std::string(owner) + "::" + name + ": " + e.what());
    } catch (...) {
        DebugOutput("error " + std::string(owner) + "::" + name + ".");
    }
}
