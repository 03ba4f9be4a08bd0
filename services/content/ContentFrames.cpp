#include "services/content/ContentFrames.h"

#include "hostlink/CWrenComm.h"
#include "hostlink/HostMessages.h"
#include "session/SessionPeers.h"

namespace {

// The process's link as a host sender.
class CProcessLinkSender final : public IHostSender
{
public:
    int Send(const void* data, int len, int target) override
    {
        return CWrenComm::GetInstance().Send(data, len, target);
    }
};

} // namespace

std::string XmlFrame(std::int32_t subType, std::string_view text)
{
    std::string frame = HostFrame::Head(kHostFrameRecords, subType, 1);
    frame.append(text);
    return frame;
}

std::string EmptyFrame(std::int32_t subType)
{
    return HostFrame::Head(kHostFrameRecords, subType, 0);
}

IHostSender& HostSenderOf(const SessionContext& context)
{
    static CProcessLinkSender link;
    return context.host ? *context.host : link;
}

int SendToHost(const SessionContext& context, std::string_view message)
{
    return HostSenderOf(context).Send(message.data(), static_cast<int>(message.size()), -1);
}
