/*
 * Splits, checks and converts path strings, creates folders and lists files. The string helpers
 * work on bytes alone and find the last component by one search for either separator; paths are
 * turned to "/" before they reach the file system. CreateDir checks the last component, looks for
 * the folder, asks through the prompt, then lets a recursive helper build the tree and reports the
 * error that helper leaves. No state is kept between calls.
 */
#include "foundation/core/PathUtil.h"

#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "platform/ProgramFolder.h"

#include <filesystem>
#include <system_error>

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
    // Without this, "\service.xml" would give a doubled separator after the program folder.
    while (!relative.empty() && relative.front() == '/')
        relative.erase(relative.begin());
    return GetModuleDir() + '/' + relative;
}

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds ASCII letters alone, whatever the locale; other bytes must match exactly.
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::size_t LastSeparator(std::string_view path)
{
    return path.find_last_of("/\\");
}

// "%s目录不存在,是否创建?" and "创建目录失败,错误号:%d" in GBK.
constexpr const char* kAskCreate =
    "%s\xc4\xbf\xc2\xbc\xb2\xbb\xb4\xe6\xd4\xda,\xca\xc7\xb7\xf1\xb4\xb4\xbd\xa8?";
constexpr const char* kCreateFailed =
    "\xb4\xb4\xbd\xa8\xc4\xbf\xc2\xbc\xca\xa7\xb0\xdc,\xb4\xed\xce\xf3\xba\xc5:%d";

int CreateDirTree(const std::string& path, std::error_code* error)
{
    auto slash = LastSeparator(path);
    if (slash == std::string::npos || path == "/" || path == "//" || path == "\\" || path == "\\\\")
        return 0;
    // Parents come first, since create_directory makes one level. For "/a/b" the calls reach "/a",
    // then "", where the lack of a separator ends the recursion. A parent's failure is not checked
    // here: the child's own attempt then fails and overwrites *error.
    CreateDirTree(path.substr(0, slash), error);
    std::error_code ec;
    auto native = ToNativePath(path);
    if (std::filesystem::is_directory(native, ec))
        return 0;
    if (std::filesystem::create_directory(native, ec))
        return 1;
    // create_directory can return false with `ec` clear; file_exists then keeps the reported
    // number from being zero.
    if (error)
        *error = ec ? ec : std::make_error_code(std::errc::file_exists);
    return 0;
}

} // namespace

std::string GetDirFromPath(std::string_view path)
{
    auto slash = LastSeparator(path);
    return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

std::string GetFileNameFromPath(std::string_view path)
{
    auto slash = LastSeparator(path);
    if (slash == std::string_view::npos)
        return std::string(path);
    // "data/x/" gives "data/x" rather than "x"; CreateDir refuses such a path, because "/" is not
    // allowed in a name.
    if (slash + 1 == path.size())
        return std::string(path.substr(0, slash));
    return std::string(path.substr(slash + 1));
}

std::string GetFileExt(std::string_view path)
{
    auto slash = LastSeparator(path);
    // A dot in a folder name must not count: "a.b/c" gives "" and "x.tar.gz" gives ".gz".
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot));
}

int IsValidFileName(std::string_view name)
{
    if (name.empty())
        return 0;
    auto edge = [](char c) { return c == '\t' || c == ' ' || c == '.'; };
    if (edge(name.front()) || edge(name.back()))
        return 0;
    return name.find_first_of("\"*/:<>?\\|") == std::string_view::npos ? 1 : 0;
}

int CreateDirTree(const std::string& path)
{
    return CreateDirTree(path, nullptr);
}

int CreateDir(const std::string& path, int ask)
{
    if (!IsValidFileName(GetFileNameFromPath(path)))
        return 0;
    std::error_code ec;
    if (std::filesystem::is_directory(ToNativePath(path), ec))
        return 1;
    if (ask && !GetPrompt().AskYesNo(GbkText(FormatString(kAskCreate, path.c_str()))))
        return 0;
    std::error_code failure;
    if (CreateDirTree(path, &failure))
        return 1;
    ShowCreateDirFailure(path, failure.value());
    return 0;
}

void ShowCreateDirFailure(const std::string& path, int error)
{
    GetPrompt().ShowMessage(GbkText(FormatString(kCreateFailed, error) + path));
}

void FindFilesRecursive(const std::string& folder, const std::string& ext, std::vector<std::string>* paths,
                        std::vector<std::string>* names, std::vector<std::string>* titles)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // Directory links are not followed (the default), so a link loop cannot recurse.
    fs::recursive_directory_iterator it(ToNativePath(folder), fs::directory_options::skip_permission_denied,
                                        ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const auto& entry = *it;
        // Kept apart from `ec`, so an entry whose status cannot be read is skipped without ending
        // the walk.
        std::error_code statusError;
        // is_regular_file follows links, so links are ruled out first.
        if (entry.is_symlink(statusError) || !entry.is_regular_file(statusError))
            continue;
        auto path = entry.path().string();
        if (ext != "*") {
            // `ext` is compared without a dot: "A.TXT" yields ".TXT", then "TXT", which matches
            // "txt". An empty `ext` matches files without an extension.
            auto fileExt = GetFileExt(path);
            auto first = fileExt.find_first_not_of('.');
            fileExt = first == std::string::npos ? std::string() : fileExt.substr(first);
            if (!EqualsIgnoringCase(fileExt, ext))
                continue;
        }
        auto name = GetFileNameFromPath(path);
        auto extOfName = GetFileExt(name);
        // Each list may be null. Lists that start at equal length stay parallel: one index is one
        // file.
        if (paths)
            paths->push_back(path);
        if (names)
            names->push_back(name);
        if (titles)
            titles->push_back(name.substr(0, name.size() - extOfName.size()));
    }
}
