/*
 * Shows one message as an HTML page in a browser widget inside its own window. SetCaption and
 * SetBody store the text and set a dirty mark; Show renders the template only when that mark is
 * set, so several changes cost one write. The window ends either through the user's close or
 * through Destroy, and both set m_bDestroying, so that a later call of either finds the work done.
 */
#include "app/CShowHtmlDlg.h"

#include "app/CIe.h"
#include "app/UiText.h"
#include "app/WindowStacking.h"
#include "foundation/net/CHtmlFile.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QVBoxLayout>

CShowHtmlDlg::CShowHtmlDlg(Peers peers, std::int32_t serviceId, std::int32_t groupId, std::int32_t number,
                           std::string htmlTemplate)
    : QWidget(nullptr, Qt::Window), m_peers(peers), m_pBrowser(new CIe(this)),
      m_strTemplate(std::move(htmlTemplate)), m_nServiceId(serviceId), m_nGroupId(groupId), m_nNumber(number)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(
        QString::fromUtf8("\xE6\x96\xB0\xE9\x97\xBB\xE4\xB8\x8E\xE5\x85\xAC\xE5\x91\x8A")); // 新闻与公告
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_pBrowser);
    m_pBrowser->SetUrlOpener(m_peers.opener);
    resize(kWidth, kHeight);
}

CShowHtmlDlg::~CShowHtmlDlg() = default;

void CShowHtmlDlg::SetCaption(const std::string& subject)
{
    m_strSubject = subject;
    m_bDirty = true;
    // Without the service only the window title stays as it was: the subject is already stored and
    // will appear in the page.
    if (m_peers.directory == nullptr || m_peers.directory->GetService(m_nServiceId) == nullptr)
        return;
    setWindowTitle(FromGbk(subject) + "-" +
                   FromGbk(m_peers.directory->GetGroupName(m_nServiceId, m_nGroupId)));
}

void CShowHtmlDlg::SetBody(const std::string& body)
{
    m_strBody = body;
    m_bDirty = true;
}

void CShowHtmlDlg::WriteHtml()
{
    CHtmlFile page;
    page.SetHtml(m_strTemplate);
    page.SetSubject(HtmlEscape(m_strSubject));
    // The view reads no more than its bound of a page: of a longer body the
    // page holds a byte past it, so that the view says it cut it.
    page.SetBody(m_strBody.substr(0, static_cast<std::size_t>(CIe::kMaxPageBytes) + 1));
    m_pBrowser->SetDocumentGbk(page.GetHtml());
    m_bDirty = false;
    ++m_nWrites;
}

void CShowHtmlDlg::Show()
{
    // The mark starts out true, so the first Show writes the page even if no text was set.
    if (m_bDirty)
        WriteHtml();
    StandAboveProgramWindow(*this);
    show();
    raise();
    activateWindow();
}

void CShowHtmlDlg::Destroy()
{
    if (m_bDestroying)
        return;
    m_bDestroying = true;
    hide();
    // Deletion waits for the event loop, so the service may call Destroy from inside closeEvent
    // while this object is still in use.
    deleteLater();
}

void CShowHtmlDlg::closeEvent(QCloseEvent* event)
{
    event->accept();
    if (m_bDestroying)
        return;
    IGroupMessageService* service = m_peers.directory ? m_peers.directory->GetService(m_nServiceId) : nullptr;
    // The flag is still false during this call, so a Destroy made by the service takes its full
    // path.
    if (service != nullptr)
        service->OnHtmlDlgClosed(*this);
    // Freed after the close (Qt::WA_DeleteOnClose), whether or not the service destroyed it.
    m_bDestroying = true;
}

void CShowHtmlDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
