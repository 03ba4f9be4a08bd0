// The web addresses the driver asks. Each endpoint is written as its default
// base ("https://host[:port]") and its path with query; the environment
// variable TICKPUMP_WEB_BASE (for example "http://127.0.0.1:8080") replaces
// scheme, host and port of every endpoint, for tests and the demonstration.
// Every web endpoint of the program is formed here.
#pragma once

#include <string>
#include <string_view>

namespace WebEndpoints {

// The server list and the directory list (https: the certificate is checked).
inline constexpr std::string_view kServerListBase = "https://serverlist.wrentrader.net";
// The regional edition's server list.
inline constexpr std::string_view kRegionalServerListBase = "https://twserverlist.wrentrader.net";
// The market information (fetched by the program's own HTTP client, which speaks plain http).
inline constexpr std::string_view kMarketInfoBase = "http://marketinfo.wrentrader.net";
// The portal's web sign-in (asked by the program's own HTTP client, which
// speaks plain http).
inline constexpr std::string_view kPortalBase = "http://portal.wrentrader.net";
// The quick history download's archives below "/History/data" (plain http:
// the program's own HTTP client fetches them; nothing authenticates them).
inline constexpr std::string_view kHistoryDataBase = "http://history.wrentrader.net";

} // namespace WebEndpoints

// `defaultBase` + `pathAndQuery`, with scheme, host and port taken from
// TICKPUMP_WEB_BASE when that names an http or https address (anything else
// in it is ignored, and a value that names none is logged and not used).
std::string WebEndpoint(std::string_view defaultBase, std::string_view pathAndQuery);

// The text with every byte other than letters, digits, "-", ".", "_" and "~"
// written as %XX: a value that can be put into a query as it stands.
std::string PercentEncode(std::string_view text);
