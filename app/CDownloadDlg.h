// The main window's download page (template 216): the data kinds as check
// boxes, the service groups that can be downloaded as a checkable list, the
// progress bar and status line, the buttons of the queue and of data
// maintenance and the manual upgrade. The queue, the automatic downloads and
// the clearing are the maintenance layer's (CDownloadQueue, CDataClearer); the
// page shows them and is their view. The page owns the regional edition's
// archive downloads (F10 profiles, monthly revenue), which its queue starts,
// pauses and stops, and is their owner from its making on. While the page
// exists its queue is the sessions' download page. User-interface thread only.
#pragma once

#include "app/MainWindowPages.h"
#include "maintenance/CDataClearer.h"
#include "maintenance/CDownloadQueue.h"
#include "maintenance/DownloadTypes.h"

#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>

class CDownloadHttpF10;
class CDownloadHttpMonth;
class CSettingsManager;
class IDownloadResume;
class IClock;
class IPrompt;
class QCheckBox;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class CDownloadDlg : public QWidget, public IDownloadTabPage, public IDownloadView, public IArchiveOwner
{
public:
    enum : int
    {
        IDC_TICK = 1024,
        IDC_MIN1 = 1007,
        IDC_MIN5 = 1008,
        IDC_DAY = 1010,
        IDC_SPLIT = 1009,
        IDC_FINA = 1023,
        IDC_CHIP = 1011,
        IDC_F10 = 1095,
        IDC_MONTH = 1098,
        IDC_TWFGN = 1099,
        IDC_LIST = 1006,
        IDC_PROGRESS = 1014,
        IDC_STATUS = 1035,
        IDC_CUE = 1070,
        IDC_DOWNLOAD = 1042,
        IDC_STOP = 1059,
        IDC_MAINTENANCE = 1045,
        IDC_DATA_MANAGE = 1041,
        IDC_CLEAR_DATA = 1044,
        IDC_CLEAR_DRV = 1100,
        IDC_UPGRADE = 1046,
        IDC_LATEST_NOTICE = 1117,
        ID_REFRESH = 32798,
    };
    // The kind boxes in the order of the kind flags.
    static constexpr std::array<int, 10> kKindBoxes = {IDC_TICK, IDC_MIN1, IDC_MIN5, IDC_DAY,   IDC_SPLIT,
                                                       IDC_FINA, IDC_CHIP, IDC_F10,  IDC_MONTH, IDC_TWFGN};

    // What the page works with; none is owned.
    struct Peers
    {
        CSettingsManager* settings = nullptr;
        IDownloadOwner* owner = nullptr;          // the main window
        std::shared_ptr<IDownloadOwner> ownOwner; // kept while the page lives
        IPrompt* prompt = nullptr;                // null: the process's prompt
        IClock* clock = nullptr;                  // null: the system clock
        // The manual upgrade (null: the process's upgrader).
        std::function<void()> upgrade;
        // Opens the data-management dialog modally (null: CClearDataDlg).
        std::function<void()> openDataManagement;
        DataClearPeers clear;
        // Start the automatic-download timers (false in tests, which tick them).
        bool startTimers = true;
        // The archives' folders: the program folder (their body files) and
        // the host's folder (whose "DATA" receives them); empty: the
        // start-up's folders.
        std::string archiveProgramDir;
        std::string archiveParentDir;
    };

    explicit CDownloadDlg(Peers peers, QWidget* parent = nullptr);
    ~CDownloadDlg() override;

    // --- IDownloadTabPage
    bool IsDownloading() const override { return m_queue->QueueState() == QueueRunning; }
    void SetKinds(const std::array<int, kKindCount>& kinds) override;
    void DeleteData() override { m_clearer->DeleteData(); }
    int DownloadState() const override;
    void ResetAndStopDownload() override { m_queue->ResetAndStop(); }

    // --- the page's own operations
    void SetTexts();
    // Widens the maintenance buttons to their captions and the group around them.
    void FitMaintenanceButtons();
    void FillServiceList() override;
    void SaveServiceChecks();
    void OnBtnDataManage();
    void OnBtnUpgrade();
    // The list's context menu (built, not shown; the caller shows it).
    std::unique_ptr<QMenu> MakeListMenu();

    CSettingsManager& Settings() const { return m_settings; }
    CDownloadQueue& Queue() const { return *m_queue; }
    CDataClearer& Clearer() const { return *m_clearer; }
    QWidget* Control(int id) const;
    QCheckBox& KindBox(int id) const;
    QPushButton& Button(int id) const;
    QTreeWidget& List() const { return *m_list; }
    CDownloadHttpF10& F10Download() const { return *m_f10; }
    CDownloadHttpMonth& MonthDownload() const { return *m_month; }
    QLabel& StatusLabel() const;
    QProgressBar& Progress() const;
    // The group of a list row (-1 none).
    int GroupOfRow(int row) const;

    // --- IDownloadView
    void SetStatusText(const std::string& text) override;
    void SetProgressRange(int low, int high) override;
    void SetProgressPos(int pos) override;
    void ShowProgress(bool show) override;
    void SetDownloadButtonText(const std::string& text) override;
    void EnableStopButton(bool enable) override;
    void EnableChoices(bool enable) override;
    DownloadKinds ReadKindBoxes() override;
    void ShowKindBoxes(const DownloadKinds& kinds) override;
    int IsServiceChecked(int groupId) override;
    void ShowMessage(const CodedText& text, BoxIcon icon) override;
    bool AskYesNo(const CodedText& text, BoxIcon icon) override;

    // --- IArchiveOwner
    CodedText ArchiveText(const char* key) override;
    void ShowLog(const std::string& text) override;
    void ShowStatus(const std::string& text) override { SetStatusText(text); }
    // Queued: the box shows once the archive's notification has returned.
    void ShowMessageBox(const CodedText& text) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool IsRegional() const;
    // A regional group that holds the common service: drawn grey, never ticked by the user.
    bool IsLockedGroup(int groupId) const;
    void UpdateStatusColour();
    IPrompt& Prompt() const;
    QString Ui(const std::string& text) const;

    Peers m_peers;
    CSettingsManager& m_settings;
    std::map<int, QWidget*> m_controls;
    QTreeWidget* m_list = nullptr;
    std::map<int, int> m_rowGroups;
    std::unique_ptr<CDownloadHttpF10> m_f10;
    std::unique_ptr<CDownloadHttpMonth> m_month;
    std::unique_ptr<CDownloadQueue> m_queue;
    std::unique_ptr<CDataClearer> m_clearer;
};

// The download page as a restored market service resumes it: the page that
// exists now (none: no saved state, no page).
IDownloadResume& DownloadPageResume();

// The download page as the main window's page kind: its creator on `window`,
// with the main window as the page's owner.
void RegisterDownloadPage(CTICKPUMPDlg& window, CDownloadDlg::Peers peers = {});
