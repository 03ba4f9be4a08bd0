// Shared helpers of the tab-page tests: a settings object in a private program
// folder with a fake secret store, a recording main window (the pages' owner),
// prompt, URL opener and save dialog, the settings' page calls routed to the
// pages, and a small catalogue of service types and servers.
#pragma once

#include "app/CLogInfoDlg.h"
#include "app/CSignInfoDlg.h"
#include "app/CStatusDlg.h"
#include "app/IUrlOpener.h"
#include "app/PagePeers.h"
#include "foundation/core/Prompt.h"
#include "settings/ISettingsPeers.h"
#include "testsupport/MemorySecretStore.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace page_test {

// Answers yes to every question at once, so code under test never blocks on a box. Questions and
// messages go into the same list in the order they came, so the list alone doesn't tell which of
// the two a text was.
class CPagePrompt : public IPrompt
{
public:
    bool AskYesNo(const CodedText& text) override
    {
        // Stored as GBK whatever code page the text came in, so a test can compare it with a
        // Gbk(...) literal.
        messages.push_back(InCodePage(text, CodePage::Gbk));
        return true;
    }
    void ShowMessage(const CodedText& text) override { messages.push_back(InCodePage(text, CodePage::Gbk)); }
    std::vector<std::string> messages;
};

// The main window as the pages see it. Starts and stops are recorded; with
// `forward` they also reach the catalogue's service types, as the start gate does.
class CFakePageOwner : public IPageOwner
{
public:
    explicit CFakePageOwner(CSettingsManager& settings) : m_settings(settings) {}

    void StartServiceType(int groupId, int serverId) override
    {
        // Recorded before anything is forwarded, so the list and the open cycle show the request
        // even when the catalogue has no such group.
        started.push_back({groupId, serverId});
        cycleOpen = true;
        if (forward)
            if (auto* type = m_settings.FindServiceType(groupId))
                type->Start(serverId);
    }
    void StopServiceType(int groupId) override
    {
        stopped.push_back(groupId);
        cycleOpen = false;
        if (forward) {
            // The row is cleared before the type stops, so a state that Stop itself reports would
            // come after the clearing and not be wiped by it.
            m_settings.ShowServerState(groupId, -1, "", "");
            if (auto* type = m_settings.FindServiceType(groupId))
                type->Stop();
        }
    }
    bool IsStartCycleOpen() const override { return cycleOpen; }
    void HideMainWindow() override { ++hides; }
    void AutoHideMainWindow() override { ++autoHides; }
    void PressSignIn() override { ++signInPresses; }
    void EnableUpdateButton() override { ++updateEnables; }
    void SetFallbackStart(int typeId) override { fallbacks.push_back(typeId); }
    void RebuildRunList() override { ++runListRebuilds; }
    int DownloadServiceXML(int user) override
    {
        downloads.push_back(user);
        return downloadResult;
    }
    void SaveServiceXML() override { ++serviceXmlSaves; }
    void ReopenNodeStore() override { ++storeReopens; }
    void ReportStartedToHost() override { ++startedReports; }

    bool forward = false;
    bool cycleOpen = false;
    int downloadResult = 1;
    std::vector<std::pair<int, int>> started;
    std::vector<int> stopped;
    std::vector<int> fallbacks;
    std::vector<int> downloads;
    int hides = 0, autoHides = 0, signInPresses = 0, updateEnables = 0, runListRebuilds = 0,
        serviceXmlSaves = 0;
    int storeReopens = 0, startedReports = 0;

private:
    // Held by reference: the settings must outlive this owner.
    CSettingsManager& m_settings;
};

class CRecordingUserReset : public IUserReset
{
public:
    void ResetForUser() override { ++resets; }
    int resets = 0;
};

// The address is recorded before the scripted result is returned, so a test of a failed opening
// still sees which address was tried.
class CScriptedUrlOpener : public IUrlOpener
{
public:
    bool OpenUrl(const std::string& url) override
    {
        urls.push_back(url);
        return succeed;
    }
    bool succeed = true;
    std::vector<std::string> urls;
};

// Gives the same `answer` to each request until the test changes it. It starts empty, which is
// what a caller gets if the test sets nothing.
class CScriptedFileDialogs : public IFileDialogs
{
public:
    std::optional<QString> GetSaveFileName(const QString& defaultName, const QString& defaultSuffix,
                                           const QString& filter) override
    {
        asked.push_back({defaultName, defaultSuffix, filter});
        return answer;
    }
    struct Question
    {
        QString name, suffix, filter;
    };
    std::optional<QString> answer;
    std::vector<Question> asked;
};

