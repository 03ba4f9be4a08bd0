// The receive window of the external quote library's link: a CDataWnd whose
// queued items (history answers, and every answer made on another thread) and
// tick go to the link.
#pragma once

#include "foundation/thread/CDataWnd.h"

class CDRQuoteLink;

class CDataRecvWnd final : public CDataWnd
{
public:
    explicit CDataRecvWnd(CDRQuoteLink& link) : m_pLink(&link) {}
    ~CDataRecvWnd() override;

protected:
    void OnData(int type, int len, const char* data) override;
    void OnTick() override;

private:
    CDRQuoteLink* m_pLink;
};
