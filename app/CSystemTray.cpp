/*
 * Keeps a tray icon and its menu in step with the main window and passes the user's clicks on to
 * the owner. The menu lives as long as the tray object, while the icon object comes with Create
 * and goes with RemoveIcon, so the menu can be filled and used without an icon. Texts and the
 * enabled state are worked out anew before the menu opens, not when the window or a service
 * changes. The tip is stored as core text and converted when it is handed to the icon.
 */
#include "app/CSystemTray.h"

#include "app/IShellOwner.h"
#include "app/UiText.h"
#include "app/controls/ShownText.h"
#include "foundation/core/GbkText.h"
#include "foundation/core/Reason.h"
#include "foundation/log/Log.h"
#include "settings/CSettingsManager.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

std::string CutTipText(std::string_view tip, std::size_t maxBytes)
{
    // With a limit of 127, a tip of 64 two-byte characters (128 bytes) becomes 63 characters, 126
    // bytes, not half a character at the end.
    return std::string(GbkHead(tip, maxBytes));
}

QIcon DriverIcon()
{
    QIcon icon;
    for (int size : {16, 32}) {
        QPixmap pixmap(size, size);
        // A new pixmap's content is undefined; without this fill the corners outside the rounded
        // square could show garbage.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x1E, 0x4E, 0x8C));
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 6.0, size / 6.0);
        // A rising line of ticks.
        QPen pen(QColor(0xFF, 0xD0, 0x40), size / 10.0);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        const double s = size;
        // Fractions of the size, so both sizes show the same shape; y grows downwards, so going
        // from 0.72 to 0.28 rises (at 16, from 11.52 to 4.48).
        const QPointF line[] = {
            {0.18 * s, 0.72 * s}, {0.40 * s, 0.50 * s}, {0.58 * s, 0.62 * s}, {0.82 * s, 0.28 * s}};
        painter.drawPolyline(line, 4);
        icon.addPixmap(pixmap);
    }
    return icon;
}

CSystemTray::CSystemTray(CSettingsManager& settings, IShellOwner& owner)
    : m_settings(settings), m_owner(owner), m_menu(std::make_unique<QMenu>())
{
    // Added first because UpdateTrayMenu makes the item at position 0 the default; the text stays
    // empty until that call fills it.
    QAction* toggle = m_menu->addAction(QString());
    toggle->setData(kCmdToggleMainWnd);
    QObject::connect(toggle, &QAction::triggered, [this] { OnToggleMainWnd(); });
    QAction* messages = m_menu->addAction(QString());
    messages->setData(kCmdShowMsgWnd);
    QObject::connect(messages, &QAction::triggered, [this] { OnShowMsgWnd(); });
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, [this] { UpdateTrayMenu(); });
    // With host information this already asks the owner whether its window is visible, so the
    // owner must be able to answer during construction.
    UpdateTrayMenu();
}

CSystemTray::~CSystemTray()
{
    RemoveIcon();
}

bool CSystemTray::Create(const std::string& tip, const QIcon& icon)
{
    return Create(tip, icon, QSystemTrayIcon::isSystemTrayAvailable());
}

bool CSystemTray::Create(const std::string& tip, const QIcon& icon, bool trayHostAvailable)
{
    // Stored before the tray check, so TooltipText is right even when no icon can be added.
    SetTooltipText(tip);
    if (!trayHostAvailable) {
        LOG_LINE("the desktop has no tray; the main window is shown instead of a tray icon");
        m_owner.ShowMainWindow();
        return m_bIconAdded = false;
    }
    // A repeated Create reuses the icon object; connecting again would toggle the window twice per
    // double click.
    if (!m_icon) {
        m_icon = std::make_unique<QSystemTrayIcon>();
        QObject::connect(m_icon.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason why) {
                             OnTrayNotify(why == QSystemTrayIcon::DoubleClick ? TrayMouse::LeftDoubleClick
                                          : why == QSystemTrayIcon::Context   ? TrayMouse::RightButtonDown
                                                                              : TrayMouse::Other);
                         });
    }
    m_icon->setIcon(icon);
    m_icon->setToolTip(PlainTip(ToUiText(m_settings, m_tip)));
    // The icon does not take ownership of the menu, which therefore survives RemoveIcon.
    m_icon->setContextMenu(m_menu.get());
    m_icon->show();
    return m_bIconAdded = true;
}

void CSystemTray::RemoveIcon()
{
    if (m_icon)
        m_icon->hide();
    m_icon.reset();
    m_bIconAdded = false;
}

void CSystemTray::SetTooltipText(const std::string& tip)
{
    m_tip = CutTipText(tip, kMaxTipBytes);
    if (m_icon)
        m_icon->setToolTip(PlainTip(ToUiText(m_settings, m_tip)));
}

void CSystemTray::OnTrayNotify(TrayMouse mouse)
{
    switch (mouse) {
    case TrayMouse::LeftDoubleClick:
        OnToggleMainWnd();
        return;
    case TrayMouse::RightButtonDown:
        // The icon's own menu opens at the cursor; it shows the state of now.
        UpdateTrayMenu();
        return;
    case TrayMouse::Other:
        return;
    }
}

void CSystemTray::OnToggleMainWnd()
{
    if (m_owner.IsMainWindowVisible())
        m_owner.HideMainWindow();
    else
        m_owner.ShowMainWindow();
}

void CSystemTray::OnShowMsgWnd()
{
    m_owner.ShowMessageWindow();
}

void CSystemTray::SetTrayMenuTexts(QMenu& menu)
{
    for (QAction* item : menu.actions()) {
        if (item->data().toInt() == kCmdToggleMainWnd)
            item->setText(ToUiText(m_settings, m_settings.FindLngText("M_SysTray", "(&)Open main window")));
        else if (item->data().toInt() == kCmdShowMsgWnd)
            item->setText(
                ToUiText(m_settings, m_settings.FindLngText("M_SysTray", "(&)Show message windows")));
    }
}

void CSystemTray::UpdateTrayMenu()
{
    SetTrayMenuTexts(*m_menu);
    // Used without a null check, as is the message item below: both commands must stay in the
    // menu.
    QAction* toggle = MenuItem(kCmdToggleMainWnd);
    if (m_settings.HasHostInfo()) {
        // The text names what a click will do, so a visible window gives the closing text.
        const std::string text = m_owner.IsMainWindowVisible()
                                     ? m_settings.FindLngText("TICKPUMPDlg", "CloseWnd")
                                     : m_settings.FindLngText("TICKPUMPDlg", "OpenWnd");
        toggle->setText(ToUiText(
            m_settings, FillPlaceholders(text, m_settings.LngPage(), {GbkText(m_settings.GetHostName())})));
    }
    m_menu->setDefaultAction(m_menu->actions().value(0));
    MenuItem(kCmdShowMsgWnd)->setEnabled(IsGroupInfoServiceRunning(m_settings));
}

QAction* CSystemTray::MenuItem(int command) const
{
    for (QAction* item : m_menu->actions())
        if (item->data().toInt() == command)
            return item;
    return nullptr;
}
