// The self-upgrade's progress window: a small modeless dialog with a status
// text (control 1029) and a progress bar (control 1014) in a group box, the
// upgrader's IProgressDlg. Made hidden at the screen's top-left corner with
// the caption "Dialog", the text "Static" and the bar at 0 of 0..100. The
// texts it is given are the language table's (Big5 with the traditional
// table, else GBK), decoded by the table's code page. On the thread that
// made it.
#pragma once

#include "maintenance/IProgressDlg.h"

#include <QDialog>

class QLabel;
class QProgressBar;

class CProgressDlg final : public QDialog, public IProgressDlg
{
public:
    // `big5`: the texts come from the traditional table (UsesBig5).
    explicit CProgressDlg(bool big5);
    ~CProgressDlg() override;

    bool Create() override;
    bool IsWindow() const override { return m_created; }
    void Destroy() override;
    void Show() override;
    void Hide() override;
    void SetTitle(const std::string& text) override;
    void SetText(const std::string& text) override;
    void SetPos(int pos) override;
    void StepBy(int n) override;
    void SetRange(int low, int high) override;
    UiRect Rect() const override;
    void Move(int left, int top) override;

    QLabel* Status() const { return m_status; }
    QProgressBar* Bar() const { return m_bar; }

    // The window's size: the template's 229 x 63 dialog units.
    static constexpr int kWidth = 344;
    static constexpr int kHeight = 102;

private:
    QLabel* m_status = nullptr;
    QProgressBar* m_bar = nullptr;
    bool m_created = false;
    bool m_big5 = false;
};
