#include "testsupport/ScopedVariable.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

struct TestVariable
{
    const char* name;
    // What a reader takes as "not set": empty, or the default it falls back to.
    const char* unset;
};

// Every variable a test changes. The time zone is the one CTest gives every
// test, so a test program run by hand sees the same; the temporary folder is
// the one the C++ library falls back to (it takes an empty TMPDIR as a folder).
constexpr TestVariable kTestVariables[] = {
    {"TICKPUMP_HOME", ""},
    {"TICKPUMP_WEB_BASE", ""},
    {"TZ", "Asia/Shanghai"},
    {"TMPDIR", "/tmp"},
    {"HOME", ""},
    {"XDG_RUNTIME_DIR", ""},
    {"LOCPATH", ""},
    {"HOSTSIM_ARGS", ""},
    // The step a test program run again takes (testsupport/OtherUserRun.h).
    {"TP_SHARED_FOLDER_STEP", ""},
    // How the pages' child of the tests misbehaves (app/pageview/testchild/).
    {"TP_PAGE_FAULT", ""},
    {"DBUS_SESSION_BUS_ADDRESS", ""},
    {"http_proxy", ""},
    {"HTTP_PROXY", ""},
    {"https_proxy", ""},
    {"HTTPS_PROXY", ""},
    {"all_proxy", ""},
    {"ALL_PROXY", ""},
};

const TestVariable& Listed(const char* name)
{
    for (const auto& variable : kTestVariables)
        if (std::string_view(variable.name) == name)
            return variable;
    std::fprintf(stderr, "%s is not among the variables the test main sets before the tests start\n", name);
    std::abort();
}

} // namespace

void PresetTestVariables()
{
    for (const auto& variable : kTestVariables)
        if (!qEnvironmentVariableIsSet(variable.name))
            qputenv(variable.name, QByteArray(variable.unset));
}

void SetTestVariable(const char* name, const std::optional<std::string>& value)
{
    const TestVariable& listed = Listed(name);
    if (!qEnvironmentVariableIsSet(name)) {
        std::fprintf(stderr, "%s was not set before the tests started: PresetTestVariables was not called\n",
                     name);
        std::abort();
    }
    qputenv(name, QByteArray::fromStdString(value ? *value : std::string(listed.unset)));
}

CScopedVariable::CScopedVariable(const char* name, const std::optional<std::string>& value)
    : m_name(name), m_saved(qgetenv(name).toStdString())
{
    SetTestVariable(name, value);
}

CScopedVariable::~CScopedVariable()
{
    SetTestVariable(m_name, m_saved);
}
