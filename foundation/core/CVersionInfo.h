// The version of the running program, from the constants the build generates.
// Other files carry no version block here: their fields stay empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>

class CVersionInfo
{
public:
    // The program's own version when fileName is null or empty; empty fields
    // for any other file.
    explicit CVersionInfo(const char* fileName = nullptr);

    // Product version parts with the given values (for reading other sources
    // and for tests).
    CVersionInfo(std::array<std::uint16_t, 4> fileVersion, std::array<std::uint16_t, 4> productVersion);

    // 1 and the value of "CompanyName", "ProductName" or "FileDescription";
    // 0 when there is no version block or no such value.
    int GetStringValue(const char* name, std::string* out) const;

    // "%d" of the first part, then ".%d" for every further part up to the last
    // non-zero one, and always at least the second: 2.5.1.0 -> "2.5.1",
    // 2.0.0.0 -> "2.0", 2.5.0.3 -> "2.5.0.3". Empty without a version block.
    std::string GetProductVersionText() const;

    bool HasVersion() const { return m_hasBlock; }
    const std::array<std::uint16_t, 4>& FileVersion() const { return m_fileVersion; }
    const std::array<std::uint16_t, 4>& ProductVersion() const { return m_productVersion; }
    const std::string& FileName() const { return m_fileName; }

private:
    bool m_hasBlock = false;
    std::array<std::uint16_t, 4> m_fileVersion{};
    std::array<std::uint16_t, 4> m_productVersion{};
    std::string m_fileName;
    std::string m_companyName;
    std::string m_productName;
    std::string m_fileDescription;
};
