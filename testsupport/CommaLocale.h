// A locale whose decimal point is a comma, for tests that prove a number is
// written the same in every locale. It is built for the test (localedef, only
// its numeric category) in a temporary folder that LOCPATH names, so no
// machine locale is needed; the numeric category uses it until the object
// goes, then the category and LOCPATH are as they were.
#pragma once

#include "testsupport/ScopedVariable.h"
#include "testsupport/TempFolder.h"

#include <optional>
#include <string>

class CCommaLocale
{
public:
    CCommaLocale();
    ~CCommaLocale();
    CCommaLocale(const CCommaLocale&) = delete;
    CCommaLocale& operator=(const CCommaLocale&) = delete;

    // True when the numeric category now writes 1.5 as "1,5".
    bool Active() const { return m_active; }
    // Why it is not active.
    const std::string& Error() const { return m_error; }

private:
    CTempFolder m_folder;
    std::string m_savedNumeric;
    std::optional<CScopedVariable> m_path;
    bool m_active = false;
    std::string m_error;
};
