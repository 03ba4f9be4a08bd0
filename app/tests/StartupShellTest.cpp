// The small helpers of the shell's start-up: the Qt platform chosen without a
// desktop, and core text at the edge of the interface.
#include "app/QpaPlatform.h"
#include "app/UiText.h"
#include "app/tests/ShellTestSupport.h"

#include <gtest/gtest.h>

using namespace app_test;

TEST(QpaPlatform, OffscreenOnlyWithoutAnyDisplay)
{
    struct Case
    {
        const char* display;
        const char* wayland;
        const char* qpa;
        const char* choice;
    };
    // One of the three being set is enough to leave the choice empty, as with "xcb" alone in the
    // fourth case.
    const Case cases[] = {
        {"", "", "", "offscreen"}, {":0", "", "", ""},        {"", "wayland-0", "", ""},
        {"", "", "xcb", ""},       {"", "", "offscreen", ""}, {":1", "wayland-0", "wayland", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseQpaPlatform(c.display, c.wayland, c.qpa), c.choice)
            << c.display << "|" << c.wayland << "|" << c.qpa;
}

TEST(UiText, CodePageFollowsTheLanguageTable)
{
    CSettingsManager simplified("CHS");
    EXPECT_FALSE(UsesBig5(simplified));
    EXPECT_EQ(ToUiText(simplified, Gbk("驱动")), QStringLiteral("驱动"));
    // The flag picks the code page: false writes GBK, true Big5.
    EXPECT_EQ(FromUiText(QStringLiteral("驱动"), false), Gbk("驱动"));
    CSettingsManager traditional("CHT");
    EXPECT_TRUE(UsesBig5(traditional));
    const std::string big5 = FromUiText(QStringLiteral("驅動"), true);
    // Two characters of two bytes each; UTF-8 would take six. GBK would also give four, so it is
    // reading the bytes back through the traditional settings that shows they are Big5.
    EXPECT_EQ(big5.size(), 4u);
    EXPECT_EQ(ToUiText(traditional, big5), QStringLiteral("驅動"));
}
