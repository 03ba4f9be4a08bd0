// One column of the tree-list control: format bits, editor kind, width limits, caption,
// caption image, combo choices and the header's scratch values while it is being sized.
#pragma once

#include "app/controls/TreeListTypes.h"

#include <QString>
#include <cstdint>

class CTreeListColumnInfo
{
public:
    uint32_t m_dwFormat = TLCF_DEFAULT;
    int m_nEditKind = TLCE_STATIC;
    int m_nMinWidth = 0;
    int m_nMaxWidth = 0; // 0: no maximum
    int m_nWidth = 0;
    QString m_strCaption;
    int m_nImage = -1;
    QString m_strChoices; // combo entries separated by "|"
    // While the header sizes the column: the width and the pointer x (plus the
    // horizontal scroll position) at the press; 0 when idle.
    int m_nSizeStartWidth = 0;
    int m_nSizeStartX = 0;
};
