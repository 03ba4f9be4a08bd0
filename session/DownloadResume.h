// The download page as the market services resume it after a data-store
// reset: a small interface the application implements, and the choice every
// market service makes with it when its code table arrives. User-interface
// thread only.
#pragma once

#include <cstdint>

// The download page as a restored service resumes it. Installed by the
// application while its main window exists as a window.
class IDownloadResume
{
public:
    virtual ~IDownloadResume() = default;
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

// A restored service (`restore` 1) resumes the download that ran when the data
// store was reset: once per restored start (`tried` is the service's flag for
// the start, cleared when it starts; set here), and only to start or continue
// it, so that a later code table never pauses it again. Null `resume`:
// nothing, the flag untouched.
void ResumeDownloadAfterReset(IDownloadResume* resume, std::int32_t restore, bool& tried);
