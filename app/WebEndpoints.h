// The provider's web pages that the browser windows load. Paths and query keys
// are fixed; the hosts are ours. The environment variable TICKPUMP_WEB_BASE
// ("http://127.0.0.1:8080", scheme, host and optional port) replaces the host
// part of every endpoint, for tests and demonstrations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class QUrl;

namespace WebEndpoints {

// The driver's build number that the pages are told ("drvver").
inline constexpr std::int32_t kDriverBuild = 20131212;

enum class Site
{
    Main,     // advertisement pages
    Regional, // the regional edition's advertisement page
    Portal,   // the message check and the account sign-up pages
    Member,   // the member site (password change)
};

// "scheme://host[:port]" of the site, or TICKPUMP_WEB_BASE when it is set
// (a trailing "/" removed).
std::string Base(Site site);

// Every byte except A-Z a-z 0-9 - . _ ~ as "%XX" (GBK text included).
std::string PercentEncode(std::string_view bytes);

// "/server_v4/ad.php?productid=%d&drvver=%d", for product 61 on the regional
// site with "&AppSubNameKey=%s".
std::string AdPage(std::int32_t productId, std::string_view appSubNameKey);
// "/server_v4/adpop.php?productid=%d&drvver=%d".
std::string AdPopupPage(std::int32_t productId);
// "/message/check.aspx?username=%s&password=%s" with both values encoded; none
// when the portal is neither https nor on the loopback interface, because the
// query carries the password.
std::optional<std::string> MessageCheckPage(std::string_view userName, std::string_view password);
// The portal's account sign-up page: "/reguser.aspx" for product 133, else
// "/regname.aspx", with "?fromhost=QZ_WRENSOFT&productid=%d".
std::string SignUpPage(std::int32_t productId);
// The member site's "/userinterface/change_password.php".
std::string ChangePasswordPage();
// True for an absolute http or https address.
bool IsWebUrl(const std::string& url);
// True for https, and for http to 127.0.0.0/8, ::1 or "localhost".
bool IsSecureOrLoopback(const std::string& url);
// "scheme://host/path" without query or fragment, for log lines (GBK, as
// every log line's text).
std::string ForLog(const std::string& url);
std::string ForLog(const QUrl& url);

} // namespace WebEndpoints
