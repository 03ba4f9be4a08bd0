// What the main window's tab pages (sign-in, status, log, proxy, port) call
// outside themselves. The main window implements IPageOwner for its pages; the
// message window's reset and the save dialog are small seams of their own, so
// that each page can be built and tested without the window around it. Every
// call comes on the user-interface thread.
#pragma once

#include <QString>
#include <optional>

// The main window as its pages see it: the start gate and the window itself.
class IPageOwner
{
public:
    virtual ~IPageOwner() = default;

    // --- the start gate (the only way to start or stop a service group)
    // Group 0 lets the gate choose the group; a server below 1 lets the group choose.
    virtual void StartServiceType(int groupId, int serverId) = 0;
    virtual void StopServiceType(int groupId) = 0;
    // Whether a start cycle is open (from the first start request of a cycle to
    // the stop of its last group).
    virtual bool IsStartCycleOpen() const = 0;

    // --- the window
    // Escape on a page: to the tray, or minimised without a tray icon.
    virtual void HideMainWindow() = 0;
    // "AutoHide" after a sign-in: to the tray; without a tray icon the window
    // stays shown.
    virtual void AutoHideMainWindow() = 0;
    // The status page found no server to test: the sign-in page's button is pressed.
    virtual void PressSignIn() = 0;
    // The status page's "Update service list" button (the port page enables it
    // after it has started a new list).
    virtual void EnableUpdateButton() = 0;

    // --- the start manager, the catalogue, the node store and the host
    // The start manager's first-choice mark on the type (cleared when the type stops).
    virtual void SetFallbackStart(int typeId) = 0;
    // The start manager rebuilds its run order (a type's "Selected" changed).
    virtual void RebuildRunList() = 0;
    // The server-list download: `user` 1 for the update command, else 0. Non-zero
    // when a request was started or nothing was to be done.
    virtual int DownloadServiceXML(int user) = 0;
    // Writes "\service.xml".
    virtual void SaveServiceXML() = 0;
    // Opens the node store again (after a sign-in).
    virtual void ReopenNodeStore() = 0;
    // Tells the host whether the driver has started (after a sign-out: it has not).
    virtual void ReportStartedToHost() = 0;
};

// The message window's reset for the user who has just signed in.
class IUserReset
{
public:
    virtual ~IUserReset() = default;
    virtual void ResetForUser() = 0;
};

// The process's message window (CInterfaceDlg::GetInstance).
class CMessageWindowReset final : public IUserReset
{
public:
    void ResetForUser() override;
};

// The save-as dialog.
class IFileDialogs
{
public:
    virtual ~IFileDialogs() = default;
    // The chosen path, or none when the user cancelled. `filter` is in the
    // program's form "description|pattern|...||"; the user is asked before an
    // existing file is replaced.
    virtual std::optional<QString> GetSaveFileName(const QString& defaultName, const QString& defaultSuffix,
                                                   const QString& filter) = 0;
};

// The save dialog (Qt's QFileDialog), above the main window (WindowStacking.h).
class CQtFileDialogs final : public IFileDialogs
{
public:
    std::optional<QString> GetSaveFileName(const QString& defaultName, const QString& defaultSuffix,
                                           const QString& filter) override;
};

// The program's filter form ("a|*.txt|b|*.log||") in Qt's form ("a (*.txt);;b (*.log)"); a
// description that ends in its own patterns ("a(*.txt)") is kept as it is, shown once.
QString QtFileFilter(const QString& filter);
