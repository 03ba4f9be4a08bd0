// What the mainland services need of the layers above them: the download
// page's resume after a data-store reset (session/DownloadResume.h) and the
// host's build text. (The market-history service is reached through
// session/ContentRequests.h.)
#pragma once

#include "session/DownloadResume.h"

#include <functional>
#include <string>

// What the start-up hands the mainland services; every member may be null.
struct MainlandServiceSetup
{
    IDownloadResume* downloadResume = nullptr;
    // The host record's build text (its byte-48 text); empty without one.
    std::function<std::string()> hostBuild = {};
};
