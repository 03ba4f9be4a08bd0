// The main window as a person sees it: every control of every tab page lies
// whole inside the page's visible area, for the tab set of every product, at
// the window's own size, and no caption is a bare key of the language tables.
#include "app/CIe.h"
#include "app/controls/CMyTabCtrl.h"
#include "app/tests/WiredWindow.h"
#include "foundation/codec/CUnzipper.h"
#include "settings/CLngTable.h"
#include "settings/LngResource.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <set>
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

// Every key of both language tables, upper-cased: a caption that is one of
// them is a text the table did not give.
std::set<QString> TableKeys()
{
    std::set<QString> keys;
    CUnzipper zip;
    if (!zip.OpenArchiveFromMemory(LngResourceZip()))
        return keys;
    for (const char* entry : {"TPDRVCHS.XML", "TPDRVCHT.XML"}) {
        std::string xml;
        CLngTable table;
        if (!zip.ReadEntry(entry, xml) || !table.Load(xml))
            continue;
        table.ForEach([&keys](const std::string&, const std::string& key, const std::string&) {
            keys.insert(QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size())));
        });
    }
    return keys;
}

// The captions a person reads on `page`: buttons, labels, group boxes, list
// headings and combo items.
std::vector<QString> Captions(QWidget& page)
{
    std::vector<QString> captions;
    for (QWidget* control : page.findChildren<QWidget*>()) {
        if (auto* button = qobject_cast<QAbstractButton*>(control))
            captions.push_back(button->text());
        else if (auto* label = qobject_cast<QLabel*>(control))
            captions.push_back(label->text());
        else if (auto* group = qobject_cast<QGroupBox*>(control))
            captions.push_back(group->title());
        else if (auto* combo = qobject_cast<QComboBox*>(control))
            for (int i = 0; i < combo->count(); ++i)
                captions.push_back(combo->itemText(i));
        else if (auto* header = qobject_cast<QHeaderView*>(control))
            for (int i = 0; i < header->count(); ++i)
                captions.push_back(header->model()->headerData(i, header->orientation()).toString());
    }
    return captions;
}

} // namespace

// Mended: product 61's download page showed the key "BtnViewLastAdForTW" on a
// button, the simplified table having no text for it. No caption of any page
// of any product is a bare key of the language tables.
TEST(PageGeometry, NoCaptionOfAnyPageIsABareKey)
{
    const std::set<QString> keys = TableKeys();
    ASSERT_GT(keys.size(), 200u);
    ASSERT_TRUE(keys.contains("BTNVIEWLASTADFORTW"));
    for (std::int32_t product : kProducts) {
        WiredWindow wired(product);
        CTICKPUMPDlg& window = *wired.dlg;
        CMyTabCtrl& tabs = window.Tabs();
        ASSERT_GT(tabs.GetPageCount(), 0) << product;
        for (int i = 0; i < tabs.GetPageCount(); ++i) {
            EXPECT_FALSE(keys.contains(tabs.GetCaption(i).toUpper())) << product << ": tab " << i;
            QWidget* page = tabs.GetPage(i);
            ASSERT_NE(page, nullptr);
            int read = 0;
            for (const QString& caption : Captions(*page)) {
                ++read;
                EXPECT_FALSE(keys.contains(caption.trimmed().toUpper()))
                    << "product " << product << ", tab " << i << " (" << tabs.GetCaption(i).toStdString()
                    << "): the caption \"" << caption.toStdString() << "\" is a bare key";
            }
            EXPECT_GT(read, 0) << product << ": tab " << i;
        }
    }
}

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
