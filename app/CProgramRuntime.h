// The long-lived parts of the running program and how the settings object
// reaches them: the host-command window, the node store, the process link and
// the market-info downloader. The main window starts the first three as it
// initialises (OnInitDialog); the settings object stops them in StopAll, and
// the application stops whatever is still running, in the reverse order, when
// its event loop has ended.
#pragma once

#include "settings/ISettingsPeers.h"

#include <functional>

class IHostCommandSink;

// What the main window starts; the program's parts, or nothing in tests.
class IDriverParts : public ISettingsRuntime
{
public:
    // The host-command window with its 1000 ms host-alive check, delivering
    // the host's commands to `commands` (not owned; it outlives the window's
    // running, which ShutHostCommandWindow ends).
    virtual void StartCommandWindow(IHostCommandSink* commands) = 0;
    // The node store: opened or created with its root node.
    virtual void StartNodeStore() = 0;
    // The process link as slot 1 of the link named after the host's id.
    virtual void StartHostLink() = 0;
};

class CProgramRuntime final : public IDriverParts
{
public:
    // `hostPid`: the host the link is named after; `hostAlive`: the host-alive
    // check (empty: none).
    CProgramRuntime(int hostPid, std::function<bool()> hostAlive);
    ~CProgramRuntime() override;

    void StartCommandWindow(IHostCommandSink* commands) override;
    void StartNodeStore() override;
    void StartHostLink() override;

    void StartMarketInfoDownloader() override;
    void StopMarketInfoDownloader() override;
    void QueueMarketInfoRequest(const std::string& record) override;
    int SendToHost(const std::string& message) override;
    void StopHostLink() override;
    void ShutHostCommandWindow() override;
    void ReleaseNodeStore() override;

    // Stops what still runs, in the reverse order of the start.
    void StopAll();

private:
    int m_hostPid;
    std::function<bool()> m_hostAlive;
};
