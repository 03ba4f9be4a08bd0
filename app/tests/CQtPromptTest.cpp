// The message box of the driver: a server's message of a megabyte shows its
// head, marked as cut, and leaves one escaped line of bounded length on stderr;
// one server's box is open at a time, and the program's own open beside it.
#include "app/CQtPrompt.h"

#include "app/MessageBoxShape.h"
#include "app/ShownText.h"
#include "app/UiText.h"
#include "settings/CSettingsManager.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

TEST(CQtPrompt, AServersLongMessageShowsItsHeadAndLogsOneEscapedLine)
{
    CTempProgramFolder home;
    CSettingsManager settings{"CHS"};
    CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });
    const std::string text = "message-7303\r\n2026-12-14 20:40:00 forged\x1B[2J" + std::string(1 << 20, 'm');
    testing::internal::CaptureStderr();
    prompt.ShowServerMessage(GbkText(text));
    const std::string err = testing::internal::GetCapturedStderr();

    QMessageBox* box = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QMessageBox*>(widget))
            box = found;
    ASSERT_NE(box, nullptr);
    const QString shown = WithoutJoiners(box->text());
    EXPECT_TRUE(shown.startsWith(QStringLiteral("message-7303\r\n2026-12-14 20:40:00 forged")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…（已截断）"))) << shown.right(20).toStdString();
    EXPECT_LE(shown.size(), 4096 + 6);
    box->close();

    EXPECT_EQ(err.find("forged"), err.rfind("forged")) << err.substr(0, 2000);
    EXPECT_NE(err.find("message-7303\\r\\n2026-12-14 20:40:00 forged\\x1B[2J"), std::string::npos)
        << err.substr(0, 2000);
    EXPECT_EQ(err.find('\x1B'), std::string::npos);
    EXPECT_LT(err.size(), 1024u);
}

// Mended: a server's message that looked like markup was read by Qt as rich
// text, which loads the files its images name (a message naming /dev/zero
// took the driver past its memory). Now a box shows the text as it is.
TEST(CQtPrompt, AServersMessageThatLooksLikeMarkupShowsAsTheTextItIs)
{
    CTempProgramFolder home;
    CSettingsManager settings{"CHS"};
    CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });
    QImage picture(300, 300, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const std::string path = home.Path() + "/big.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    const std::string text = "<b>bold</b><img src=\"" + path + "\">";
    prompt.ShowServerMessage(GbkText(text));
    QLabel* shown = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
            for (QLabel* label : box->findChildren<QLabel*>())
                shown = label->text() == QString::fromStdString(text) ? label : shown;
            ASSERT_NE(shown, nullptr);
            EXPECT_LT(shown->sizeHint().height(), 100) << "the picture is not laid out";
            box->close();
        }
    }
    EXPECT_NE(shown, nullptr);
}

namespace {

// The prompt's boxes that are shown, by their text.
std::vector<QMessageBox*> ShownBoxes()
{
    std::vector<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.push_back(box);
    return boxes;
}

std::size_t CountOf(const std::string& text, const std::string& needle)
{
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

// Mended: every server's message opened a box of its own, and thousands of
// them froze the driver. Now one server's box is open, eight messages wait for
// it, the rest are dropped, each with its line, and closing the box shows the
// next.
TEST(CQtPrompt, ShowsOneBoxAtATimeWithAShortListWaitingForIt)
{
    CTempProgramFolder home;
    CSettingsManager settings{"CHS"};
    const std::size_t before = ShownBoxes().size();
    {
        CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });
        testing::internal::CaptureStderr();
        for (int i = 1; i <= 3000; ++i)
            prompt.ShowServerMessage(GbkText("message " + std::to_string(i)));
        const std::string err = testing::internal::GetCapturedStderr();

        auto boxes = ShownBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back()->text(), QStringLiteral("message 1"));
        EXPECT_EQ(prompt.WaitingMessages(), 8u);
        EXPECT_EQ(CountOf(err, "this message waits for it"), 8u);
        EXPECT_EQ(CountOf(err, "this one is dropped"), 2991u);
        EXPECT_NE(err.find("this one is dropped: message 3000"), std::string::npos);

