/*
 * Holds the fixed page table and decides by product which pages are made and which get a tab.
 * HasPageTab asks IsPageCreated first, so a page may exist without a tab but never the reverse.
 */
#include "app/MainWindowPages.h"

#include "session/ProductIds.h"

#include <QWidget>

namespace {

constexpr std::int32_t kProductQuickDownload = 151;

// Rows follow the PageKind values, and each sets either textKey or fixedText, leaving the other
// null.
const std::array<PageRule, kPageKindCount> kPageTable = {{
    {PageKind::SignIn, 173, "TabSignIn", nullptr},
    {PageKind::Status, 214, "TabStatus", nullptr},
    {PageKind::Download, 216, "TabDownload", nullptr},
    {PageKind::Log, 219, "TabLog", nullptr},
    {PageKind::Port, 233, "TabPort", nullptr},
    {PageKind::QuickDownload, 237, nullptr, "快速下载"},
    {PageKind::Proxy, 177, "TabProxy", nullptr},
}};

} // namespace

const std::array<PageRule, kPageKindCount>& PageTable()
{
    return kPageTable;
}

bool IsPageCreated(PageKind kind, std::int32_t productId)
{
    switch (kind) {
    case PageKind::Port:
        return productId == kProductRegional;
    case PageKind::QuickDownload:
        return productId == kProductQuickDownload;
    default:
        return true;
    }
}

bool HasPageTab(PageKind kind, std::int32_t productId)
{
    if (!IsPageCreated(kind, productId))
        return false;
    switch (kind) {
    case PageKind::SignIn:
        return productId != kProductNoServerList && productId != kProductHostSignIn;
    case PageKind::Download:
    case PageKind::Proxy:
        return productId != kProductNoServerList;
    default:
        return true;
    }
}

std::unique_ptr<QWidget> MakePlaceholderPage(QWidget& parent, int templateId)
{
    // Both the parent and the pointer can delete the widget. Deleting it through the pointer
    // detaches it from the parent, so the pointer must let go before the parent is destroyed.
    auto page = std::make_unique<QWidget>(&parent);
    page->setObjectName(QStringLiteral("page%1").arg(templateId));
    return page;
}
