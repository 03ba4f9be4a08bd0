// What the host stop, the host restart and the data-store reset work on: the
// host process (held open by its pidfd since start-up), the host's windows on
// the process link, the node store, and the waits. The settings object takes
// the start-up's facts and the process's node store by default; tests and the
// start-up replace any of them.
#pragma once

#include "foundation/core/CWindowIterator.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CDataManager;
namespace platform {
class Process;
}

// The host process as the stop sees it. Every check is on the process itself
// (its pidfd), never on an exit code: a host that ended with any code has ended.
class IHostProcess
{
public:
    virtual ~IHostProcess() = default;
    virtual int Pid() const = 0;
    // True once the process has ended; waits at most timeoutMs.
    virtual bool WaitForExit(int timeoutMs) = 0;
    virtual bool IsAlive() = 0;
    // SIGTERM: the close request of a host that has no window on the link.
    virtual bool Terminate() = 0;
    // SIGKILL.
    virtual bool Kill() = 0;
};

// Over the platform's process object (the start-up's pidfd of the host).
class CHostProcess final : public IHostProcess
{
public:
    explicit CHostProcess(std::shared_ptr<platform::Process> process);
    int Pid() const override;
    bool WaitForExit(int timeoutMs) override;
    bool IsAlive() override;
    bool Terminate() override;
    bool Kill() override;

private:
    std::shared_ptr<platform::Process> m_process;
};

// The node store as the data-store reset sees it.
class INodeStoreControl
{
public:
    virtual ~INodeStoreControl() = default;
    // Closes the storage file and drops the node tree.
    virtual void Release() = 0;
    // Opens the storage file again (a new one when it is missing); 1 when open.
    virtual int Initialize() = 0;
};

// Over a CDataManager (the process's one by default).
class CNodeStoreControl final : public INodeStoreControl
{
public:
    explicit CNodeStoreControl(CDataManager& store) : m_store(store) {}
    void Release() override;
    int Initialize() override;

private:
    CDataManager& m_store;
};

// The waits of the host stop.
struct HostStopTimes
{
    int waitMs = 30000; // for the host to end after the close request
    int attempts = 20;  // kills at most
    int pauseMs = 500;  // between two attempts (ends early when the host has ended)
};

struct HostControlPeers
{
    // The host; null: the start-up's (CStartupFacts::Get().host).
    std::shared_ptr<IHostProcess> host;
    // The host's program; empty: the start-up's (CStartupFacts::Get().hostExePath).
    std::string hostExePath;
    // The desktop's windows (the link's peers) and the way a message reaches
    // one of them; without them the host has no window and gets SIGTERM.
    IWindowSystem* windows = nullptr;
    std::function<bool(WindowHandle, std::int32_t)> postMessage;
    HostStopTimes times;
    // The node store; null: the process's CDataManager.
    INodeStoreControl* store = nullptr;
};
