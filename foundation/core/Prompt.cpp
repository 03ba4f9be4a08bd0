#include "foundation/core/Prompt.h"

#include "foundation/core/DebugOutput.h"
#include "foundation/core/LogHead.h"

#include <atomic>

namespace {

// The prompt's line on stderr: its text (a server may have chosen it) in GBK,
// escaped and bounded as a log line's value is, without the line ends it ends in.
void WritePromptLine(std::string_view text, std::string_view after = {})
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::string line = "[TICKPUMP]-[prompt]: ";
    AppendLogText(line, text);
    line.append(after);
    DebugOutput(line);
}

class CLoggingPrompt final : public IPrompt
{
public:
    bool AskYesNo(const CodedText& text) override
    {
        WritePromptLine(InCodePage(text, CodePage::Gbk), " (answered yes)");
        return true;
    }
    void ShowMessage(const CodedText& text) override { WritePromptLine(InCodePage(text, CodePage::Gbk)); }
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
