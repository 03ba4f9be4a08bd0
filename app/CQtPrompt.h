// The message boxes of the running program. A message (one OK button) is a
// box that does not block: the caller goes on at once, as the sessions and the
// start gate expect. One box is open at a time: later messages wait for it in
// a short list, and those that find the list full are dropped
// (CMessageBoxQueue), each with its line. A yes/no question is asked
// modally; without a desktop (the offscreen platform) nobody could answer, so
// it is logged and answered yes, as the prompt does before the program
// installs this one.
// User-interface thread only.
#pragma once

#include "app/CMessageBoxQueue.h"
#include "foundation/core/Prompt.h"

#include <QPointer>
#include <QString>
#include <functional>

class CSettingsManager;
class QMessageBox;

class CQtPrompt final : public IPrompt
{
public:
    // Texts are decoded by the settings' language table; `caption` gives the
    // boxes' caption (the driver's name once the host is known).
    CQtPrompt(CSettingsManager& settings, std::function<QString()> caption);
    // Closes the open box; the waiting texts are dropped.
    ~CQtPrompt() override;
    CQtPrompt(const CQtPrompt&) = delete;
    CQtPrompt& operator=(const CQtPrompt&) = delete;

    bool AskYesNo(const std::string& text) override;
    void ShowMessage(const std::string& text) override;

    // The messages that wait for the open box.
    std::size_t WaitingMessages() const { return m_boxes.Waiting(); }

private:
    void OpenBox(const std::string& text);
    void OnBoxClosed();

    CSettingsManager& m_settings;
    std::function<QString()> m_caption;
    CMessageBoxQueue m_boxes;
    QPointer<QMessageBox> m_box; // the open box
};
