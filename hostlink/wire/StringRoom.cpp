// Compiled as C++23 (hostlink/wire/CMakeLists.txt): the library offers
// resize_and_overwrite only in that mode. The function's interface is a
// std::string of the one layout the library gives it in every mode.
#include "hostlink/wire/StringRoom.h"

#include <version>

namespace HostPayload {

void ResizeUnfilled(std::string& bytes, std::size_t size)
{
#if defined(__cpp_lib_string_resize_and_overwrite)
    bytes.resize_and_overwrite(size, [](char*, std::size_t room) noexcept { return room; });
#else
    bytes.resize(size);
#endif
}

} // namespace HostPayload
