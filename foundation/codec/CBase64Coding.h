// Base64 in the program's stored-text form (an extra "=" after whole groups,
// line breaks after 72 characters) and the standard form for HTTP credentials.
#pragma once

#include <string>
#include <string_view>

class CBase64Coding
{
public:
    // The stored form with line breaks; returns 1.
    static int Encode(std::string_view in, std::string& out);
    // The stored form without line breaks; returns 1.
    static int EncodeBytes(std::string_view in, std::string& out);
    // Returns 1 when decoding ended at an "=", else 0 (see the stored form).
    static int Decode(std::string_view in, std::string& out);
    static int DecodeBytes(std::string_view in, std::string& out);
    // Standard RFC 4648 Base64: "=" padding only as needed, no line breaks.
    static std::string EncodeStandard(std::string_view in);
};
