/*
 * Answers version queries for the running program from build constants, without reading a version
 * out of any file. The constructor decides once whether there is a version block, and the readers
 * give 0 or an empty text when there is none.
 */
#include "foundation/core/CVersionInfo.h"

#include "TickpumpVersion.h"
#include "platform/ProgramFolder.h"

#include <cstring>

CVersionInfo::CVersionInfo(const char* fileName)
{
    auto self = platform::ExecutablePath();
    m_fileName = fileName && *fileName ? fileName : self;
    // The names are compared as text, so a different spelling of the program's own path counts as
    // another file.
    if (fileName && *fileName && m_fileName != self)
        return;
    m_hasBlock = true;
    m_fileVersion = {TICKPUMP_VERSION_MAJOR, TICKPUMP_VERSION_MINOR, TICKPUMP_VERSION_PATCH,
                     TICKPUMP_VERSION_TWEAK};
    m_productVersion = m_fileVersion;
    m_productName = "TICKPUMP";
    m_fileDescription = "TICKPUMP quote driver";
}

CVersionInfo::CVersionInfo(std::array<std::uint16_t, 4> fileVersion,
                           std::array<std::uint16_t, 4> productVersion)
    : m_hasBlock(true), m_fileVersion(fileVersion), m_productVersion(productVersion)
{}

int CVersionInfo::GetStringValue(const char* name, std::string* out) const
{
    if (!m_hasBlock || !name || !out)
        return 0;
    const std::string* value = nullptr;
    if (std::strcmp(name, "CompanyName") == 0)
        value = &m_companyName;
    else if (std::strcmp(name, "ProductName") == 0)
        value = &m_productName;
    else if (std::strcmp(name, "FileDescription") == 0)
        value = &m_fileDescription;
    // An empty value counts as absent and leaves *out unchanged; after the constructor that takes
    // the numbers this holds for every name.
    if (!value || value->empty())
        return 0;
    *out = *value;
    return 1;
}

std::string CVersionInfo::GetProductVersionText() const
{
    if (!m_hasBlock)
        return {};
    std::size_t last = 1;
    for (std::size_t i = 2; i < m_productVersion.size(); ++i)
        if (m_productVersion[i] != 0)
            last = i;
    std::string text = std::to_string(m_productVersion[0]);
    for (std::size_t i = 1; i <= last; ++i)
        text += '.' + std::to_string(m_productVersion[i]);
    return text;
}
