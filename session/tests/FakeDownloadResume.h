// The download page as the market services' tests see it: a saved state, a
// page state (or no page), and the button actions recorded as text.
#pragma once

#include "session/DownloadResume.h"

#include <string>
#include <vector>

class CFakeDownloadResume : public IDownloadResume
{
public:
    int SavedDownloadState() const override { return saved; }
    bool DownloadPageState(int& value) const override
    {
        value = state;
        return page;
    }
    void StartDown(int automatic) override { actions.push_back("start " + std::to_string(automatic)); }
    void ContinueDown() override { actions.push_back("continue"); }

    int saved = 1;
    int state = 0;
    bool page = true;
    std::vector<std::string> actions;
};

// The cases every restored market service answers alike: what the saved and
// page states make of one resume, given once per restored start.
struct DownloadResumeCase
{
    const char* what;
    int restore, saved, state;
    bool page;
    std::vector<std::string> actions;

    // A fake in this case's states.
    void Prepare(CFakeDownloadResume& resume) const
    {
        resume.saved = saved;
        resume.state = state;
        resume.page = page;
    }
};

inline const std::vector<DownloadResumeCase>& DownloadResumeCases()
{
    static const std::vector<DownloadResumeCase> cases = {
        {"idle page: started by hand once", 1, 1, 0, true, {"start 0"}},
        {"paused page: continued once", 1, 1, 2, true, {"continue"}},
        {"a running download is never paused", 1, 1, 1, true, {}},
        {"no download ran at the reset", 1, 0, 0, true, {}},
        {"no state saved", 1, -1, 0, true, {}},
        {"not restored", 0, 1, 0, true, {}},
        {"no page", 1, 1, 0, false, {}},
    };
    return cases;
}
