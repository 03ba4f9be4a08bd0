// The one bound on what any reader of the node data codecs produces. A block
// that would unpack to more is refused before its output is allocated: server
// data decides these sizes, and a few bytes of zlib or of zero-word flags could
// otherwise ask for gigabytes.
#pragma once

#include <cstddef>

namespace codec_limits {

inline constexpr std::size_t kMaxOutput = std::size_t{256} << 20;

} // namespace codec_limits
