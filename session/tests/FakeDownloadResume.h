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
