// The reduced regional service (service ids 103-106, 108, 203 and 204): a
// synchronising service in everything but its start, which asks only for the
// whole-market snapshot nodes of its own market (deleting the stored ones of
// its mirror market first) or, for 203 and 204, for its code table. It asks
// for no market access of its own (the factory sets the no-start-manager flag).
// User-interface thread only.
#pragma once

#include "services/regional/CTWServiceSync.h"
#include "session/ServiceKinds.h"

class CDummyService : public CTWServiceSync, public IDummyService
{
public:
    using CTWServiceSync::CTWServiceSync;

    void OnStart() override;

    // The market whose stored whole-market nodes this service replaces (0: none).
    static std::int32_t MirrorOf(std::int32_t serviceId);

    // ---- IDummyService ----------------------------------------------------------
    // The chip batch of the market service's companion (product 61: types 31-33).
    void AddChipRequest(const ChipRequestList& requests, std::int32_t code) override;

private:
    void ShowStartLine();
    // The mirror's stored nodes may go: it does not run, or it takes its
    // snapshots from this service.
    bool MayClearMirror(std::int32_t mirror) const;
};
