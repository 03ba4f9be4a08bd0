// The host products that steer the driver in many places, by the id the host
// reports in its information record (host command 101). An id that steers one
// place only is a constant beside its reader.
#pragma once

#include <cstdint>

// The regional edition: the port page, its own server list and
// advertisement hosts, the warrant filter saved with the user's settings, a
// start that does not wait for each market.
inline constexpr std::int32_t kProductRegional = 61;
// The edition whose host hands over the user name and password (host
// commands 104 and 502) and that downloads no server list: no catalogue read
// at the start, no sign-in, download or proxy page, a start that does not
// wait for each market.
inline constexpr std::int32_t kProductNoServerList = 66;
// The edition whose host signs in for the user: the main window hidden, the
// host's user name and password put into the sign-in page, which signs in.
inline constexpr std::int32_t kProductHostSignIn = 10001;
