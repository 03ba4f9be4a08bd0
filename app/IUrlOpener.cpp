/*
 * Hands an address to the desktop only after a strict parse and a scheme check, and logs both
 * kinds of failure.
 */
#include "app/IUrlOpener.h"

#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"

#include <QDesktopServices>
#include <QUrl>

bool CDesktopUrlOpener::OpenUrl(const std::string& url)
{
    QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode);
    if (!address.isValid() || (address.scheme() != "http" && address.scheme() != "https")) {
        LOG_LINE("refused to open an address that is not http(s)");
        return false;
    }
    if (QDesktopServices::openUrl(address))
        return true;
    // Logs scheme and host alone, which leaves path and query out.
    LOG_LINE("the desktop could not open %s://%s", LogText(address.scheme()).c_str(),
             LogText(address.host()).c_str());
    return false;
}
