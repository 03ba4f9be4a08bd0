#include "app/CLogInfoDlg.h"

#include "app/PagePeers.h"
#include "app/ShownText.h"
#include "app/UiText.h"
#include "foundation/core/Clock.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/log/LogText.h"
#include "platform/File.h"
#include "platform/LocalTime.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTextLayout>
#include <algorithm>
#include <utility>

namespace {

constexpr int kTimeColumnWidth = 100;
constexpr int kTextColumnMargin = 125;
constexpr int kGbkRole = Qt::UserRole;
constexpr int kEventColumn = 1;
// A row grows to this many lines; a longer text ends its last with a mark
// (MoreMark) and reads on in its tip.
constexpr int kMostRowLines = 4;

// The lines of `text` that a row `width` pixels wide shows: wrapped between
// words (Chinese words kept whole; anywhere in a run with no room to break), at most `most`; when the
// text goes on past them, the last one ends in a mark: `cutMark` for a text
// the driver cut, else "…". Only the lines shown (and the one after them)
// are laid out, whatever the text's length.
QStringList WrapRowText(const QString& shown, const QFont& font, int width, int most, const QString& cutMark)
{
    // Laid out with its Chinese words joined (KeepWordsWhole); each line given back without the joiners.
    const QString text = KeepWordsWhole(shown);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    int lastStart = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(width, 1));
        if (lines.size() == most) {
            // The last line shown and this one are wider than the row: the
            // mark takes the place of what does not fit.
            const QString rest =
                WithoutJoiners(text.mid(lastStart, line.textStart() + line.textLength() - lastStart));
            lines.back() =
                ElideWithMark(rest, QFontMetrics(font), std::max(width, 1), MoreMark(shown, cutMark));
            break;
        }
        lastStart = line.textStart();
        lines.append(WithoutJoiners(text.mid(line.textStart(), line.textLength())));
    }
    layout.endLayout();
    return lines;
}

} // namespace

// Paints a row's cells as lines wrapped at the column's width: a row of one
// line is as high as the list's rows are, each further line adds a line's
// height, up to four; the first line of every cell stands where the line of a
// one-line row does, so that the time stands beside the event's first line.
class CLogRowDelegate final : public QStyledItemDelegate
{
public:
    CLogRowDelegate(QTableWidget* list, QString cutMark)
        : QStyledItemDelegate(list), m_list(list), m_cutMark(std::move(cutMark))
    {}

    // The height of the row that shows `text` in a column `columnWidth` wide.
    int RowHeight(const QString& text, int columnWidth) const
    {
        const int gridLine = m_list->showGrid() ? 1 : 0;
        const QRect cell(0, 0, columnWidth - gridLine, OneLineHeight() - gridLine);
        const qsizetype lines =
            WrapRowText(text, m_list->font(), TextArea(cell).width(), kMostRowLines, m_cutMark).size();
        return OneLineHeight() + static_cast<int>(std::max<qsizetype>(lines - 1, 0)) * LineSpacing();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QString text = item.text;
        // The style paints the cell's ground, selection and focus; the text
        // is laid out here.
        item.text.clear();
        QStyle* style = m_list->style();
        style->drawControl(QStyle::CE_ItemViewItem, &item, painter, m_list);

        const QStringList lines = ShownLines(text, option.rect);
        const QRect area = TextArea(option.rect);
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;
        const QPalette::ColorRole role =
            (option.state & QStyle::State_Selected) ? QPalette::HighlightedText : QPalette::Text;
        painter->save();
        painter->setFont(m_list->font());
        painter->setPen(option.palette.color(group, role));
        painter->setClipRect(option.rect);
        const int ascent = QFontMetrics(m_list->font()).ascent();
        for (qsizetype i = 0; i < lines.size(); ++i)
            painter->drawText(
                QPoint(area.left(), area.top() + Padding() + static_cast<int>(i) * LineSpacing() + ascent),
                lines[i]);
        painter->restore();
    }

private:
    // The lines that `cell` shows of `text`: as many as its height holds.
    QStringList ShownLines(const QString& text, const QRect& cell) const
    {
        const QRect area = TextArea(cell);
        const int fit = std::clamp((area.height() - 2 * Padding()) / LineSpacing(), 1, kMostRowLines);
        return WrapRowText(text, m_list->font(), area.width(), fit, m_cutMark);
    }
    int LineSpacing() const { return std::max(QFontMetrics(m_list->font()).lineSpacing(), 1); }
    int OneLineHeight() const
    {
        return std::max(m_list->verticalHeader()->defaultSectionSize(), LineSpacing());
    }
    // Above the first line and below the last: a one-line row's line stands
    // in its middle.
    int Padding() const
    {
        const int gridLine = m_list->showGrid() ? 1 : 0;
        return std::max((OneLineHeight() - gridLine - LineSpacing()) / 2, 0);
    }
    // The cell less the style's margin left and right of an item's text.
    QRect TextArea(const QRect& cell) const
    {
        const int margin = m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1;
        return cell.adjusted(margin, 0, -margin, 0);
    }

