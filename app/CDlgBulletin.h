// The bulletin window: a read-only text of the bulletins valid today, shown at
// the bottom right of the work area. Keys aimed at the text are swallowed, so
// it can be scrolled and selected with the mouse only. User-interface thread.
#pragma once

#include "services/content/ContentUiPeers.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IDesktop;
class QPlainTextEdit;

// The text of the bulletins valid on `today` (yyyymmdd), in list order: a
// bulletin is valid when start <= today <= end and both dates lie strictly
// between 20120101 and 30000101. Each gives its title, "\r\n\r\n" and eight
// blanks, its text, and the separator line unless it is the last of the list.
std::string JoinValidBulletins(const std::vector<BulletinRecord>& bulletins, std::int32_t today);
// The local date as yyyymmdd.
std::int32_t TodayYmd();

class CDlgBulletin : public QWidget, public IBulletinWindow
{
public:
    struct Peers
    {
        IDesktop* desktop = nullptr;
        std::function<std::int32_t()> today; // empty: the local date
    };

    static constexpr int kWidth = 360;
    static constexpr int kHeight = 260;

    explicit CDlgBulletin(Peers peers);
    ~CDlgBulletin() override;

    void ShowBulletins(const std::vector<BulletinRecord>& bulletins) override;
    QPlainTextEdit& Edit() { return *m_pEdit; }
    // The fixed caption.
    static QString Caption();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Peers m_peers;
    QPlainTextEdit* m_pEdit;
};
