/*
 * Picks the bulletins valid today, joins them into one GBK text and shows it in a fixed-size
 * window. ShowBulletins takes the date from the peers or from TodayYmd, lets JoinValidBulletins
 * filter and join, then converts the text and places and raises the window. With no valid bulletin
 * it leaves the window as it was.
 */
#include "app/CDlgBulletin.h"

#include "app/IDesktop.h"
#include "app/UiText.h"
#include "app/WindowStacking.h"

#include <QDate>
#include <QEvent>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace {

constexpr std::int32_t kDateFloor = 20120101;
constexpr std::int32_t kDateCeiling = 30000101;
constexpr const char* kAfterTitle = "\r\n\r\n        ";
constexpr const char* kSeparator = "\r\n\r\n------------------------------------\r\n\r\n";

// Dates are compared as plain yyyymmdd numbers. Both limits are exclusive, so a date of 0 or of
// 20120101 itself makes the bulletin invalid, while its own start and end days still count as
// valid.
bool IsValid(const BulletinRecord& bulletin, std::int32_t today)
{
    auto inRange = [](std::int32_t date) { return date > kDateFloor && date < kDateCeiling; };
    return inRange(bulletin.startDate) && inRange(bulletin.endDate) && bulletin.startDate <= today &&
           today <= bulletin.endDate;
}

} // namespace

std::string JoinValidBulletins(const std::vector<BulletinRecord>& bulletins, std::int32_t today)
{
    std::string text;
    for (std::size_t i = 0; i < bulletins.size(); ++i) {
        const BulletinRecord& bulletin = bulletins[i];
        if (!IsValid(bulletin, today))
            continue;
        text += bulletin.title + kAfterTitle + bulletin.text;
        if (i + 1 < bulletins.size())
            text += kSeparator;
    }
    return text;
}

std::int32_t TodayYmd()
{
    QDate today = QDate::currentDate();
    // 5 March 2024 gives 20240000 + 300 + 5 = 20240305, so comparing the numbers compares the
    // dates.
    return today.year() * 10000 + today.month() * 100 + today.day();
}

QString CDlgBulletin::Caption()
{
    return QStringLiteral("TICKPUMP");
}

CDlgBulletin::CDlgBulletin(Peers peers)
    : QWidget(nullptr, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), m_peers(std::move(peers)),
      m_pEdit(new QPlainTextEdit(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_pEdit);
    m_pEdit->setReadOnly(true);
    m_pEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The filter sits on the edit and on its viewport because a key event may be sent to either.
    m_pEdit->installEventFilter(this);
    m_pEdit->viewport()->installEventFilter(this);
    setFixedSize(kWidth, kHeight);
}

CDlgBulletin::~CDlgBulletin() = default;

void CDlgBulletin::ShowBulletins(const std::vector<BulletinRecord>& bulletins)
{
    std::string text = JoinValidBulletins(bulletins, m_peers.today ? m_peers.today() : TodayYmd());
    if (text.empty())
        return;
    QString shown = FromGbk(text);
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_pEdit->setPlainText(shown);
    // The fixed size is known before show(): in a 1920 by 1040 area at 0,0 the window goes to
    // 1560,780.
    QRect work = m_peers.desktop->WorkArea();
    // From the work area's own edges: above a task bar on any side.
    move(work.x() + work.width() - width(), work.y() + work.height() - height());
    setWindowTitle(Caption());
    StandAboveProgramWindow(*this);
    show();
    raise();
}

bool CDlgBulletin::eventFilter(QObject* watched, QEvent* event)
{
    bool aimedAtText = watched == m_pEdit || watched == m_pEdit->viewport();
    if (aimedAtText && event->type() == QEvent::KeyPress)
        return true; // keys neither change nor move the text
    return QWidget::eventFilter(watched, event);
}
