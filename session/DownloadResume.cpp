/*
 * Starts an idle page's download or continues a paused one; the try counts even when the saved
 * state rules it out.
 */
#include "session/DownloadResume.h"

void ResumeDownloadAfterReset(IDownloadResume* resume, std::int32_t restore, bool& tried)
{
    if (restore != 1 || tried || !resume)
        return;
    tried = true;
    int state = 0;
    if (resume->SavedDownloadState() != 1 || !resume->DownloadPageState(state))
        return;
    if (state == 0)
        resume->StartDown(0);
    else if (state == 2)
        resume->ContinueDown();
}