    QTableWidget* m_list;
    QString m_cutMark;
};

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
    // A row wraps its text and grows to show what a person needs without
    // hovering (where a list file breaks, why a server failed); it is fitted
    // again whenever the event column's width changes.
    m_pRows = new CLogRowDelegate(m_pList, CutMark(settings));
    m_pList->setItemDelegate(m_pRows);
    m_pList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The header tells a stretched column's new width before the column
    // reports it: the rows are fitted to the width it tells.
    connect(m_pList->horizontalHeader(), &QHeaderView::sectionResized, this,
            [this](int column, int, int width) {
                if (column == kEventColumn)
                    FitRows(width);
            });
    m_pList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_pList, &QWidget::customContextMenuRequested, this, [this] { OnRClickList(); });
}

void CLogInfoDlg::FitRow(int row, int columnWidth)
{
    const QTableWidgetItem* event = m_pList->item(row, kEventColumn);
    if (event)
        m_pList->setRowHeight(row, m_pRows->RowHeight(event->text(), columnWidth));
}

void CLogInfoDlg::FitRows(int columnWidth)
{
    // A list that showed its newest line shows it still, however the rows grew.
    const QScrollBar* bar = m_pList->verticalScrollBar();
    const bool atNewest = bar->value() == bar->maximum();
    for (int row = 0; row < m_pList->rowCount(); ++row)
        FitRow(row, columnWidth);
    if (atNewest)
        m_pList->scrollToBottom();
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
    // escaped and bounded line, in the log's GBK (the page's lines are in the
    // table's page, Big5 in the traditional edition).
    const CodedText line =
        CutServerText(*m_peers.settings, CodedText(std::move(text), m_peers.settings->LngPage()));
    text = line.bytes;
    if (IsLogEnabled())
        LOG_LINE("%s", LogHead(LogText(line)).c_str());
    const std::string time = platform::FormatLocalTime("%m-%d %H:%M:%S", static_cast<std::time_t>(seconds));

    const int row = m_pList->rowCount();
    m_pList->insertRow(row);
    m_pList->setItem(
        row, 0, new QTableWidgetItem(QString::fromLatin1(time.data(), static_cast<qsizetype>(time.size()))));
    // A row shows the text as one paragraph: its own line breaks become
    // blanks there (copy and save keep them); the row wraps it, and a text
    // longer than the row's lines reads on in its tip (as far as a tip stays
    // readable: copy and save have it whole).
    QString shown = ToUiText(*m_peers.settings, text);
    shown.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    auto* event = new QTableWidgetItem(shown);
    event->setToolTip(PlainTip(TipText(shown, CutMark(*m_peers.settings))));
    event->setData(kGbkRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    m_pList->setItem(row, kEventColumn, event);
    FitRow(row, m_pList->columnWidth(kEventColumn));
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
    // The lines are in the table's page: the clipboard gets them as text.
    clipboard->setText(ToUiText(*m_peers.settings, LinesText()));
    Prompt().ShowMessage(m_peers.settings->LngCoded("LogInfoDlg", "MsgCopy"));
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
        TellNotSaved(*path, file.errorString());
        return;
    }
    const std::string text = LinesText();
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !file.flush()) {
        // The user learns that the file is not whole.
        TellNotSaved(*path, file.errorString());
    }
}

void CLogInfoDlg::TellNotSaved(const QString& path, const QString& systemText)
{
    const CSettingsManager& settings = *m_peers.settings;
    LOG_LINE("the log page's lines were not saved to %s: %s", LogText(path).c_str(),
             LogText(systemText).c_str());
    // The file and why, as the saves of the proxy and the ports tell theirs
    // (the bare "打开文件失败！" left the user to guess which file and why):
    // this user's want of the right in the table's words, any other failure
    // in the system's.
    const QString folder = QFileInfo(path).absolutePath();
    const bool mayWrite =
        !QFileInfo(folder).isDir() || platform::MayWriteFolder(QFile::encodeName(folder).toStdString());
    const CodePage page = settings.LngPage();
    const std::string why = mayWrite ? FromUiText(systemText, UsesBig5(settings))
                                     : settings.FindLngText("FolderAccess", "NoWriteRight");
    Prompt().ShowMessage(CodedText(
        FillPlaceholders(settings.FindLngText("LogInfoDlg", "MsgSaveFailed"), page,
                         {CodedText(FromUiText(path, UsesBig5(settings)), page), CodedText(why, page)}),
        page));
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
