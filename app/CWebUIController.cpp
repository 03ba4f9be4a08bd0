/*
 * Turns two switches into Qt frame and scroll-bar settings; both bars share one policy and, when
 * allowed, appear only on overflow.
 */
#include "app/CWebUIController.h"

#include "app/CIe.h"

void CWebUIController::Apply(CIe& browser) const
{
    browser.setFrameShape(m_bShow3DBorder ? QFrame::StyledPanel : QFrame::NoFrame);
    Qt::ScrollBarPolicy policy = m_bShowScrollBars ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    browser.setVerticalScrollBarPolicy(policy);
    browser.setHorizontalScrollBarPolicy(policy);
}
