// Shared pieces of the self-upgrade's tests: a host tree in a temporary folder
// (host/System as the program folder), zip archives made in memory, and fakes
// of the settings object, the main window, the message boxes and the host.
#pragma once

#include "foundation/core/Prompt.h"
#include "maintenance/CProgramFolderLock.h"
#include "maintenance/CUpgrade.h"
#include "maintenance/UpgradePeers.h"
#include "settings/HostControlPeers.h"
#include "testsupport/TempFolder.h"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

namespace upgrade_test {

namespace fs = std::filesystem;

// One entry of a test archive; `mode` 0 leaves the Unix attributes out.
struct ZipEntry
{
    // Goes into the archive as given, so a test can name an entry such as "../../evil.txt".
    std::string name;
    std::string bytes;
    // File type and permissions in octal: 0100644 is a regular file with mode 0644.
    unsigned unixMode = 0100644;
};

// A zip archive of `entries`, deflated, made in a temporary file.
inline std::string MakeZip(const std::vector<ZipEntry>& entries)
{
    // The zip library writes to a path here, so the archive is built on disk and read back before
    // the folder goes.
    CTempFolder temp;
    const std::string path = temp / "a.zip";
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        // Unix attributes sit in the upper 16 bits: 0100755 is 0x81ED and becomes 0x81ED0000.
        info.external_fa = static_cast<uLong>(entry.unixMode) << 16;
        // Made on Unix (version made by 3 << 8) so that the attributes are read as Unix ones.
        zipOpenNewFileInZip4_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                6, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8, 0,
                                0);
        zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size()));
        zipCloseFileInZip(zip);
    }
    // Closing writes the central directory, so the file is a complete archive only after this.
    zipClose(zip, nullptr);
    return ReadFileBytes(path);
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    // Missing parent folders are made, so a test can write to "DATA/a.txt" in an empty tree.
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream is closed at the end of the statement, so the next reader, even another
    // process, finds the whole content.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The permission bits of the file or folder at `path` .
inline unsigned ModeOf(const std::string& path)
{
    // Follows links, so for a link this is the mode of its target.
    return static_cast<unsigned>(fs::status(path).permissions()) & 07777;
}

inline std::string ReadFile(const std::string& path)
{
    return ReadFileBytes(path);
}

// Every regular file and link below `root` (relative paths, sorted), but for
// the program folder's lock files, which stay once a driver made them.
inline std::vector<std::string> FilesBelow(const std::string& root)
{
    std::vector<std::string> out;
    // A missing root gives an empty list; the iterator would throw on it.
    if (!fs::exists(root))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (name == CProgramFolderLock::kLockFile || name == CMaintenanceJob::kLockFile ||
            name == CUpgrade::kTurnLockFile)
            continue;
        // is_directory follows links, so a link to a folder is left out like a folder, and the
        // iterator does not descend into it. Links to files, and broken ones, are listed.
        if (!entry.is_directory())
            out.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory order is unspecified; sorting lets tests compare with a fixed list.
    std::sort(out.begin(), out.end());
    return out;
}

// The host's folder "host" with its program folder "System".
struct HostTree
{
    // Must stay the first member: host, app and folders are initialised from it in this order,
    // giving temp/host and temp/host/System.
    CTempFolder temp;
    std::string host = temp / "host";
    std::string app = host + "/System";
    UpgradeFolders folders{app, host};

    HostTree() { fs::create_directories(app); }
    std::string Host(const std::string& name) const { return host + "/" + name; }
    std::string App(const std::string& name) const { return app + "/" + name; }
};

// Records what the upgrader asks of its settings and sends nothing itself. Tests read the queues
// and counters, change the public fields to script an answer, and set callbacks to act at a given
// moment.
class FakeSettings final : public IUpgradeSettings
{
public:
    struct NodeRequest
    {
        NodePath path;
        int version = 0, sequence = 0, segment = 0, commVersion = 0;
        bool segmented = false;
    };

    bool HasServer(int serverId) override { return servers.count(serverId) != 0; }
    bool SendToServer(int serverId, std::string_view packet) override
    {
        // An unknown server or a cleared `connected` refuses the packet and records nothing.
        if (!servers.count(serverId) || !connected)
            return false;
        // Copied, since the caller's view need not outlive the call.
        sent.emplace_back(serverId, std::string(packet));
        return true;
    }
    void RequestNodeData(int serverId, const NodePath& path, int commVersion) override
    {
        // A request for an unknown server is dropped without a sign to the caller; `connected`
        // plays no part here.
        if (servers.count(serverId))
            requests.push_back({path, 0, 0, 0, commVersion, false});
    }
    void RequestNodeDataSeg(int serverId, const NodePath& path, int version, int sequence, int segment,
                            int commVersion) override
    {
        if (servers.count(serverId))
            requests.push_back({path, version, sequence, segment, commVersion, true});
    }
    void StopServer(int serverId) override { stopped.push_back(serverId); }
    std::int64_t LastProgressMs(int serverId, const NodePath& answer) override
    {
        return progress ? progress(serverId, answer) : -1;
    }
    std::int32_t ProductId() const override { return product; }
    std::string HostName() const override { return productName.empty() ? "WrenTrader" : productName; }
    std::string HostProductName() const override { return productName; }
    CodePage LngPage() const override { return CodePage::Gbk; }
    std::string LngText(std::string_view section, std::string_view key) const override
    {
        // Looks up by key alone. A key without a text comes back as "section.key", so a test can
        // see which text was asked for.
        auto it = texts.find(std::string(key));
        return it != texts.end() ? it->second : std::string(section) + "." + std::string(key);
    }
    void ShowLog(const std::string& text) override { log.push_back(text); }
    void StopAll() override
    {
        // Counted before the callback runs, so the callback already sees the new number.
        ++stopAll;
        if (onStopAll)
            onStopAll();
    }
    void ReStartWrenTrader() override
    {
        ++restarts;
        if (onRestart)
            onRestart();
    }

