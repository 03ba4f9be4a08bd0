// CWrenCommData: the host-command window. It takes what the link received, one
// item at a time in arrival order on the user-interface thread: an item's type
// is the sender's slot, and only the host's (slot 0) carry host commands; other
// peers' items are ignored. The node store's storage-error notices arrive on an
// item type of their own that no slot can have (PostStorageNotice), so no peer
// can pass anything off as a notice. Once a second it checks that the host
// process is still alive and ends the driver when it is not.
#pragma once

#include "foundation/thread/CDataWnd.h"

#include <functional>
#include <string>

class IHostCommandSink;

class CWrenCommData final : public CDataWnd
{
public:
    static constexpr int kHostCheckPeriodMs = 1000;
    static constexpr std::size_t kStorageNoticeSize = 28;
    // The item type of the node store's notices: beyond every slot (0..31) that
    // a received message carries as its type.
    static constexpr int kStorageNoticeItem = 0x10000;

    static CWrenCommData& GetInstance();
    CWrenCommData();
    ~CWrenCommData() override;

    // Queues a notice of the node store (any thread); 1 when queued.
    int PostStorageNotice(const std::string& notice);

    // The handlers (not owned; the program installs CWrenStockDriver). Until
    // then CDefaultHostCommandSink logs and drops every command but the quit.
    void SetCommandSink(IHostCommandSink* sink) { m_sink = sink; }
    // True while the host process lives; no check when unset.
    void SetHostAliveCheck(std::function<bool()> alive) { m_hostAlive = std::move(alive); }

protected:
    void OnTick() override;
    void OnData(int type, int len, const char* data) override;

private:
    void OnHostCommand(std::string_view message);
    void OnStorageError(std::string_view notice);

    IHostCommandSink* m_sink = nullptr;
    std::function<bool()> m_hostAlive;
};
