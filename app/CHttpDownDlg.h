// The quick history download page (template 237, host product 151): the
// service groups to fetch ("GP" stocks, "QH" futures), the period kinds and
// the sector blocks, the default mode (the three latest dates the server
// offers) or a range of dates, Start and Stop, the status line and the
// progress bar. The work is done by the page's worker (CHtttpDownThread); the
// page hands it work items carrying a copy of its choices and receives its
// messages queued on the user-interface thread. The page's destructor stops
// the worker and waits for it. User-interface thread only.
#pragma once

#include "maintenance/CHtttpDownThread.h"

#include <QWidget>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>

class CSettingsManager;
class IClock;
class IPrompt;
class QTreeWidget;

class CHttpDownDlg : public QWidget, private IQuickDownPage
{
public:
    struct Peers
    {
        CSettingsManager* settings = nullptr;
        IPrompt* prompt = nullptr; // null: the process's prompt
        IClock* clock = nullptr;   // null: the system clock (the pickers' first date)
        QuickDownSettings worker;  // where the worker fetches from and writes to
    };

    enum : int
    {
        IDC_DATE_START = 1072,
        IDC_GROUPS = 1073,
        IDC_KIND_BOX = 1074,
        IDC_MIN1 = 1075,
        IDC_DAY = 1076,
        IDC_MIN5 = 1077,
        IDC_MODE_DEFAULT = 1079,
        IDC_MODE_RANGE = 1080,
        IDC_START_LABEL = 1081,
        IDC_END_LABEL = 1082,
        IDC_START = 1083,
        IDC_STOP = 1084,
        IDC_PROGRESS = 1085,
        IDC_STATUS = 1086,
        IDC_MODE_BOX = 1093,
        IDC_DATE_END = 1094,
        IDC_BLOCK = 1095,
    };

    // A row of the group list: its service type and row.
    struct KindRow
    {
        std::int32_t typeId = 0;
        int row = 0;
    };

    explicit CHttpDownDlg(Peers peers, QWidget* parent = nullptr);
    ~CHttpDownDlg() override;

    // Fills the group list from the catalogue's service types.
    void FillGroupList();
    void OnRadioDefault();
    void OnRadioRange();
    void OnBtnStart();
    void OnBtnStop();
    // The worker's message 0x4C8: 0 the list file has been handled, 3 the run
    // has ended with `text`.
    void OnDownStatus(int wParam, const std::string& text);

    QWidget* Control(int id) const;
    QTreeWidget& GroupList() const;
    bool IsRunning() const { return m_bRunning != 0; }
    const std::map<std::string, KindRow>& KindRows() const { return m_kindRows; }
    CHtttpDownThread& Worker() { return *m_worker; }
    // The status line's text as GBK.
    std::string StatusText() const;

private:
    void OnListHandled() override;
    void OnRunEnded(const std::string& text) override;
    void ShowMessage(const CodedText& text) override;
    void EnableStart(bool on) override;
    void EnableStop(bool on) override;
    void ShowProgress(std::int32_t total, std::int32_t pos) override;

    void Box(const CodedText& text);
    void SetStatus(const std::string& text);
    void EnableModes();
    void ResetRun();
    bool Checked(int id) const;

    Peers m_peers;
    std::map<int, QWidget*> m_controls;
    std::int32_t m_bRunning = 0;
    std::map<std::string, KindRow> m_kindRows;
    std::map<std::string, KindRow> m_checkedRows;
    QuickChoices m_choices; // of the run, as Start read them
    std::unique_ptr<CHtttpDownThread> m_worker;
};

class CTICKPUMPDlg;
struct ProgramPagePeers;

// The worker's settings of the running program: the history-data endpoint,
// the program folder and its parent, the host link.
QuickDownSettings ProgramQuickDownSettings();
// Registers the creator of the quick history download page (product 151) on
// `window` (before its CreateTabs).
void RegisterQuickDownloadPage(CTICKPUMPDlg& window, const ProgramPagePeers& peers);
