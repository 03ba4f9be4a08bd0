// The bulletins of the server-computed content service in the bulletin window:
// the service decodes the answer and the window shows the bulletins valid
// today, as plain text.
#include "app/CDlgBulletin.h"
#include "app/tests/AppTestSupport.h"
#include "services/content/CServerCalcService.h"
#include "services/content/tests/ContentTestSupport.h"

#include <QPlainTextEdit>

using namespace content_test;

namespace {

// Lays out one record: the title in a field of 256, start and end dates as yyyymmdd numbers, the
// text's length in bytes, then the text with no terminator.
std::string Entry(const std::string& title, std::int32_t start, std::int32_t end, const std::string& text)
{
    return SimContent::Field(title, 256) +
           ByteWriter().I32(start).I32(end).I32(static_cast<std::int32_t>(text.size())).Take() + text;
}

} // namespace

TEST(ServerCalcBulletins, ABulletinAnswerShowsTodaysBulletinsOnly)
{
    // Declared before the harness, so it is destroyed after it; the window keeps working with a
    // pointer to it.
    app_test::CFakeDesktop desktop;
    desktop.workArea = QRect(0, 0, 800, 600);
    CDlgBulletin* window = nullptr;
    CServiceHarness s;
    ContentDeps deps;
    // Today is fixed at 20240301, and `window` stays null until the service calls this.
    deps.makeBulletinWindow = [&]() -> std::unique_ptr<IBulletinWindow> {
        auto made = std::make_unique<CDlgBulletin>(CDlgBulletin::Peers{&desktop, [] { return 20240301; }});
        window = made.get();
        return made;
    };
    auto& service = s.Add<CServerCalcService>(2064, deps);
    ASSERT_TRUE(s.Connect(kSessionWaitMs));
    service.Start();
    service.ProcessHostRequest(1, 998);
    // Old ended the day before and Later starts the day after; Today starts and ends on 20240301,
    // so both bounds must count as valid.
    const std::string data = ByteWriter().I32(3).Take() + Entry("Old", 20240101, 20240229, "gone") +
                             Entry("Today", 20240301, 20240301, "<b>bold</b> &amp;") +
                             Entry("Later", 20240302, 20240310, "not yet");
    // The path repeats the service's 2064 and the 998 requested above.
    Answer(service, NodePath{2064, 998, 0}, SimContent::PackBlock(data));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    // Read as HTML, the text would come back as "bold &".
    EXPECT_EQ(window->Edit().toPlainText(), QString("Today\n\n        <b>bold</b> &amp;\n\n"
                                                    "------------------------------------\n\n"))
        << "the markup stays text";
}
