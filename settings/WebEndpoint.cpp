/*
 * Builds request addresses from a base and a path, and escapes text for use in them. The
 * environment override is read anew on each WebEndpoint call and, when usable, replaces the
 * caller's base.
 */
#include "settings/WebEndpoint.h"

#include "foundation/log/Log.h"

#include <QUrl>
#include <QtGlobal>

namespace {

// The scheme, host and port of TICKPUMP_WEB_BASE; empty when it is not set, is
// empty or names no web address.
std::string WebBaseOverride()
{
    if (qEnvironmentVariableIsEmpty("TICKPUMP_WEB_BASE"))
        return {};
    const QString value = qEnvironmentVariable("TICKPUMP_WEB_BASE").trimmed();
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != "http" && scheme != "https")) {
        LOG_LINE("TICKPUMP_WEB_BASE names no http or https address; the built-in endpoints are used");
        return {};
    }
    // Rebuilt from three parts so that a path, query or user name in the variable is dropped. QUrl
    // reports -1 for an absent port, and setting -1 leaves it absent.
    QUrl base;
    base.setScheme(scheme);
    base.setHost(url.host());
    base.setPort(url.port());
    return base.toString(QUrl::FullyEncoded).toStdString();
}

} // namespace

std::string WebEndpoint(std::string_view defaultBase, std::string_view pathAndQuery)
{
    std::string base = WebBaseOverride();
    if (base.empty())
        base.assign(defaultBase);
    // No slash is put between the parts, so `pathAndQuery` must bring its own.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + std::string(pathAndQuery);
}

std::string PercentEncode(std::string_view text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that `c >> 4` stays within 0 to 15: byte 0xE4 gives "%E4".
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
