/*
 * Hands the window's queued items and ticks to the link, dropping items whose length is negative
 * or whose data is missing.
 */
#include "services/content/CDataRecvWnd.h"

#include "services/content/CDRQuoteLink.h"

#include <string_view>

CDataRecvWnd::~CDataRecvWnd()
{
    Uninitialize();
}

void CDataRecvWnd::OnData(int type, int len, const char* data)
{
    if (len < 0 || (!data && len > 0))
        return;
    m_pLink->OnWindowData(type, std::string_view(data, static_cast<std::size_t>(len)));
}

void CDataRecvWnd::OnTick()
{
    m_pLink->OnTick();
}
