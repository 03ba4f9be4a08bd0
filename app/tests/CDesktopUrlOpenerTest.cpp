// The desktop opener hands the desktop http(s) addresses only.
#include "app/IUrlOpener.h"

#include <gtest/gtest.h>

TEST(CDesktopUrlOpener, RefusesEveryOtherScheme)
{
    CDesktopUrlOpener opener;
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "mailto:a@b.example", "", "not a url"})
        EXPECT_FALSE(opener.OpenUrl(url)) << url;
}
