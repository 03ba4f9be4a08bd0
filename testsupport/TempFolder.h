// Temporary folders for tests: a fresh folder (0700) under the system's
// temporary folder, removed with its contents when the test ends; and a
// temporary program folder, which also points TICKPUMP_HOME at it for its lifetime.
#pragma once

#include "testsupport/ScopedVariable.h"

#include <string>

class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;

    std::string Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// The program folder of one test: TICKPUMP_HOME names a fresh temporary folder
// until the object goes, then the variable is as it was before.
class CTempProgramFolder
{
public:
    CTempProgramFolder() = default;
    CTempProgramFolder(const CTempProgramFolder&) = delete;
    CTempProgramFolder& operator=(const CTempProgramFolder&) = delete;

    std::string Path() const { return m_folder.Path(); }
    std::string operator/(const std::string& name) const { return m_folder / name; }

private:
    CTempFolder m_folder;
    CScopedVariable m_home{"TICKPUMP_HOME", m_folder.Path()};
};

// The whole content of a file; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