// The settings' calls on the main window, routed to the pages under test.
class CPageUi : public ISettingsUi
{
public:
    // With no sign-in page set it returns false and leaves `values` untouched.
    bool ReadSignInPage(SignInPageValues& values) override
    {
        if (!signIn)
            return false;
        signIn->ReadPage(values);
        return true;
    }
    // Only recorded here: unlike CFakePageOwner with `forward`, this never reaches a service type.
    void StartServiceType(int typeId, int serverId) override { started.push_back({typeId, serverId}); }
    void StopServiceType(int typeId) override { stopped.push_back(typeId); }
    void DestroyPages() override {}
    void ShowLogInfo(const std::string& text) override
    {
        // Kept before the page is looked for, so the lines can be checked in a test that has no
        // log page.
        logLines.push_back(text);
        if (log)
            log->ShowLogInfo(text);
    }
    void SetStatusText(int typeId, int serverId, const std::string& state, const std::string& remark) override
    {
        // One string per call, its parts joined by bars: type 1, server -1 with empty state and
        // remark is kept as "1|-1||".
        rows.push_back(std::to_string(typeId) + "|" + std::to_string(serverId) + "|" + state + "|" + remark);
        if (status)
            status->SetStatusText(typeId, serverId, state, remark);
    }
    void NavigateAd() override {}

    // The three page pointers are not owned and may stay null. A test that sets one must keep the
    // page alive for as long as the settings can still call through it.
    CSignInfoDlg* signIn = nullptr;
    CStatusDlg* status = nullptr;
    CLogInfoDlg* log = nullptr;
    std::vector<std::pair<int, int>> started;
    std::vector<int> stopped;
    std::vector<std::string> logLines;
    std::vector<std::string> rows;
};

// A settings object (simplified table) in a private program folder with the
// fakes around it; the catalogue starts empty.
class CPageFixture : public ::testing::Test
{
protected:
    CPageFixture()
    {
        settings.SetSecretStore(&secrets);
        settings.SetUi(&ui);
        settings.Session().clock = &clock;
    }
    // A derived test's own members, its pages among them, are already gone when this body runs,
    // while the settings are destroyed only after it. Taking the ui away first keeps a late call
    // of the settings from reaching a dead page through the ui's pointers.
    ~CPageFixture() override { settings.SetUi(nullptr); }

    CServiceType& AddType(int id, const char* nameUtf8, std::set<int> servers, bool selected = false)
    {
        auto type = std::make_unique<CServiceType>(settings.Session());
        type->m_nID = id;
        type->m_strTypeName = Gbk(nameUtf8);
        type->m_setServer = std::move(servers);
        type->m_bSelected = selected ? 1 : 0;
        // A second call with the same id replaces the earlier type, so a reference returned by the
        // first call must not be used any more.
        auto& slot = settings.m_mapServiceType[id];
        slot = std::move(type);
        return *slot;
    }
    // Enters the server in the server map only. A group uses it by having the id in the `servers`
    // set given to AddType; neither call checks the other, so they may come in either order.
    CServer& AddServer(int id, const char* nameUtf8, std::string address = "", int port = 0, int netType = 1)
    {
        auto server = std::make_unique<CServer>(settings.Session());
        server->m_nServerID = id;
        server->m_strServerName = Gbk(nameUtf8);
        server->m_strAddress = std::move(address);
        server->m_nPort = port;
        server->m_nNetType = netType;
        auto& slot = settings.m_mapServer[id];
        slot = std::move(server);
        return *slot;
    }

    // The order of these members matters. The folder is made before the settings and removed after
    // them; the secrets, clock and ui, which the settings are given by pointer, outlive them; the
    // owner comes later because it binds to the settings.
    CTempProgramFolder folder;
    CMemorySecretStore secrets;
    CFakeClock clock;
    CPageUi ui;
    CSettingsManager settings{"CHS"};
    CFakePageOwner owner{settings};
    CPagePrompt prompt;
};

// A short write counts as failure, just as a file that can't be opened does. Existing content is
// replaced.
inline bool WriteFile(const std::string& path, const std::string& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
}

// The widget drawn as it shows on the screen.
inline QImage Grab(QWidget& widget)
{
    // RGB32 has no transparency, so each pixel reads back fully opaque and HasPixel can compare it
    // exactly with an opaque colour.
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether any pixel of `rect` has exactly `color`.
inline bool HasPixel(const QImage& image, const QRect& rect, const QColor& color)
{
    // Cuts off what lies outside the image; if nothing is left, the loops don't run and the answer
    // is false. QRect's right and bottom are the last pixels inside, hence the <=: a 3 by 2 area
    // at 0,0 gives x 0 to 2 and y 0 to 1.
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

// Both events are delivered directly and handled before this returns, so the widget needs no
// keyboard focus and the test no event loop.
inline void SendKey(QWidget* widget, int key, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

// Types `text` into the widget one character at a time, as key presses.
inline void TypeText(QWidget* widget, const QString& text)
{
    // The key code is 0, so only the text tells the widget what was typed; use SendKey for keys
    // such as Enter. A character outside the basic plane arrives as two presses, one per UTF-16
    // unit.
    for (QChar c : text)
        SendKey(widget, 0, QString(c));
}

// `point` is in the widget's own coordinates. `button` is the one that caused the event, `held`
// those down after it, as Qt defines them: a left press has left in both, its release has left and
// then none.
inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint point, Qt::MouseButton button,
                      Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(point), QPointF(widget->mapToGlobal(point)), button, held,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

inline void Click(QWidget* widget, QPoint point, Qt::MouseButton button = Qt::LeftButton)
{
    SendMouse(widget, QEvent::MouseButtonPress, point, button, button);
    SendMouse(widget, QEvent::MouseButtonRelease, point, button, Qt::NoButton);
}

} // namespace page_test