    std::set<int> servers{7};
    bool connected = true;
    std::int32_t product = 0;
    std::string productName = "Wren";
    std::map<std::string, std::string> texts{
        {"DownProgress", "DL %s(%d / %d)..."},
        {"DetectedNewVersion", "new %s"},
        {"DowningCueInfo", "cue %s"},
        {"Upgrade", "%s up"},
        {"DownProcess", "proc %s"},
    };
    std::vector<std::pair<int, std::string>> sent;
    std::vector<NodeRequest> requests;
    std::vector<int> stopped;
    std::vector<std::string> log;
    int stopAll = 0;
    int restarts = 0;
    std::function<void()> onStopAll;
    // The session's progress of its packet in flight; none without it.
    std::function<std::int64_t(int, const NodePath&)> progress;
    std::function<void()> onRestart;
};

// A progress window without a screen. It keeps its state in a State owned by the caller, so a test
// can still read it after the upgrader has let go of the dialog.
class FakeDlg final : public IProgressDlg
{
public:
    struct State
    {
        bool window = false, shown = false;
        std::string title = "Dialog", text = "Static";
        int low = 0, high = 100, pos = 0;
        UiRect rect{0, 0, 344, 102};
        int destroyed = 0;
        std::vector<std::string> history; // every status text set
    };
    explicit FakeDlg(State& state) : s(state) {}
    bool Create() override { return s.window = true; }
    bool IsWindow() const override { return s.window; }
    void Destroy() override
    {
        s.window = false;
        s.shown = false;
        // Counts every call, even when no window exists.
        ++s.destroyed;
    }
    void Show() override { s.shown = true; }
    void Hide() override { s.shown = false; }
    void SetTitle(const std::string& text) override
    {
        // Sets the title and the status text alike, and the history gets the title too.
        s.title = s.text = text;
        s.history.push_back(text);
    }
    void SetText(const std::string& text) override
    {
        s.text = text;
        s.history.push_back(text);
    }
    void SetPos(int pos) override
    {
        // Setting a position also puts the range back to 0..20, so after SetRange(0, 100) and
        // SetPos(5), StepBy(30) stops at 20.
        s.low = 0;
        s.high = 20;
        s.pos = pos;
    }
    // Steps past either end of the range stop at that end.
    void StepBy(int n) override { s.pos = std::clamp(s.pos + n, s.low, s.high); }
    void SetRange(int low, int high) override
    {
        s.low = low;
        s.high = high;
    }
    UiRect Rect() const override { return s.rect; }
    void Move(int left, int top) override
    {
        // Only the corner changes; the other two values of the rectangle stay.
        s.rect.left = left;
        s.rect.top = top;
    }
    State& s;
};

class FakeUi final : public IUpgradeUi
{
public:
    bool IsSignedIn() const override { return signedIn; }
    void ShowNotice(const std::string& text, int kind, int stayMs) override
    {
        notices.push_back(text);
        (void)kind;
        (void)stayMs;
    }
    std::optional<UiRect> MainWindowRect() const override { return main; }
    void Quit() override { ++quits; }
    std::unique_ptr<IProgressDlg> CreateProgressDlg() override
    {
        // A deque keeps references to its elements valid when it grows at the end, so earlier
        // dialogs still refer to their own state; a vector could move them.
        dialogs.emplace_back();
        return std::make_unique<FakeDlg>(dialogs.back());
    }

    bool signedIn = true;
    // Reset it to play a main window that is not there.
    std::optional<UiRect> main = UiRect{100, 50, 400, 300};
    std::vector<std::string> notices;
    int quits = 0;
    std::deque<FakeDlg::State> dialogs;
};

class ScriptPrompt final : public IPrompt
{
public:
    bool AskYesNo(const CodedText& text) override
    {
        // Recorded as GBK bytes, and before the callback, which can therefore read the question
        // being asked.
        asked.push_back(InCodePage(text, CodePage::Gbk));
        if (onAsk)
            onAsk(); // while the question waits for the user
        // Read after the callback, so onAsk can still change the answer.
        return yes;
    }
    void ShowMessage(const CodedText& text) override { shown.push_back(InCodePage(text, CodePage::Gbk)); }
    bool yes = true;
    std::function<void()> onAsk;
    std::vector<std::string> asked, shown;
};

// A host that ends on the close request after `closeChecks` checks, or never.
class FakeHost final : public IHostProcess
{
public:
    int Pid() const override { return 4242; }
    // Does not wait: the answer comes at once whatever the time given, and the call counts as a
    // check too.
    bool WaitForExit(int) override { return !IsAlive(); }
    bool IsAlive() override
    {
        ++checks;
        return alive;
    }
    bool Terminate() override
    {
        ++terms;
        if (endsOnClose)
            alive = false;
        // Reports the request as delivered even when the host goes on running.
        return true;
    }
    bool Kill() override
    {
        ++kills;
        if (killable)
            alive = false;
        // With `killable` cleared the attempt is counted, the host stays alive and the caller gets
        // false.
        return killable;
    }
    bool alive = true;
    // By default the host ignores the close request and ends only when killed.
    bool endsOnClose = false;
    bool killable = true;
    int checks = 0, terms = 0, kills = 0;
};

} // namespace upgrade_test
