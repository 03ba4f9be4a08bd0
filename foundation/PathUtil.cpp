/*
 * Turns program-relative names into paths below the program folder; converting backslashes first
 * lets one loop strip leading separators of either kind.
 */
#include "foundation/PathUtil.h"

#include "platform/ProgramFolder.h"

std::string GetModuleDir()
{
    return platform::ProgramFolder();
}

std::string ToNativePath(std::string_view path)
{
    std::string native(path);
    for (auto& c : native)
        if (c == '\\')
            c = '/';
    return native;
}

std::string ProgramPath(std::string_view name)
{
    auto relative = ToNativePath(name);
    // Without this, "\a" would give a doubled slash before the name.
    while (!relative.empty() && relative.front() == '/')
        relative.erase(relative.begin());
    return GetModuleDir() + '/' + relative;
}
