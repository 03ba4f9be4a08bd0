/*
 * Builds and drives a small window of fixed size with one line of text and a bar. Its widgets live
 * from Create to Destroy, not as long as the dialog object, and m_created guards the calls that
 * touch them: before Create or after Destroy these do nothing. Hide, Rect and Move work on the
 * dialog itself and need no widgets.
 */
#include "app/CProgressDlg.h"

#include "app/UiText.h"
#include "app/WindowStacking.h"
#include "app/controls/CPlainLabel.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <algorithm>

CProgressDlg::CProgressDlg(bool big5)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), m_big5(big5)
{}

CProgressDlg::~CProgressDlg() = default;

bool CProgressDlg::Create()
{
    // A second call keeps the present widgets with their text and position; after Destroy a new
    // set is built.
    if (m_created)
        return true;
    setWindowTitle(QStringLiteral("Dialog"));
    setFixedSize(kWidth, kHeight);
    auto* group = new QGroupBox(this);
    group->setGeometry(10, 3, 323, 88);
    m_status = new CPlainLabel(QStringLiteral("Static"), this);
    m_status->setObjectName("1029");
    m_status->setGeometry(22, 24, 300, 23);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName("1014");
    m_bar->setGeometry(21, 50, 300, 23);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    move(0, 0);
    m_created = true;
    return true;
}

void CProgressDlg::Destroy()
{
    if (!m_created)
        return;
    hide();
    // Deletes the widgets at once, while the dialog stays for another Create. The pointers are
    // cleared next, so Status and Bar return null and not a deleted widget.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    m_status = nullptr;
    m_bar = nullptr;
    m_created = false;
}

void CProgressDlg::Show()
{
    if (!m_created)
        return;
    // Shown, not raised nor given the keyboard: the upgrade shows its
    // progress from its own thread, where raising the window ended the
    // driver in the middle of an installation at its start.
    StandAboveProgramWindow(*this);
    show();
}

void CProgressDlg::Hide()
{
    hide();
}

void CProgressDlg::SetTitle(const std::string& text)
{
    if (!m_created)
        return;
    // One text serves as caption and status line; a later SetText changes the status line alone.
    setWindowTitle(ToUiText(text, m_big5));
    m_status->setText(ToUiText(text, m_big5));
}

void CProgressDlg::SetText(const std::string& text)
{
    if (m_created)
        m_status->setText(ToUiText(text, m_big5));
}

void CProgressDlg::SetPos(int pos)
{
    if (!m_created)
        return;
    // Each call puts the range back to 0..20, whatever SetRange or Create had set. A position of
    // 25 shows as 20, and -3 as 0.
    m_bar->setRange(0, 20);
    m_bar->setValue(std::clamp(pos, 0, 20));
}

void CProgressDlg::StepBy(int n)
{
    if (!m_created)
        return;
    // Added in 64 bits, so a large step cannot overflow. The clamp is needed because the bar
    // ignores a value outside its range: at 18 of 0..20 a step of 5 ends at 20 instead of being
    // dropped.
    const long long next = static_cast<long long>(m_bar->value()) + n;
    m_bar->setValue(static_cast<int>(std::clamp<long long>(next, m_bar->minimum(), m_bar->maximum())));
}

void CProgressDlg::SetRange(int low, int high)
{
    // Qt resets the bar when its present value lies outside the new range.
    if (m_created)
        m_bar->setRange(low, high);
}

UiRect CProgressDlg::Rect() const
{
    // Measured with the window's frame, as move() places it, so the left and top given here can be
    // handed back to Move.
    const QRect frame = frameGeometry();
    return UiRect{frame.left(), frame.top(), frame.width(), frame.height()};
}

void CProgressDlg::Move(int left, int top)
{
    move(left, top);
}
