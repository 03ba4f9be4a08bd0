#include "foundation/core/Prompt.h"

#include <atomic>
#include <cstdio>

namespace {

class CLoggingPrompt final : public IPrompt
{
public:
    bool AskYesNo(const std::string& text) override
    {
        std::fprintf(stderr, "[TICKPUMP]-[prompt]: %s (answered yes)\n", text.c_str());
        return true;
    }
    void ShowMessage(const std::string& text) override
    {
        std::fprintf(stderr, "[TICKPUMP]-[prompt]: %s\n", text.c_str());
    }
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
