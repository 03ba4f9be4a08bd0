// What the mainland services need of the layers above them, as small
// interfaces that those layers implement: the download page's resume after a
// data-store reset. (The market-history service is reached through
// session/ContentRequests.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The download page as a restored service resumes it. Installed by the
// application while its main window exists as a window.
class IMainlandDownloadResume
{
public:
    virtual ~IMainlandDownloadResume() = default;
    // The download state saved when the data store was reset (0 idle,
    // 1 downloading, 2 paused; -1 none saved).
    virtual int SavedDownloadState() const = 0;
    // The page's state now (0 idle, 1 downloading, 2 paused); false when the
    // page does not exist.
    virtual bool DownloadPageState(int& state) const = 0;
    // The download button's actions: start (0 by hand), and continue a paused download.
    virtual void StartDown(int automatic) = 0;
    virtual void ContinueDown() = 0;
};

// What the start-up hands the mainland services; every member may be null.
struct MainlandServiceSetup
{
    IMainlandDownloadResume* downloadResume = nullptr;
    // The host record's build text (its byte-48 text); empty without one.
    std::function<std::string()> hostBuild = {};
};
