#include "app/CLogInfoDlg.h"

#include "app/PagePeers.h"
#include "app/UiText.h"
#include "foundation/core/Clock.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "platform/LocalTime.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QTableWidget>
#include <utility>

namespace {

constexpr int kTimeColumnWidth = 100;
constexpr int kTextColumnMargin = 125;
constexpr int kGbkRole = Qt::UserRole;

} // namespace

std::vector<PageMenuItem> BuildLogMenu(bool hasLines)
{
    return {
        {CLogInfoDlg::ID_COPY, "M_Log", "(&)Copy to clipboard", hasLines},
        {CLogInfoDlg::ID_SAVE, "M_Log", "(&)Save to file", hasLines},
    };
}

CLogInfoDlg::CLogInfoDlg(Peers peers, QWidget* parent) : QWidget(parent), m_peers(peers)
{
    OnInitDialog();
}

CLogInfoDlg::~CLogInfoDlg()
{
    delete m_pMenu;
}

IPrompt& CLogInfoDlg::Prompt() const
{
    return m_peers.prompt ? *m_peers.prompt : GetPrompt();
}

void CLogInfoDlg::OnInitDialog()
{
    resize(344, 280);
    m_pList = new QTableWidget(0, 2, this);
    m_pList->setGeometry(5, 5, 334, 270);
    m_pList->setShowGrid(true);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    m_pList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The event column takes the rest of the list's width, whatever size the
    // main window gives the page, so that a line is not cut while room is left.
    m_pList->horizontalHeader()->setStretchLastSection(true);
    const CSettingsManager& settings = *m_peers.settings;
    m_pList->setHorizontalHeaderLabels(
        {LngText(settings, "LogInfoDlg", "ListCol1"), LngText(settings, "LogInfoDlg", "ListCol2")});
    m_pList->setColumnWidth(0, kTimeColumnWidth);
    m_pList->setColumnWidth(1, width() - kTextColumnMargin);
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList, &QWidget::customContextMenuRequested, this, [this] { OnRClickList(); });
}

void CLogInfoDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_pList->setGeometry(rect().adjusted(5, 5, -5, -5));
}

void CLogInfoDlg::ShowLogInfo(std::string text)
{
    const IClock& clock = m_peers.clock ? *m_peers.clock : SystemClock();
    ShowLogInfo(std::move(text), clock.NowSeconds());
}

void CLogInfoDlg::ShowLogInfo(std::string text, std::int64_t seconds)
{
    // A line may hold a server's text: the page keeps its head, the log one
    // escaped and bounded line.
    text = CutServerText(*m_peers.settings, text);
    if (IsLogEnabled())
        LOG_LINE("%s", LogHead(text).c_str());
    const std::string time = platform::FormatLocalTime("%m-%d %H:%M:%S", static_cast<std::time_t>(seconds));

    const int row = m_pList->rowCount();
    m_pList->insertRow(row);
    m_pList->setItem(
        row, 0, new QTableWidgetItem(QString::fromLatin1(time.data(), static_cast<qsizetype>(time.size()))));
    // A row shows one line: the text's own line breaks become blanks there
    // (copy and save keep them); a line longer than the column reads whole
    // in its tip.
    QString shown = ToUiText(*m_peers.settings, text);
    shown.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    auto* event = new QTableWidgetItem(shown);
    event->setToolTip(shown);
    event->setData(kGbkRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    m_pList->setItem(row, 1, event);
    if (m_pList->rowCount() > kMaxLines)
        m_pList->removeRow(0);
    m_pList->scrollToBottom();
}

int CLogInfoDlg::LineCount() const
{
    return m_pList->rowCount();
}

std::string CLogInfoDlg::LinesText() const
{
    std::string text;
    for (int row = 0; row < m_pList->rowCount(); ++row) {
        const QTableWidgetItem* time = m_pList->item(row, 0);
        const QTableWidgetItem* event = m_pList->item(row, 1);
        if (time)
            text += time->text().toLatin1().toStdString();
        text += '\t';
        if (event)
            text += event->data(kGbkRole).toByteArray().toStdString();
        text += "\r\n";
    }
    return text;
}

std::vector<PageMenuItem> CLogInfoDlg::MenuItems() const
{
    return BuildLogMenu(LineCount() > 0);
}

QMenu* CLogInfoDlg::Menu() const
{
    return m_pMenu.data();
}

void CLogInfoDlg::OnRClickList()
{
    delete m_pMenu;
    m_pMenu = BuildPageMenu(this, *m_peers.settings, MenuItems(), [this](int id) {
        if (id == ID_COPY)
            OnCopy();
        else if (id == ID_SAVE)
            OnSave();
    });
    m_pMenu->popup(QCursor::pos());
}

void CLogInfoDlg::OnCopy()
{
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard)
        return;
    // The lines are GBK (or Big5 texts of the traditional table): the
    // clipboard gets them as text.
    clipboard->setText(ToUiText(*m_peers.settings, LinesText()));
    Prompt().ShowMessage(m_peers.settings->FindLngText("LogInfoDlg", "MsgCopy"));
}

void CLogInfoDlg::OnSave()
{
    if (!m_peers.files)
        return;
    const CSettingsManager& settings = *m_peers.settings;
    auto path =
        m_peers.files->GetSaveFileName("log.txt", "txt", LngText(settings, "LogInfoDlg", "SaveFilter"));
    if (!path)
        return;
    QFile file(*path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOG_LINE("cannot create the chosen log file: %s", file.errorString().toUtf8().constData());
        Prompt().ShowMessage(settings.FindLngText("LogInfoDlg", "MsgSaveFailed"));
        return;
    }
    const std::string text = LinesText();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        // The user learns that the file is not whole.
        LOG_LINE("the log file was not written whole: %s", file.errorString().toUtf8().constData());
        Prompt().ShowMessage(settings.FindLngText("LogInfoDlg", "MsgSaveFailed"));
    }
}

void CLogInfoDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        if (m_peers.owner)
            m_peers.owner->HideMainWindow();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
