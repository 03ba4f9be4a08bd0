// The message boxes of the running program. A message (one OK button) is a
// box that does not block: the caller goes on at once, as the sessions and the
// start gate expect. A yes/no question is asked modally; without a desktop
// (the offscreen platform) nobody could answer, so it is logged and answered
// yes, as the prompt does before the program installs this one.
// User-interface thread only.
#pragma once

#include "foundation/core/Prompt.h"

#include <QString>
#include <functional>

class CSettingsManager;

class CQtPrompt final : public IPrompt
{
public:
    // Texts are decoded by the settings' language table; `caption` gives the
    // boxes' caption (the driver's name once the host is known).
    CQtPrompt(CSettingsManager& settings, std::function<QString()> caption);

    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

private:
    CSettingsManager& m_settings;
    std::function<QString()> m_caption;
};
