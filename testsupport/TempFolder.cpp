#include "testsupport/TempFolder.h"

#include "platform/Process.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

constexpr const char* kHomeVariable = "TICKPUMP_HOME";

} // namespace

CTempFolder::CTempFolder()
{
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto path = std::filesystem::temp_directory_path() /
                ("tickpump-test-" + std::to_string(platform::Process::CurrentId()) + "-" +
                 std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
    m_path = path.string();
}

CTempFolder::~CTempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

CTempProgramFolder::CTempProgramFolder()
{
    if (qEnvironmentVariableIsSet(kHomeVariable))
        m_saved = qgetenv(kHomeVariable).toStdString();
    qputenv(kHomeVariable, QByteArray::fromStdString(m_folder.Path()));
}

CTempProgramFolder::~CTempProgramFolder()
{
    if (m_saved)
        qputenv(kHomeVariable, QByteArray::fromStdString(*m_saved));
    else
        qunsetenv(kHomeVariable);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
