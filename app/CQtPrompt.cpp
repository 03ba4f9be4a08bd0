#include "app/CQtPrompt.h"

#include "app/MessageBoxShape.h"
#include "app/UiText.h"
#include "app/WindowStacking.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/log/LogText.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

namespace {

bool HasDesktop()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen");
}

// Raises the box and gives it the keyboard, as it has just been shown.
void Bring(QMessageBox& box)
{
    box.raise();
    box.activateWindow();
}

} // namespace

CQtPrompt::CQtPrompt(CSettingsManager& settings, std::function<QString()> caption,
                     std::function<QWidget*()> window)
    : m_settings(settings), m_caption(std::move(caption)), m_window(std::move(window))
{}

CQtPrompt::~CQtPrompt()
{
    for (const QPointer<QMessageBox>& box : m_open) {
        if (box) {
            box->disconnect();
            delete box.data();
        }
    }
}

bool CQtPrompt::AskYesNo(const CodedText& text)
{
    if (!HasDesktop()) {
        LOG_LINE("%s (no desktop to ask: yes)", LogHead(LogText(text)).c_str());
        return true;
    }
    QMessageBox box(QMessageBox::Question, m_caption ? m_caption() : QString(), ToUiText(text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    ShapeMessageBox(box);
    StandAboveMainWindow(box);
    // Raised and focused once the modal loop has shown it.
    QTimer::singleShot(0, &box, [&box] { Bring(box); });
    return box.exec() == QMessageBox::Yes;
}

void CQtPrompt::StandAboveMainWindow(QMessageBox& box) const
{
    // Transient for the shown main window, Qt centres the box on the window
    // and keeps it whole on the screen.
    StandAboveWindow(box, m_window ? m_window() : nullptr);
}

void CQtPrompt::ShowMessage(const CodedText& text)
{
    Show(text, Origin::Program);
}

void CQtPrompt::ShowServerMessage(const CodedText& text)
{
    Show(text, Origin::Server);
}

void CQtPrompt::Show(const CodedText& whole, Origin origin)
{
    // A box may show a server's message: its head, and the log one escaped
    // line in GBK, whatever page the box's text is in.
    CodedText text = CutServerText(m_settings, whole);
    const std::string head = LogHead(LogText(text));
    switch (m_boxes.Offer(text, origin)) {
    case CMessageBoxQueue::Admission::Show:
        LOG_LINE("%s", head.c_str());
        OpenBox(text, origin);
        break;
    case CMessageBoxQueue::Admission::Wait:
        LOG_LINE("a server's message box is open: this message waits for it (%zu waiting): %s",
                 m_boxes.Waiting(), head.c_str());
        break;
    case CMessageBoxQueue::Admission::Drop:
        LOG_LINE("a server's message box is open and %zu messages wait for it: this one is dropped: %s",
                 m_boxes.Waiting(), head.c_str());
        break;
    }
}

void CQtPrompt::OpenBox(const CodedText& text, Origin origin)
{
    auto* box = new QMessageBox(QMessageBox::NoIcon, m_caption ? m_caption() : QString(), ToUiText(text),
                                QMessageBox::Ok);
    // A server's text shows as it is: Qt would read one that looks like
    // markup as rich text (and load the files its images name).
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    StandAboveMainWindow(*box);
    if (origin == Origin::Server)
        QObject::connect(box, &QDialog::finished, box, [this] { OnServerBoxClosed(); });
    std::erase_if(m_open, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
    m_open.emplace_back(box);
    ShapeMessageBox(*box);
    box->open();
    Bring(*box);
}

void CQtPrompt::OnServerBoxClosed()
{
    if (auto next = m_boxes.Closed()) {
        LOG_LINE("%s", LogHead(LogText(*next)).c_str());
        OpenBox(*next, Origin::Server);
    }
}
