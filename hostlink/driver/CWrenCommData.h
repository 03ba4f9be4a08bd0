// CWrenCommData: the host-command window. It takes what the link received, one
// message at a time in arrival order on the user-interface thread: an item's
// type is the sender's slot, and only the host's (slot 0) carry host commands
// (TakesCommandsFrom); the link reads other peers' messages and drops them
// unseen. The node store's storage-error notices arrive on an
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

    // Whether the messages of the peer in `slot` are host commands: the
    // host's alone. The link takes no other slot's messages (CWrenComm).
    static bool TakesCommandsFrom(int slot) { return slot == 0; }
    // Queues a notice of the node store (any thread); 1 when queued.
    int PostStorageNotice(const std::string& notice);
    // A message the link received from `fromSlot`, handled at once, on the
    // thread that initialised the window (the link's, which started on it):
    // the link holds it, counted, until then, so it waits in no second queue.
    // Dropped when the window is not initialised.
    void TakeFromLink(int fromSlot, const char* data, int len);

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
