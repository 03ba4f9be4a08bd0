// The floating message check: a small red, half-transparent window near the
// top right of the work area that loads the portal's message-check page for
// the signed-in user once, when it is made. A press anywhere in it (but on a
// link of its page) drags it. User-interface thread.
#pragma once

#include <QPoint>
#include <QWidget>

class CIe;
class CSettingsManager;
class IDesktop;
class IUrlOpener;
class QPainter;

class CSuspendDlg : public QWidget
{
public:
    struct Peers
    {
        CSettingsManager* settings = nullptr; // the user name and password
        IDesktop* desktop = nullptr;
        IUrlOpener* opener = nullptr;
    };

    // 18 x 23 dialog units.
    static constexpr int kWidth = 27;
    static constexpr int kHeight = 37;
    static constexpr int kAlpha = 127;
    static constexpr int kRightGap = 100;
    static constexpr int kTopGap = 10;

    explicit CSuspendDlg(Peers peers);
    ~CSuspendDlg() override;

    // Stops a busy check and loads the check page for the user (only over
    // https or to the loopback interface, since its query carries the password).
    void CheckMessages();
    CIe& Browser() { return *m_pBrowser; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnInitDialog();
    bool BeginDrag(QPoint globalCursor);
    bool DragTo(QPoint globalCursor);
    bool EndDrag();

    Peers m_peers;
    CIe* m_pBrowser;
    bool m_bDragging = false;
    QPoint m_dragOffset; // cursor minus window corner
};

// The window's face: pure red.
void PaintSuspendFace(QPainter& painter, const QRect& rect);
