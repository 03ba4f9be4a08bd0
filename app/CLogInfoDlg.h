// The log page: the events the driver reports through the settings' ShowLog,
// one row each with the local time ("%m-%d %H:%M:%S") and the text, wrapped at
// the column's width into up to four lines (more of it in the row's tip),
// at most 500 rows with the newest last. Its menu copies the lines to the clipboard or
// saves them to a text file (as they stand: the table's code page, GBK or the
// traditional table's Big5; "\r\n" line ends). User-interface thread.
#pragma once

#include "app/PageMenu.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class CLogRowDelegate;
class CSettingsManager;
class IClock;
class IFileDialogs;
class IPageOwner;
class IPrompt;
class QMenu;
class QTableWidget;

class CLogInfoDlg : public QWidget
{
public:
    // What the page works with; none is owned. A null prompt is the process's
    // prompt, a null clock the system clock.
    struct Peers
    {
        CSettingsManager* settings = nullptr;
        IPageOwner* owner = nullptr;
        IFileDialogs* files = nullptr;
        IPrompt* prompt = nullptr;
        IClock* clock = nullptr;
    };

    enum : int
    {
        IDC_LIST = 1005,
        ID_COPY = 32785,
        ID_SAVE = 32786,
    };
    static constexpr int kMaxLines = 500;

    explicit CLogInfoDlg(Peers peers, QWidget* parent = nullptr);
    ~CLogInfoDlg() override;

    // Appends one line (text in the table's code page); the oldest goes
    // beyond 500 lines. The text also goes to the log file, in GBK, while the
    // log switch is on.
    void ShowLogInfo(std::string text);
    // The same for a line noted earlier, at `seconds` of the clock.
    void ShowLogInfo(std::string text, std::int64_t seconds);
    // Every line as "time\ttext\r\n", first to last (the table's page).
    std::string LinesText() const;
    int LineCount() const;

    // --- menu 220
    void OnRClickList();
    void OnCopy();
    void OnSave();
    std::vector<PageMenuItem> MenuItems() const;

    QTableWidget& List() const { return *m_pList; }
    // The menu last opened (null before the first).
    QMenu* Menu() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void OnInitDialog();
    IPrompt& Prompt() const;
    // Tells the user that the lines were not saved to `path`, and why
    // (`systemText`, the file's error; this user's want of the right to the
    // folder in the table's words).
    void TellNotSaved(const QString& path, const QString& systemText);
    // Sets a row's height (every row's) to the lines its event shows in an
    // event column `columnWidth` wide.
    void FitRow(int row, int columnWidth);
    void FitRows(int columnWidth);

    Peers m_peers;
    QTableWidget* m_pList = nullptr;
    CLogRowDelegate* m_pRows = nullptr; // owned by the list
    QPointer<QMenu> m_pMenu;
};

// Menu 220's items: copy and save, grey while the list is empty.
std::vector<PageMenuItem> BuildLogMenu(bool hasLines);
