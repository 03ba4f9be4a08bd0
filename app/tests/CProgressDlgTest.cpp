/*
 * Drives the progress window through its setters and reads the result back from its Qt widgets:
 * title, status label and bar. Texts go in as encoded bytes and are compared as QString, so each
 * comparison also checks the decoding. One test holds the window through the upgrader's interface
 * and looks up the real widget among the application's top-level ones; another renders it and
 * compares pixels. Each test makes its own window and calls Create before it sets anything.
 */
#include "app/CProgressDlg.h"

#include "app/CUpgradeUi.h"
#include "app/UiText.h"
#include "settings/CSettingsManager.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <gtest/gtest.h>

TEST(CProgressDlg, IsMadeHiddenWithTheTemplatesTexts)
{
    CProgressDlg dlg(false);
    // Construction alone gives no window: IsWindow turns true with Create, and the widget still
    // stays hidden.
    EXPECT_FALSE(dlg.IsWindow());
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.IsWindow());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.windowTitle(), "Dialog");
    EXPECT_EQ(dlg.Status()->text(), "Static");
    EXPECT_EQ(std::make_tuple(dlg.Bar()->minimum(), dlg.Bar()->maximum(), dlg.Bar()->value()),
              std::make_tuple(0, 100, 0));
    EXPECT_EQ(dlg.pos(), QPoint(0, 0));
    EXPECT_EQ(dlg.size(), QSize(CProgressDlg::kWidth, CProgressDlg::kHeight));
}

TEST(CProgressDlg, SettersFollowTheirContract)
{
    CProgressDlg dlg(false);
    dlg.Create();
    // SetTitle fills the status label as well as the title, while SetText changes the label alone,
    // so a status text has to be set after the title.
    dlg.SetTitle(ToGbk(QStringLiteral("正在重启程序")));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("正在重启程序"));
    EXPECT_EQ(dlg.Status()->text(), QStringLiteral("正在重启程序"));
    dlg.SetText(ToGbk(QStringLiteral("开始关闭程序...")));
    EXPECT_EQ(dlg.Status()->text(), QStringLiteral("开始关闭程序..."));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("正在重启程序"));
    dlg.StepBy(1);
    EXPECT_EQ(dlg.Bar()->value(), 1) << "the default range 0..100";
    // SetPos brings its own range with it: the maximum drops from 100 to 20 along with the new
    // position.
    dlg.SetPos(0);
    EXPECT_EQ(std::make_tuple(dlg.Bar()->maximum(), dlg.Bar()->value()), std::make_tuple(20, 0));
    for (int i = 0; i < 25; ++i)
        dlg.StepBy(1);
    EXPECT_EQ(dlg.Bar()->value(), 20) << "held inside the range";
    // A new range keeps the position reached, so the step goes from 20 to 1020.
    dlg.SetRange(0, 2500);
    dlg.StepBy(1000);
    EXPECT_EQ(dlg.Bar()->value(), 1020);
    dlg.Move(30, 40);
    EXPECT_EQ(dlg.Rect().left, 30);
    EXPECT_EQ(dlg.Rect().top, 40);
    dlg.Destroy();
    EXPECT_FALSE(dlg.IsWindow());
    dlg.SetText("x"); // nothing to set any more
    EXPECT_FALSE(dlg.isVisible());
}

// Mended: the window decoded every text as GBK, so the traditional table's
// Big5 showed "正在重啟程序" as "タ币祘" and three unreadable characters. The
// window the upgrader gets shows each table's texts whole.
TEST(CProgressDlg, ShowsTheTextsOfEitherLanguageTableWhole)
{
    struct Case
    {
        const char* language;
        QString restart, close1, close2, close3;
    };
    const Case cases[] = {
        {"CHS", QStringLiteral("正在重启程序"), QStringLiteral("开始关闭程序..."),
         QStringLiteral("正在关闭程序，请稍候..."), QStringLiteral("程序已关闭，即将重启...")},
        {"CHT", QStringLiteral("正在重啟程序"), QStringLiteral("開始關閉程序..."),
         QStringLiteral("正在關閉程序，請稍候..."), QStringLiteral("程序已關閉，即將重啟...")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const CSettingsManager settings(c.language);
        CUpgradeUi ui(settings);
        const std::unique_ptr<IProgressDlg> dlg = ui.CreateProgressDlg();
        ASSERT_TRUE(dlg->Create());
        // The upgrader holds it through its interface: the window is found as a person would.
        CProgressDlg* window = nullptr;
        // The cast skips other widgets and IsWindow skips dialogs without a window. The last match
        // wins, so this relies on one created progress window at a time.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* progress = dynamic_cast<CProgressDlg*>(top); progress && progress->IsWindow())
                window = progress;
        ASSERT_NE(window, nullptr);
        dlg->SetTitle(settings.FindLngText("Upgrade", "Restart"));
        EXPECT_EQ(window->windowTitle(), c.restart);
        EXPECT_EQ(window->Status()->text(), c.restart);
        const std::pair<const char*, QString> statuses[] = {
            {"Close1", c.close1}, {"Close2", c.close2}, {"Close3", c.close3}};
        for (const auto& [key, shown] : statuses) {
            dlg->SetText(settings.FindLngText("Upgrade", key));
            EXPECT_EQ(window->Status()->text(), shown) << key;
        }
        dlg->Destroy();
    }
}

TEST(CProgressDlg, PaintsItsBarAsFarAsItsPosition)
{
    CProgressDlg dlg(false);
    dlg.Create();
    dlg.SetPos(10); // half of 0..20
    dlg.Show();
    QImage image(dlg.size(), QImage::Format_ARGB32);
    // A new QImage holds uninitialised pixels, so it is filled before rendering.
    image.fill(Qt::white);
    dlg.render(&image);
    const QRect bar = dlg.Bar()->geometry();
    // The samples lie at 1/8 and 7/8 of the width, on either side of the half where the fill ends.
    const QColor early = image.pixelColor(bar.left() + bar.width() / 8, bar.center().y());
    const QColor late = image.pixelColor(bar.left() + bar.width() * 7 / 8, bar.center().y());
    EXPECT_NE(early, late) << "the filled part differs from the empty part";
    dlg.SetPos(20);
    QImage full(dlg.size(), QImage::Format_ARGB32);
    full.fill(Qt::white);
    dlg.render(&full);
    // At 20 of 20 the fill reaches the right-hand sample, which must take the colour the left one
    // had at half.
    EXPECT_EQ(full.pixelColor(bar.left() + bar.width() * 7 / 8, bar.center().y()), early);
}
