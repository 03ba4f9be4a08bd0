/*
 * Builds the addresses of the driver's web pages, as a site's base plus a path and query, and
 * classifies and shortens addresses. Each page function starts from Base, so one environment
 * variable redirects them all to a single base. Text values go through PercentEncode before they
 * join a query.
 */
#include "app/WebEndpoints.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/LogText.h"
#include "session/ProductIds.h"

#include <QHostAddress>
#include <QUrl>
#include <cstdlib>

namespace WebEndpoints {

namespace {

constexpr const char* kEnvironmentBase = "TICKPUMP_WEB_BASE";

const char* DefaultBase(Site site)
{
    switch (site) {
    case Site::Regional:
        return "https://tw.tickpump.example";
    case Site::Portal:
        return "https://portal.tickpump.example";
    case Site::Member:
        return "https://member.tickpump.example";
    case Site::Main:
    default:
        return "https://www.tickpump.example";
    }
}

} // namespace

std::string Base(Site site)
{
    const char* overridden = std::getenv(kEnvironmentBase);
    // A variable set to nothing counts as unset; otherwise it replaces the base of every site
    // alike.
    std::string base = overridden != nullptr && *overridden != '\0' ? overridden : DefaultBase(site);
    // The paths added later begin with "/", so a trailing one here would double it.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

std::string PercentEncode(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        // Explicit ASCII ranges do not depend on the locale as isalnum does; a space becomes "%20"
        // and "&" becomes "%26", so a value cannot end its own parameter.
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    return out;
}

std::string AdPage(std::int32_t productId, std::string_view appSubNameKey)
{
    if (productId == kProductRegional)
        return Base(Site::Regional) +
               FormatString("/server_v4/ad.php?productid=%d&drvver=%d&AppSubNameKey=", productId,
                            kDriverBuild) +
               PercentEncode(appSubNameKey);
    return Base(Site::Main) +
           FormatString("/server_v4/ad.php?productid=%d&drvver=%d", productId, kDriverBuild);
}

std::string AdPopupPage(std::int32_t productId)
{
    return Base(Site::Main) +
           FormatString("/server_v4/adpop.php?productid=%d&drvver=%d", productId, kDriverBuild);
}

std::optional<std::string> MessageCheckPage(std::string_view userName, std::string_view password)
{
    std::string url = Base(Site::Portal) + "/message/check.aspx?username=" + PercentEncode(userName) +
                      "&password=" + PercentEncode(password);
    // The address carries the password, so it is returned only for https or a loopback host; a
    // plain http base elsewhere gives none.
    if (!IsSecureOrLoopback(url))
        return std::nullopt;
    return url;
}

std::string SignUpPage(std::int32_t productId)
{
    constexpr std::int32_t kProductRegUser = 133;
    const char* path = productId == kProductRegUser ? "/reguser.aspx" : "/regname.aspx";
    return Base(Site::Portal) + path + FormatString("?fromhost=QZ_WRENSOFT&productid=%d", productId);
}

std::string ChangePasswordPage()
{
    return Base(Site::Member) + "/userinterface/change_password.php";
}

bool IsWebUrl(const std::string& url)
{
    // Strict mode rejects malformed text that the default mode would repair.
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    return address.isValid() && !address.host().isEmpty() &&
           (address.scheme() == "http" || address.scheme() == "https");
}

bool IsSecureOrLoopback(const std::string& url)
{
    QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid())
        return false;
    if (address.scheme() == "https")
        return true;
    if (address.scheme() != "http")
        return false;
    QString host = address.host();
    if (host.compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress ip;
    // setAddress parses numeric addresses and looks up no names, so a name other than localhost is
    // refused even if it leads to this machine.
    return ip.setAddress(host) && ip.isLoopback();
}

std::string ForLog(const std::string& url)
{
    return ForLog(QUrl(QString::fromStdString(url)));
}

std::string ForLog(const QUrl& url)
{
    // Dropping the query keeps the user name and password of MessageCheckPage's address out of the
    // log line.
    return LogText(url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString());
}

} // namespace WebEndpoints
