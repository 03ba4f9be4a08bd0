// The market-level host senders that the lifecycle calls. Until the record
// builders are in place they send nothing; each says so in the log once.
#include "foundation/log/Log.h"
#include "session/CBaseService.h"

#include <atomic>

namespace {

void NoteNotBuilt(std::atomic<bool>& noted, const char* what)
{
    if (!noted.exchange(true))
        LOG_LINE("%s: the market-level senders are not built; nothing is sent", what);
}

std::atomic<bool> g_snapshotNoted{false};
std::atomic<bool> g_clearNoted{false};
std::atomic<bool> g_hisTimeNoted{false};

} // namespace

void CBaseService::SendMktSnapshot(const std::vector<std::int32_t>& codes, bool /*basic*/)
{
    if (!codes.empty())
        NoteNotBuilt(g_snapshotNoted, "SendMktSnapshot");
}

void CBaseService::ClearHistoryData(std::int32_t /*code*/, std::int32_t /*kind*/)
{
    NoteNotBuilt(g_clearNoted, "ClearHistoryData");
}

void CBaseService::SendLastHisTimeMsg(const std::string& /*text*/, std::int32_t /*kind*/)
{
    NoteNotBuilt(g_hisTimeNoted, "SendLastHisTimeMsg");
}
