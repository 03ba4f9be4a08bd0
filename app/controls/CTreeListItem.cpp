#include "app/controls/CTreeListItem.h"

CTreeListItem::CTreeListItem(int columns)
{
    if (columns > 0)
        m_texts.resize(static_cast<size_t>(columns));
}

CTreeListItem::~CTreeListItem()
{
    if (!m_pChild && !m_pNext)
        return;
    // A deep or long chain would overflow the stack if every item freed its links
    // recursively: take them over here and free each item once its links are gone.
    std::vector<std::unique_ptr<CTreeListItem>> pending;
    if (m_pChild)
        pending.push_back(std::move(m_pChild));
    if (m_pNext)
        pending.push_back(std::move(m_pNext));
    while (!pending.empty()) {
        std::unique_ptr<CTreeListItem> item = std::move(pending.back());
        pending.pop_back();
        if (item->m_pChild)
            pending.push_back(std::move(item->m_pChild));
        if (item->m_pNext)
            pending.push_back(std::move(item->m_pNext));
    }
}

const QString* CTreeListItem::GetItemText(int column) const
{
    if (column < 0 || column >= GetTextCount())
        return nullptr;
    return &m_texts[static_cast<size_t>(column)];
}

bool CTreeListItem::SetItemText(int column, const QString& text)
{
    if (column < 0 || column >= GetTextCount())
        return false;
    m_texts[static_cast<size_t>(column)] = text;
    return true;
}
