// The main window as a person sees it: every control of every tab page lies
// whole inside the page's visible area, for the tab set of every product, at
// the window's own size.
#include "app/CIe.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/tests/WiredWindow.h"

#include <QAbstractButton>
#include <QLabel>
#include <gtest/gtest.h>
#include <sstream>

using namespace app_test;

namespace {

// The products whose tab sets differ: the plain one, the regional edition
// (port page), the product without catalogue (no sign-in, no download tab),
// the quick download (151), the hint (203), the password change (219), the
// register (131) and partner (10006) buttons, and the host's own sign-in (10001).
const std::int32_t kProducts[] = {1, 61, 66, 131, 151, 203, 219, 10006, 10001};

QString Describe(const QWidget& widget)
{
    QString name = QString::fromLatin1(widget.metaObject()->className());
    if (!widget.objectName().isEmpty())
        name += " '" + widget.objectName() + "'";
    if (auto* button = qobject_cast<const QAbstractButton*>(&widget))
        name += " \"" + button->text() + "\"";
    else if (auto* label = qobject_cast<const QLabel*>(&widget))
        name += " \"" + label->text().left(20) + "\"";
    return name;
}

// Every control shown on `page` that leaves the page's visible area or its
// parent, one line each.
std::vector<std::string> ControlsCut(const CTICKPUMPDlg& window, QWidget& page)
{
    std::vector<std::string> cut;
    // What of the page shows: the page inside the tab control inside the window.
    const QRect tabs(page.mapFrom(&window.Tabs(), QPoint(0, 0)), window.Tabs().size());
    const QRect whole(page.mapFrom(&window, QPoint(0, 0)), window.size());
    const QRect visible = page.rect() & tabs & whole;
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (control->isWindow() || !control->isVisibleTo(&page))
            continue;
        const QRect onPage(control->mapTo(&page, QPoint(0, 0)), control->size());
        std::ostringstream line;
        if (!visible.contains(onPage)) {
            line << Describe(*control).toStdString() << " at (" << onPage.x() << "," << onPage.y() << " "
                 << onPage.width() << "x" << onPage.height() << ") outside the visible page ("
                 << visible.width() << "x" << visible.height() << ")";
            cut.push_back(line.str());
            continue;
        }
        QWidget* parent = control->parentWidget();
        if (parent && !parent->rect().contains(control->geometry())) {
            line << Describe(*control).toStdString() << " outside its parent "
                 << Describe(*parent).toStdString();
            cut.push_back(line.str());
        }
    }
    return cut;
}

} // namespace

// Mended: the pages placed their buttons below the 196 px that the tab area
// leaves them (sign-in, the status page's five buttons, the proxy's save, the
// download page's maintenance buttons, the quick download's start and stop).
TEST(PageGeometry, EveryControlOfEveryPageLiesInsideThePageForEveryProduct)
{
    for (std::int32_t product : kProducts) {
        WiredWindow wired(product);
        CTICKPUMPDlg& window = *wired.dlg;
        window.show();
        CMyTabCtrl& tabs = window.Tabs();
        ASSERT_GT(tabs.GetPageCount(), 0) << product;
        EXPECT_TRUE(window.rect().contains(tabs.geometry())) << product;
        EXPECT_TRUE(window.rect().contains(window.WebArea().geometry())) << product;
        EXPECT_FALSE(tabs.geometry().intersects(window.WebArea().geometry())) << product;
        for (int i = 0; i < tabs.GetPageCount(); ++i) {
            ASSERT_EQ(tabs.SelectPage(i), 1) << product << " tab " << i;
            QWidget* page = tabs.GetPage(i);
            ASSERT_NE(page, nullptr);
            QCoreApplication::processEvents();
            for (const std::string& cut : ControlsCut(window, *page))
                ADD_FAILURE() << "product " << product << ", tab " << i << " ("
                              << tabs.GetCaption(i).toStdString() << "): " << cut;
        }
        window.hide();
    }
}
