#include "app/CNoticeManager.h"

#include "app/CTaskbarNotifier.h"
#include "app/IShellOwner.h"
#include "app/TimerSet.h"
#include "app/UiText.h"
#include "foundation/core/PathUtil.h"
#include "foundation/log/Log.h"
#include "settings/CSettingsManager.h"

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
        notifier.update();
        const QSize skin = notifier.SkinSize();
        notifier.SetTextRect(
            QRect(10, 20, skin.width() - 20, skin.height() - 40)); // edges 10, 20, w - 10, h - 20
        notifier.SetStackOffset(i * skin.height());
    }
}

void CNoticeManager::ShowNotice(const std::string& text, int kind, int param, int stayMs)
{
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
    chosen->Show(ToUiText(m_settings, text), kind, param, stayMs);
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
    for (auto& notifier : m_notifiers)
        notifier->SetScreenSource(source);
}
