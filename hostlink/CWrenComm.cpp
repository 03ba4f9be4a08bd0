#include "hostlink/CWrenComm.h"

#include "hostlink/CWrenCommData.h"
#include "hostlink/HostMessages.h"

CWrenComm& CWrenComm::GetInstance()
{
    static CWrenComm instance;
    return instance;
}

CWrenComm::~CWrenComm()
{
    Stop();
}

int CWrenComm::Send(const void* data, int len, int target)
{
    if (!IsLinked() || len < 0 || (len > 0 && !data))
        return 0;
    return PostToSendThread(target, data, len);
}

void CWrenComm::OnReceive(const char* data, int len, int fromSlot)
{
    CWrenCommData::GetInstance().SendData(fromSlot, data, len);
}

void CWrenComm::OnStarted()
{
    if (!IsLinked())
        return;
    std::string linked = HostFourByteMessage(kHostMessageLinked);
    Send(linked.data(), static_cast<int>(linked.size()), -1);
}
