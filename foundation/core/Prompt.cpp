#include "foundation/core/Prompt.h"

#include "foundation/core/DebugOutput.h"

#include <atomic>

namespace {

class CLoggingPrompt final : public IPrompt
{
public:
    bool AskYesNo(const std::string& text) override
    {
        DebugOutput("[TICKPUMP]-[prompt]: " + text + " (answered yes)");
        return true;
    }
    void ShowMessage(const std::string& text) override { DebugOutput("[TICKPUMP]-[prompt]: " + text); }
};

std::atomic<IPrompt*> g_prompt{nullptr};

} // namespace

void SetPrompt(IPrompt* prompt)
{
    g_prompt.store(prompt);
}

IPrompt& GetPrompt()
{
    static CLoggingPrompt fallback;
    IPrompt* prompt = g_prompt.load();
    return prompt ? *prompt : fallback;
}
