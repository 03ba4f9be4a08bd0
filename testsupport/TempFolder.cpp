#include "testsupport/TempFolder.h"

#include "platform/Process.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

CTempFolder::CTempFolder()
{
    static std::atomic<int> counter{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    auto path = std::filesystem::temp_directory_path() /
                ("tickpump-test-" + std::to_string(platform::Process::CurrentId()) + "-" +
                 std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path);
    // The test's user's alone whatever the mask, as a program folder only its
    // owner writes: what is made in it is shared with nobody.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    m_path = path.string();
}

CTempFolder::~CTempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