        boxes.back()->close();
        boxes = ShownBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back()->text(), QStringLiteral("message 2"));
        EXPECT_EQ(prompt.WaitingMessages(), 7u);
    }
    // The prompt takes its box with it.
    EXPECT_EQ(ShownBoxes().size(), before);
}

// Mended: a box made only as wide as its short text had its title cut by the
// window manager ("W...动"). A box is as wide as its title needs in a bold
// font beside the frame's icon and buttons, and its Chinese words stay
// whole where its lines break.
TEST(CQtPrompt, ABoxIsWideEnoughForItsWholeTitle)
{
    CTempProgramFolder home;
    CSettingsManager settings{"CHS"};
    const QString title = QStringLiteral("WrenTrader驱动 V3.60.2025.1231");
    CQtPrompt prompt(settings, [&] { return title; });
    prompt.ShowMessage(GbkText(ToGbk(QStringLiteral("保存设置完成!"))));
    auto boxes = ShownBoxes();
    ASSERT_FALSE(boxes.empty());
    QMessageBox* box = boxes.back();
    QCoreApplication::processEvents();
    QFont bold = box->font();
    bold.setBold(true);
    EXPECT_GE(box->width(), QFontMetrics(bold).horizontalAdvance(title) + kTitleFrameRoom);
    EXPECT_EQ(WithoutJoiners(box->text()), QStringLiteral("保存设置完成!"));
    box->close();
}

// Mended: the servers' boxes and the program's shared one list, so that a
// server's flood dropped the boxes the user's own actions asked for. Now the
// program's box opens at once, whatever a server sent, and the servers' bound
// holds beside it.
TEST(CQtPrompt, AServersFloodNeverHoldsBackTheProgramsOwnBox)
{
    enum class Kind
    {
        Servers, // `count` messages of a server
        Program, // one message of the program's own
        Close,   // the open server's box is closed
    };
    struct Event
    {
        Kind kind;
        int count = 0;
    };
    struct Case
    {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> shown; // the boxes open at the end
        std::size_t waiting;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"a flood, then the program's box",
         {{Kind::Servers, 3000}, {Kind::Program}, {Kind::Servers, 5}},
         {"server 1", "program 1"},
         8,
         2991 + 5},
        {"the program's box, then a flood",
         {{Kind::Program}, {Kind::Servers, 3000}},
         {"program 1", "server 1"},
         8,
         2991},
        {"a flood whose box is closed, then two of the program's",
         {{Kind::Servers, 3000}, {Kind::Close}, {Kind::Program}, {Kind::Program}},
         {"server 2", "program 1", "program 2"},
         7,
         2991},
    };
    CTempProgramFolder home;
    CSettingsManager settings{"CHS"};
    const std::size_t before = ShownBoxes().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CQtPrompt prompt(settings, [] { return QStringLiteral("box"); });
            int servers = 0, programs = 0;
            testing::internal::CaptureStderr();
            for (const Event& event : c.events) {
                switch (event.kind) {
                case Kind::Servers:
                    for (int i = 0; i < event.count; ++i)
                        prompt.ShowServerMessage(GbkText("server " + std::to_string(++servers)));
                    break;
                case Kind::Program:
                    prompt.ShowMessage(GbkText("program " + std::to_string(++programs)));
                    break;
                case Kind::Close:
                    for (QMessageBox* box : ShownBoxes())
                        if (box->text().startsWith(QStringLiteral("server")))
                            box->close();
                    break;
                }
            }
            const std::string err = testing::internal::GetCapturedStderr();
            std::vector<std::string> shown;
            for (QMessageBox* box : ShownBoxes())
                shown.push_back(box->text().toStdString());
            std::sort(shown.begin(), shown.end());
            std::vector<std::string> expected = c.shown;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(shown, expected);
            EXPECT_EQ(prompt.WaitingMessages(), c.waiting);
            EXPECT_EQ(CountOf(err, "this one is dropped"), c.dropped);
            EXPECT_EQ(CountOf(err, "dropped: program"), 0u);
        }
        // The prompt takes its boxes with it, the program's too.
        EXPECT_EQ(ShownBoxes().size(), before);
    }
}
