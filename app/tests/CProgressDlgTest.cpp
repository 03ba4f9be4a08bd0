#include "app/CProgressDlg.h"

#include "app/UiText.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <gtest/gtest.h>

TEST(CProgressDlg, IsMadeHiddenWithTheTemplatesTexts)
{
    CProgressDlg dlg;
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
    CProgressDlg dlg;
    dlg.Create();
    dlg.SetTitle(ToGbk(QStringLiteral("正在重启程序")));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("正在重启程序"));
    EXPECT_EQ(dlg.Status()->text(), QStringLiteral("正在重启程序"));
    dlg.SetText(ToGbk(QStringLiteral("开始关闭程序...")));
    EXPECT_EQ(dlg.Status()->text(), QStringLiteral("开始关闭程序..."));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("正在重启程序"));
    dlg.StepBy(1);
    EXPECT_EQ(dlg.Bar()->value(), 1) << "the default range 0..100";
    dlg.SetPos(0);
    EXPECT_EQ(std::make_tuple(dlg.Bar()->maximum(), dlg.Bar()->value()), std::make_tuple(20, 0));
    for (int i = 0; i < 25; ++i)
        dlg.StepBy(1);
    EXPECT_EQ(dlg.Bar()->value(), 20) << "held inside the range";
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

TEST(CProgressDlg, PaintsItsBarAsFarAsItsPosition)
{
    CProgressDlg dlg;
    dlg.Create();
    dlg.SetPos(10); // half of 0..20
    dlg.Show();
    QImage image(dlg.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    dlg.render(&image);
    const QRect bar = dlg.Bar()->geometry();
    const QColor early = image.pixelColor(bar.left() + bar.width() / 8, bar.center().y());
    const QColor late = image.pixelColor(bar.left() + bar.width() * 7 / 8, bar.center().y());
    EXPECT_NE(early, late) << "the filled part differs from the empty part";
    dlg.SetPos(20);
    QImage full(dlg.size(), QImage::Format_ARGB32);
    full.fill(Qt::white);
    dlg.render(&full);
    EXPECT_EQ(full.pixelColor(bar.left() + bar.width() * 7 / 8, bar.center().y()), early);
}
