#include "services/regional/CTWServiceSync.h"

// The agent-list request that every regional class serves alike: the host or
// the start manager asks for one agent's stock list, which is fetched whole.
void CTWServiceSync::ProcessHostRequest(std::int32_t kind, std::int32_t value)
{
    if (kind != 1)
        return;
    RequestFresh(
        NodePath{static_cast<std::uint16_t>(m_nServiceID), 0x710E, static_cast<std::uint16_t>(value)}, 0);
}
