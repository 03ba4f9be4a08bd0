/*
 * Lets the user tick markets and added stocks, then clears one kind of data for them.
 * CClearDataRows holds the rows and does the clearing, while the tree widget shows the same rows
 * in the same order; the two are matched by index alone. Ticks live in the widget until SyncTicks
 * copies them into the rows, so both button handlers call it before they use the rows. The
 * constructor places the controls and fills the list.
 */
#include "app/CClearDataDlg.h"

#include "app/UiText.h"
#include "app/controls/CPlainLabel.h"
#include "settings/CSettingsManager.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

CClearDataDlg::CClearDataDlg(CSettingsManager& settings, QWidget* parent)
    : QDialog(parent), m_settings(settings), m_rows(settings.Session())
{
    setWindowTitle(QStringLiteral("数据管理"));
    resize(320, 300);
    // Captions pass id 0 and so stay out of m_controls, where Control looks. The result is a plain
    // QWidget*, hence the casts at the calls that go on using the control.
    auto add = [this](int id, QWidget* control, QRect place) {
        control->setGeometry(place);
        if (id)
            m_controls[id] = control;
        return control;
    };
    add(0, new CPlainLabel(QStringLiteral("选择市场："), this), {10, 8, 140, 18});
    m_list = static_cast<QTreeWidget*>(add(IDC_LIST, new QTreeWidget(this), {10, 28, 140, 200}));
    m_list->setRootIsDecorated(false);
    m_list->setColumnCount(1);
    m_list->setHeaderLabels({QStringLiteral("市场范围")});
    m_list->header()->resizeSection(0, m_list->width() - 5);
    add(0, new CPlainLabel(QStringLiteral("选择数据类型："), this), {160, 8, 150, 18});
    auto* kinds = static_cast<QComboBox*>(add(IDC_KINDS, new QComboBox(this), {160, 28, 150, 22}));
    for (const auto& choice : CClearDataRows::Kinds())
        kinds->addItem(QString::fromUtf8(choice.text));
    kinds->setCurrentIndex(0);
    add(IDC_STOCK, new QLineEdit(this), {160, 60, 150, 22});
    add(0, new CPlainLabel(QStringLiteral("如：SH600050"), this), {160, 84, 150, 18});
    auto* addStock = static_cast<QPushButton*>(
        add(IDC_ADD_STOCK, new QPushButton(QStringLiteral("加入个股"), this), {160, 106, 150, 24}));
    auto* clear = static_cast<QPushButton*>(
        add(IDC_CLEAR, new QPushButton(QStringLiteral("执行清理"), this), {160, 140, 150, 24}));
    auto* progress =
        static_cast<QProgressBar*>(add(IDC_PROGRESS, new QProgressBar(this), {10, 236, 300, 14}));
    progress->setTextVisible(false);
    progress->setRange(0, 0);
    add(IDC_STATUS, new CPlainLabel(this), {10, 256, 300, 18});
    connect(addStock, &QPushButton::clicked, this, [this] { OnBtnAddStock(); });
    connect(clear, &QPushButton::clicked, this, [this] { OnBtnClear(); });
    FillMarketList();
}

CClearDataDlg::~CClearDataDlg() = default;

QWidget* CClearDataDlg::Control(int id) const
{
    auto found = m_controls.find(id);
    return found != m_controls.end() ? found->second : nullptr;
}

void CClearDataDlg::FillMarketList()
{
    m_rows.FillMarketList();
    m_list->clear();
    for (const auto& row : m_rows.m_rows) {
        auto* item = new QTreeWidgetItem(m_list, {ToUiText(row.text)});
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(0, Qt::Unchecked);
    }
}

// Copies by index, bounded by both lengths so that neither side is read past its end if the counts
// differ.
void CClearDataDlg::SyncTicks()
{
    for (int i = 0; i < m_list->topLevelItemCount() && i < static_cast<int>(m_rows.m_rows.size()); ++i)
        m_rows.m_rows[static_cast<std::size_t>(i)].ticked =
            m_list->topLevelItem(i)->checkState(0) == Qt::Checked;
}

void CClearDataDlg::OnBtnAddStock()
{
    SyncTicks();
    // An unchanged count means AddStock appended nothing: back() would then be an older row, and a
    // second item for it would put the widget out of step with the rows.
    const std::size_t before = m_rows.m_rows.size();
    const int row = m_rows.AddStock(FromUiText(static_cast<QLineEdit*>(Control(IDC_STOCK))->text(), false));
    if (row < 0 || m_rows.m_rows.size() == before)
        return;
    const auto& added = m_rows.m_rows.back();
    auto* item = new QTreeWidgetItem(m_list, {ToUiText(added.text)});
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Checked);
    m_list->setCurrentItem(item);
}

void CClearDataDlg::OnBtnClear()
{
    auto* kinds = static_cast<QComboBox*>(Control(IDC_KINDS));
    // Minus 1 when nothing is chosen. The position can index Kinds() directly because the
    // constructor filled the box in that order.
    const int position = kinds->currentIndex();
    if (position < 0 || position >= static_cast<int>(CClearDataRows::Kinds().size()))
        return;
    SyncTicks();
    auto* status = static_cast<QLabel*>(Control(IDC_STATUS));
    auto* progress = static_cast<QProgressBar*>(Control(IDC_PROGRESS));
    status->setText(QStringLiteral("正在清理数据,请稍候..."));
    // The callback sets the bar's range at position 0: a call with (0, 8) makes it span 0 to 8,
    // and a later (2, 8) puts it at a quarter.
    const int cleared = m_rows.Clear(CClearDataRows::Kinds()[static_cast<std::size_t>(position)].kind,
                                     [progress](int pos, int range) {
                                         if (pos == 0)
                                             progress->setRange(0, range);
                                         progress->setValue(pos);
                                     });
    status->setText(QStringLiteral("数据清理完毕,共清理了 %1 组数据.").arg(cleared));
    progress->setRange(0, 0);
    progress->setValue(0);
}
