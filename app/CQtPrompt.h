// The message boxes of the running program. A message (one OK button) is a
// box that does not block: the caller goes on at once, as the sessions and the
// start gate expect. The program's own messages open at once; a server's open
// one at a time, later ones waiting for it in a short list and those that find
// the list full dropped, each with its line (CMessageBoxQueue decides). A
// yes/no question is asked modally; without a desktop (the offscreen platform)
// nobody could answer, so it is logged and answered yes, as the prompt does
// before the program installs this one. Every box stays on top, as the main
// window does, stands above the main window while it is shown and is raised
// and given the keyboard when it opens.
// User-interface thread only.
#pragma once

#include "app/CMessageBoxQueue.h"
#include "foundation/core/Prompt.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

class CSettingsManager;
class QMessageBox;
class QWidget;

class CQtPrompt final : public IPrompt
{
public:
    // Each text is decoded by its own code page; `settings` gives the mark of
    // a cut server's text, `caption` the
    // boxes' caption (the driver's name once the host is known), `window` the
    // main window that the boxes stand above (none: they stand on their own).
    CQtPrompt(CSettingsManager& settings, std::function<QString()> caption,
              std::function<QWidget*()> window = {});
    // Closes the open boxes; the waiting texts are dropped.
    ~CQtPrompt() override;
    CQtPrompt(const CQtPrompt&) = delete;
    CQtPrompt& operator=(const CQtPrompt&) = delete;

    bool AskYesNo(const CodedText& text) override;
    void ShowMessage(const CodedText& text) override;
    void ShowServerMessage(const CodedText& text) override;

    // The servers' messages that wait for the open server's box.
    std::size_t WaitingMessages() const { return m_boxes.Waiting(); }

private:
    using Origin = CMessageBoxQueue::Origin;

    void Show(const CodedText& text, Origin origin);
    void OpenBox(const CodedText& text, Origin origin);
    void OnServerBoxClosed();
    // The program's rule (WindowStacking.h) over `window`'s main window.
    void StandAboveMainWindow(QMessageBox& box) const;

    CSettingsManager& m_settings;
    std::function<QString()> m_caption;
    std::function<QWidget*()> m_window;
    CMessageBoxQueue m_boxes;
    // The open boxes, the server's (at most one) among them; a closed one
    // leaves a null entry, cleared at the next box. Only the program's own
    // messages add more than one: as many as the user has left open.
    std::vector<QPointer<QMessageBox>> m_open;
};
