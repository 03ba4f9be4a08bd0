#include "app/CNoticeManager.h"

#include "app/CTaskbarNotifier.h"
#include "app/IShellOwner.h"
#include "app/ShownText.h"
#include "app/TimerSet.h"
#include "app/UiText.h"
#include "foundation/core/PathUtil.h"
#include "foundation/log/Log.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"

#include <vector>

CNoticeManager::CNoticeManager(CSettingsManager& settings, IShellOwner& owner)
    : m_settings(settings), m_owner(owner)
{
    for (auto& notifier : m_notifiers) {
        notifier = std::make_unique<CTaskbarNotifier>();
        notifier->SetClickHandler([this](int kind, int param) { OnNoticeClick(kind, param); });
    }
}

CNoticeManager::~CNoticeManager() = default;

void CNoticeManager::Create()
{
    const std::string skinFile = ProgramPath("\\skinnote.bmp");
    for (int i = 0; i < kNotifierCount; ++i) {
        CTaskbarNotifier& notifier = Notifier(i);
        if (!notifier.SetSkin(skinFile))
            notifier.SetDefaultSkin();
        notifier.SetTextFont();
        notifier.SetTextColor(kTextColor, kHoverTextColor);
        notifier.SetCutMark(CutMark(m_settings));
        notifier.update();
        const QSize skin = notifier.SkinSize();
        if (notifier.HasDefaultSkin()) {
            // Our own skin has no caption or frame to keep clear: the text may
            // take all but a rim, room for four lines.
            notifier.SetTextRect(QRect(kDefaultSkinRim, kDefaultSkinRim, skin.width() - 2 * kDefaultSkinRim,
                                       skin.height() - 2 * kDefaultSkinRim));
        } else {
            notifier.SetTextRect(
                QRect(10, 20, skin.width() - 20, skin.height() - 40)); // edges 10, 20, w - 10, h - 20
        }
    }
    Restack();
}

void CNoticeManager::Restack()
{
    // Each pop-up lies beyond those before it: a hidden one keeps the room of
    // its skin, one on screen the room it takes (grown for a long text). The
    // stack keeps inside the work area: a pop-up that would pass its far
    // edge lies beside the others, clear of the main window.
    std::vector<QSize> sizes;
    for (const auto& notifier : m_notifiers)
        sizes.push_back(notifier->State() == CTaskbarNotifier::kStateHidden ? notifier->BaseSkinSize()
                                                                            : notifier->SkinSize());
    const ScreenAreas areas = m_screen ? m_screen() : PrimaryScreenAreas();
    const std::vector<NoticeStackPlace> places =
        StackNotices(DetectTaskbarSide(areas), areas.work, sizes, m_owner.MainWindowArea());
    for (std::size_t i = 0; i < m_notifiers.size(); ++i)
        m_notifiers[i]->SetStackPlace(places[i]);
}

QString CNoticeManager::NoticeText(const std::string& text, int kind, int repeats) const
{
    QString shown = ToUiText(m_settings, text);
    shown.replace(QStringLiteral("\r\n"), QChar(QChar::LineSeparator));
    shown.replace(QChar('\n'), QChar(QChar::LineSeparator));
    // A reason after our own words (a server's answer, a system's error text)
    // goes on a line of its own, after the first "：" (or ": "); a group
    // message keeps its one line.
    for (const QString& colon : {QStringLiteral("\uFF1A"), QStringLiteral(": ")}) {
        if (kind == 2)
            break;
        const qsizetype at = shown.indexOf(colon);
        const qsizetype after = at + 1;
        if (at > 0 && after < shown.size() && shown.at(after) != QChar(QChar::LineSeparator)) {
            shown = shown.left(after) + QChar(QChar::LineSeparator) + shown.mid(after).trimmed();
            break;
        }
    }
    if (repeats > 1)
        shown += QStringLiteral(" (\u00D7%1)").arg(repeats);
    return shown;
}

void CNoticeManager::ShowNotice(const std::string& whole, int kind, int param, int stayMs)
{
    // Whoever hands a notice up, the pop-up lays out and keeps the head of a long text.
    const std::string text = CutServerText(m_settings, CodedText(whole, m_settings.LngPage())).bytes;
    // A server connection's notice of a topic takes the place of the one of
    // its topic on screen (that one told less: a refusal by fewer servers).
    for (std::size_t i = 0; kind == 3 && param > 0 && i < m_notifiers.size(); ++i) {
        CTaskbarNotifier& notifier = *m_notifiers[i];
        if (notifier.Kind() != kind || notifier.Param() != param)
            continue;
        m_shown[i] = {text, 1};
        notifier.Show(NoticeText(text, kind, 1), kind, param, stayMs);
        Restack();
        return;
    }
    // A message already on screen is counted there, not shown again.
    for (std::size_t i = 0; i < m_notifiers.size(); ++i) {
        CTaskbarNotifier& notifier = *m_notifiers[i];
        if (notifier.Kind() != kind || m_shown[i].text != text)
            continue;
        ++m_shown[i].repeats;
        notifier.Show(NoticeText(text, kind, m_shown[i].repeats), kind, param, stayMs);
        Restack();
        return;
    }
    CTaskbarNotifier* chosen = nullptr;
    if (kind == 2) {
        for (auto& notifier : m_notifiers) {
            if (notifier->Kind() == 2) {
                chosen = notifier.get();
                break;
            }
        }
    }
    if (!chosen) {
        for (auto& notifier : m_notifiers) {
            if (notifier->Kind() == 0) {
                chosen = notifier.get();
                break;
            }
        }
    }
    if (!chosen) {
        LOG_LINE("all %d notice pop-ups are busy; a notice of kind %d is dropped", kNotifierCount, kind);
        return;
    }
    for (std::size_t i = 0; i < m_notifiers.size(); ++i)
        if (m_notifiers[i].get() == chosen)
            m_shown[i] = {text, 1};
    chosen->Show(NoticeText(text, kind, 1), kind, param, stayMs);
    Restack();
}

void CNoticeManager::HideNotices()
{
    for (auto& notifier : m_notifiers)
        if (notifier->Kind() == 3)
            notifier->Hide();
}

int CNoticeManager::OnNoticeClick(int kind, int param)
{
    (void)param;
    if (kind == 2 && IsGroupInfoServiceRunning(m_settings))
        m_owner.ShowMessageWindow();
    return 1;
}

void CNoticeManager::SetTimers(const std::function<std::unique_ptr<ITimerSet>(int index)>& make)
{
    for (int i = 0; i < kNotifierCount; ++i)
        Notifier(i).SetTimers(make(i));
}

void CNoticeManager::SetScreenSource(const std::function<ScreenAreas()>& source)
{
    m_screen = source;
    for (auto& notifier : m_notifiers)
        notifier->SetScreenSource(source);
}
