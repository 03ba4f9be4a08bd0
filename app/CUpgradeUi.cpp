#include "app/CUpgradeUi.h"

#include "app/CProgressDlg.h"
#include "app/UiText.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "foundation/thread/EventLoopExit.h"
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/CSettingsUpgradeSettings.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/MaintenanceStart.h"
#include "settings/CSettingsManager.h"

#include <QCoreApplication>

namespace {

// The dialog as the upgrader holds it. The upgrader is a process-wide object
// that may outlive the application object; a widget must not be deleted
// after it, so at that point the window is left to the ending process.
class COwnedProgressDlg final : public IProgressDlg
{
public:
    explicit COwnedProgressDlg(bool big5) : m_dlg(new CProgressDlg(big5)) {}
    ~COwnedProgressDlg() override
    {
        if (QCoreApplication::instance())
            delete m_dlg;
    }
    COwnedProgressDlg(const COwnedProgressDlg&) = delete;
    COwnedProgressDlg& operator=(const COwnedProgressDlg&) = delete;

    bool Create() override { return m_dlg->Create(); }
    bool IsWindow() const override { return m_dlg->IsWindow(); }
    void Destroy() override { m_dlg->Destroy(); }
    void Show() override { m_dlg->Show(); }
    void Hide() override { m_dlg->Hide(); }
    void SetTitle(const std::string& text) override { m_dlg->SetTitle(text); }
    void SetText(const std::string& text) override { m_dlg->SetText(text); }
    void SetPos(int pos) override { m_dlg->SetPos(pos); }
    void StepBy(int n) override { m_dlg->StepBy(n); }
    void SetRange(int low, int high) override { m_dlg->SetRange(low, high); }
    UiRect Rect() const override { return m_dlg->Rect(); }
    void Move(int left, int top) override { m_dlg->Move(left, top); }

private:
    CProgressDlg* m_dlg;
};

} // namespace

CUpgradeUi::CUpgradeUi() : CUpgradeUi(CSettingsManager::GetInstance()) {}

CUpgradeUi::CUpgradeUi(const CSettingsManager& settings) : m_settings(settings) {}

bool CUpgradeUi::IsSignedIn() const
{
    return m_main.isSignedIn && m_main.isSignedIn();
}

void CUpgradeUi::ShowNotice(const std::string& text, int kind, int stayMs)
{
    if (m_main.showNotice)
        m_main.showNotice(text, kind, stayMs);
}

std::optional<UiRect> CUpgradeUi::MainWindowRect() const
{
    return m_main.rect ? m_main.rect() : std::nullopt;
}

void CUpgradeUi::Quit()
{
    EndEventLoop();
}

std::unique_ptr<IProgressDlg> CUpgradeUi::CreateProgressDlg()
{
    // Made on the thread that shows it (the progress thread's own): the
    // table's code page is read there, as it stands from the start on.
    return std::make_unique<COwnedProgressDlg>(UsesBig5(m_settings));
}

bool RunStartupUpgrade(CUpgradeUi& ui, const std::string& appDir, CProgramFolderLock& folder)
{
    CSettingsManager& settings = CSettingsManager::GetInstance();
    // The upgrader's view of the settings object and the session's servers,
    // built before the upgrader so that it outlives it.
    static CSettingsUpgradeSettings upgradeSettings(settings, settings.Session());
    CUpgrade& upgrade = CUpgrade::GetInstance();
    UpgradePeers peers;
    peers.settings = &upgradeSettings;
    peers.ui = &ui;
    peers.store = &CDataManager::GetInstance();
    upgrade.SetPeers(std::move(peers));
    CDefaultHostCommandSink::GetInstance().SetQuitHold([&upgrade] { return upgrade.HoldsQuit(); });
    // What an interrupted download, clear or upgrade left is taken up first.
    if (FinishMaintenanceAtStart(settings, folder))
        return true;
    if (!IsModelessStart(ReadInitInstanceText(appDir))) {
        if (MayInstallUpgradeAtStart(folder) && upgrade.InstallAtStartup()) {
            LOG_LINE("the upgrade was installed at start; the host is started again and this driver ends");
            return true;
        }
    }
    // Never waited for: the host is linked at once. Should another start
    // have the folder alone, what it leaves is taken up once this driver finds
    // itself alone; a clear finished then ends this driver as at start.
    folder.SetTakeUp([&settings] {
        const TakeUp done = TakeUpInterruptedWork(settings);
        if (done == TakeUp::HostStarted)
            EndEventLoop();
        return done != TakeUp::Later;
    });
    folder.Share();
    return false;
}
