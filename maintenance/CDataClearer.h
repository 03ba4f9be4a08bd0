// The download page's two ways of throwing stored data away: the driver's own
// node store (ClearDrvData), and everything local (DeleteData: every service
// group stops, the driver's store goes, the host is stopped, its data folder is
// cleared but for what it keeps of its own, the host is started again and the
// driver ends). User-interface thread.
//
// Nothing is ever deleted outside the program's data folders: the driver's
// store is "data/data.st" of the program folder with its SQLite side files;
// the host's folder is cleared only when the program folder lies directly in
// the folder of the host's executable, and only its one folder named "data"
// (in any letter case); links are removed as links, never followed.
#pragma once

#include "foundation/thread/CTimer.h"
#include "maintenance/DownloadTypes.h"

#include <cstdint>
#include <optional>
#include <string>

class CSettingsManager;
class IHostControl;
class INodeStoreControl;
struct SessionContext;

// What the clearing works on; empty members take the program's own (the
// settings object, the process's node store, the start-up's folders).
struct DataClearPeers
{
    IHostControl* host = nullptr;
    INodeStoreControl* store = nullptr;
    std::string appDir;
    std::string parentDir;
    std::string hostExePath;
    // The passes over the host's data folder and the pause between two.
    int passes = 50;
    int passPauseMs = 100;
};

class CDataClearer
{
public:
    // The service groups are those of `session`; `settings` holds the texts
    // and the product (and stops the host unless peers.host is given).
    CDataClearer(CSettingsManager& settings, SessionContext& session, IDownloadView& view,
                 IDownloadOwner& owner, DataClearPeers peers = {});
    ~CDataClearer();
    CDataClearer(const CDataClearer&) = delete;
    CDataClearer& operator=(const CDataClearer&) = delete;

    // Clears the driver's store; with `stopAll` 0 it refuses while signed in,
    // with 1 it first stops every service group. False when it refused or the
    // store file could not be deleted.
    bool ClearDrvData(int stopAll);
    // Button 1100.
    void OnBtnClearDrvData();
    // Button 1044 and host command 105.
    void DeleteData();
    // One pass over the host's data folder (the retry timer's work); public
    // so that tests play the passes.
    void OnPassTimer();
    // A DeleteData is clearing the host's folder (between its passes).
    bool IsClearingHost() const { return m_passTimer.IsRunning() || m_passesLeft > 0; }

    // The host's data folder by the layout rules: the one entry of the parent
    // folder named "data" in any letter case, when the program folder's parent
    // is the folder of the host's executable. Nothing, with the reason in
    // *why, otherwise; an empty name (and no reason) when there is no such entry.
    static std::optional<std::string> HostDataFolder(const std::string& parentDir,
                                                     const std::string& hostExePath, std::string* why);

    // The program folder's mark of a clear of the host's data under way:
    // written before the host is stopped, removed once the host is started
    // again, so that a driver that dies between the two leaves it behind.
    static constexpr const char* kClearMark = "HostDataClear.run";
    // At start: a clear that did not finish is finished. The host is stopped
    // when it runs (it was started again meanwhile), its data folder is
    // cleared by the same rules, the mark removed and the host started again.
    // True when a mark was found (the start-up then ends, as after a clear).
    // The mark of a clear of this driver's own under way is left to it.
    static bool FinishInterruptedClear(IHostControl& host, const DataClearPeers& peers);

private:
    class CPassTimer : public CTimer
    {
    public:
        CDataClearer* m_owner = nullptr;

    protected:
        void OnTimer() override { m_owner->OnPassTimer(); }
    };

    std::string Text(const char* key) const;
    // The same as a box's text.
    CodedText Box(const char* key) const;
    // Restarts the host and ends the driver (the owner stops everything first).
    void EndAfterClearing();
    IHostControl& Host() const;

    CSettingsManager& m_settings;
    SessionContext& m_session;
    IDownloadView& m_view;
    IDownloadOwner& m_owner;
    DataClearPeers m_peers;
    CPassTimer m_passTimer;
    std::string m_hostData; // the folder the passes clear
    int m_passesLeft = 0;
};
