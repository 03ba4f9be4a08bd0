// The handlers of the host's commands, as the host-command window calls them
// (on the user-interface thread, one after the other, with fields already
// checked against the bytes received). CWrenStockDriver implements them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct HostInfoRecord;

class IHostCommandSink
{
public:
    virtual ~IHostCommandSink() = default;

    virtual void xStock_Quit() = 0;                            // 3; the host ended
    virtual void xStock_deleteDataDir() = 0;                   // 105
    virtual void xSetWtInfo(const HostInfoRecord& record) = 0; // 101
    virtual void xSetMarketLst(std::string_view record) = 0;   // 102
    virtual void xSetInfoDirLst(std::string_view record) = 0;  // 103
    virtual void xSetupReceiver(int show) = 0;                 // 4, 7
    virtual void xResetMarket(const std::string& market) = 0;  // 11
    virtual void SetPriorMkt(const std::string& market) = 0;   // 22
    virtual void xSetInfoUserPass(const std::string& user, const std::string& password) = 0; // 104, 502
    virtual void xShowInfoWnd() = 0;                                                         // 106
    virtual void xQueryStarted() = 0;                                                        // 107
    virtual void xQueryDownloading() = 0;                                                    // 108
    virtual void xSetAppSubNameKey(const std::string& key) = 0;                              // 109
    virtual void xGetTradeData(const std::string& label, std::int32_t time) = 0;             // 201
    virtual void xReSend(std::int32_t requestType, std::string_view request) = 0;            // 202
    virtual void xGetInfoMine(const std::string& label, std::int32_t first, std::int32_t second) = 0; // 304
    virtual void xGetNodeInfo() = 0; // after a storage error
};
