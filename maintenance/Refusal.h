// The refusals of the download and upgrade steps: the reason goes to the
// caller's `why` (when it asks for one) and the step answers false.
#pragma once

#include <string>
#include <utility>

inline bool Refuse(std::string* why, std::string text)
{
    if (why)
        *why = std::move(text);
    return false;
}
