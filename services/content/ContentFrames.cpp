/*
 * Builds record-frame messages as byte strings and passes finished ones to the host sender found
 * through the session context.
 */
#include "services/content/ContentFrames.h"

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"
#include "session/HostSend.h"

std::string XmlFrame(std::int32_t subType, std::string_view text)
{
    std::string frame = HostFrame::Head(kHostFrameRecords, subType, 1);
    // Appended by the view's length, so zero bytes inside the text travel too.
    frame.append(text);
    return frame;
}

std::string EmptyFrame(std::int32_t subType)
{
    return HostFrame::Head(kHostFrameRecords, subType, 0);
}

int SendToHost(const SessionContext& context, std::string_view message, HostPost post, int target)
{
    return HostPayload::HostSenderOf(context).Send(HostMessage::Copy(message, post, target));
}
