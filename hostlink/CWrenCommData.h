// CWrenCommData: the host-command window. It takes what the link received, one
// item at a time in arrival order on the user-interface thread: items of type 0
// (from the host's slot) are host commands, items of type 1 the node store's
// storage-error notices; everything else is ignored. Once a second it checks
// that the host process is still alive and ends the driver when it is not.
#pragma once

#include "foundation/thread/CDataWnd.h"

#include <functional>

class IHostCommandSink;

class CWrenCommData final : public CDataWnd
{
public:
    static constexpr int kHostCheckPeriodMs = 1000;
    static constexpr std::size_t kStorageNoticeSize = 28;
    // The item type of the node store's notices (type 0 is a host command).
    static constexpr int kStorageNoticeItem = 1;

    static CWrenCommData& GetInstance();
    CWrenCommData();
    ~CWrenCommData() override;

    // The handlers (not owned); CWrenStockDriver's by default.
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
