#include "services/content/ContentFiles.h"

#include "platform/File.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <vector>

namespace {

// Names a write tries for its temporary before it gives up.
constexpr int kTemporaryAttempts = 4;

struct ConverterCloser
{
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};

// The name as UTF-16, or false when a byte sequence has no GBK form.
bool GbkToUtf16(std::string_view gbk, std::vector<UChar>& out)
{
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open("windows-936", &status));
    if (U_FAILURE(status))
        return false;
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status))
        return false;
    out.assign(gbk.size() * 2 + 2, 0);
    const auto length = ucnv_toUChars(converter.get(), out.data(), static_cast<int32_t>(out.size()),
                                      gbk.data(), static_cast<int32_t>(gbk.size()), &status);
    if (U_FAILURE(status) || length < 0)
        return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
}

bool Utf16ToUtf8(const std::vector<UChar>& text, std::string& out)
{
    UErrorCode status = U_ZERO_ERROR;
    out.assign(text.size() * 3 + 1, '\0');
    int32_t length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status) || length < 0)
        return false;
    out.resize(static_cast<std::size_t>(length));
    return true;
}

std::string SystemText(int error)
{
    return std::generic_category().message(error);
}

} // namespace

bool CheckHostFileName(std::string_view gbkName, std::string* utf8Name, std::string* why)
{
    auto refuse = [why](const char* reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (gbkName.empty())
        return refuse("empty name");
    if (gbkName == "." || gbkName == "..")
        return refuse("a folder name");
    std::vector<UChar> text;
    if (!GbkToUtf16(gbkName, text))
        return refuse("bytes without a GBK form");
    for (UChar c : text) {
        if (c == u'/' || c == u'\\')
            return refuse("a path separator");
        if (c < 0x20 || c == 0x7F)
            return refuse("a control character");
    }
    if (platform::WholeFileTemporaryWriter(gbkName) != 0)
        return refuse("the name of a write's temporary");
    std::string utf8;
    if (!Utf16ToUtf8(text, utf8))
        return refuse("no UTF-8 form");
    if (utf8Name)
        *utf8Name = std::move(utf8);
    return true;
}

bool WriteFileReplacing(const std::filesystem::path& target, std::string_view data, std::string* error)
{
    auto fail = [error](std::string text) {
        if (error)
            *error = std::move(text);
        return false;
    };
    // A temporary of this write's own: another writer of the same target
    // never takes it away or puts it in place, and one a killed writer left is
    // removed at the next start (it bears its writer's process id). "x":
    // created here, never an existing file or a link someone placed; a name
    // taken (a dead process of the same id left it) gives way to the next one.
    std::filesystem::path temporary;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < kTemporaryAttempts && !file; ++attempt) {
        temporary = platform::WholeFileTemporaryPath(target.string());
        file = std::fopen(temporary.c_str(), "wbx");
        if (!file && errno != EEXIST)
            break;
    }
    if (!file)
        return fail(SystemText(errno));
    std::error_code ec;
    errno = 0;
    const std::size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), file);
    int failure = 0;
    if (written != data.size() || std::fflush(file) != 0)
        failure = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && failure == 0)
        failure = errno != 0 ? errno : EIO;
    if (failure != 0) {
        std::filesystem::remove(temporary, ec);
        return fail(SystemText(failure));
    }
    std::string why;
    if (!platform::ReplaceFileByRename(temporary.string(), target.string(), &why)) {
        std::filesystem::remove(temporary, ec);
        return fail(std::move(why));
    }
    return true;
}
