// The history-synchronising mainland services (513, 514, 769, 770, 775-777):
// for now the mainland service core itself; their synchronising history
// requests come with the data-request router.
#pragma once

#include "services/mainland/CSHService.h"

class CSHServiceHisSyns : public CSHService
{
public:
    using CSHService::CSHService;
};
