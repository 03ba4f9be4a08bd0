// The one bound on what any reader of the node data codecs produces, taken
// from the driver's whole budget of 80 MB above idle: a block unpacks to at
// most the longest packet a server may send (16 MiB), so that an unpacked
// node stands where its packet stood and, with what its parse may take, stays
// within that budget. A block that would unpack to more is refused, with a
// line, before its output is allocated: server data decides these sizes, and
// a few bytes of zlib or of zero-word flags could otherwise ask for
// gigabytes. No caller passes a larger bound; a caller may refuse less.
// Archive and upgrade entries, written to disk in pieces, have bounds of
// their own.
#pragma once

#include <cstddef>

namespace codec_limits {

inline constexpr std::size_t kMaxOutput = std::size_t{16} << 20;

} // namespace codec_limits
