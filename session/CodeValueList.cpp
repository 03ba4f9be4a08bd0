/*
 * Turns code and value pairs into one record frame and sends it to the target; an empty list, or
 * one past the frame's room, sends nothing.
 */
#include "session/CodeValueList.h"

#include "hostlink/wire/HostPayload.h"
#include "session/CBaseService.h"
#include "session/FrameRoom.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

void SendMktCodeValueList(const CBaseService& service, std::span<const CodeValuePair> records, int target)
{
    using namespace HostPayload;
    if (records.empty())
        return;
    // Room is asked for all pairs, including those with code 0 that add no item, so the frame may
    // end up shorter.
    auto frame = FrameRoom::BeginRecordFrame(kCodeValueSubType, kCodeValueItemBytes, records.size(),
                                             "code-value list", service.m_strLabel);
    if (!frame)
        return;
    for (const auto& pair : records) {
        if (pair.code == 0)
            continue;
        std::uint8_t* item = frame->AddItem();
        PutM16(item, 0, static_cast<std::uint16_t>(service.m_nMarket));
        PutM32(item, 16, pair.code);
        PutM32(item, 48, Low32(static_cast<double>(pair.value)));
    }
    SendFrame(service.Context(), frame->Finish(), HostPost::State(), target);
}
