/*
 * Sends a message only while the process link is up and counts what it drops while it is not.
 * Received messages go straight on to the host-command window, with the sender's slot as the item
 * type.
 */
#include "hostlink/CWrenComm.h"

#include "foundation/log/Log.h"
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
    if (len < 0 || (len > 0 && !data))
        return 0;
    if (!IsLinked()) {
        // fetch_add returns the count before this drop, so only the first is logged.
        if (m_droppedUnlinked.fetch_add(1) == 0)
            LOG_ERROR("message of %d bytes to slot %d dropped: the process link is not up (later ones are "
                      "counted)",
                      len, target);
        return 0;
    }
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
    // Reading and zeroing in one step loses no concurrent drop.
    if (auto dropped = m_droppedUnlinked.exchange(0); dropped > 0)
        LOG_ERROR("%lld messages were dropped while the process link was not up", dropped);
    std::string linked = HostFourByteMessage(kHostMessageLinked);
    Send(linked.data(), static_cast<int>(linked.size()), -1);
}
