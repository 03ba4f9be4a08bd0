// Small text helpers shared by the settings and the pages.
#pragma once

#include <string>
#include <string_view>

class CFuncs
{
public:
    // A copy in which only the bytes 'a' to 'z' become capitals; every other
    // byte (GBK and Big5 bytes included) stays, so multi-byte text is never torn.
    static std::string ToUpper(std::string_view text);
};
