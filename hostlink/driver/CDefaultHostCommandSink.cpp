/*
 * Logs each host command and drops it, except the quit, which ends the driver. CWrenCommData holds
 * this instance as its sink from construction and calls it for parsed commands, for a vanished
 * host and for storage errors. A quit first asks the hold installed with SetQuitHold; if nothing
 * holds it, the link, the host-command window and the event loop are ended in that order.
 */
#include "hostlink/driver/CDefaultHostCommandSink.h"

#include "foundation/log/Log.h"
#include "foundation/thread/EventLoopExit.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/wire/HostCommand.h"

CDefaultHostCommandSink& CDefaultHostCommandSink::GetInstance()
{
    static CDefaultHostCommandSink instance;
    return instance;
}

void CDefaultHostCommandSink::xStock_Quit()
{
    // Whatever the hold or a step throws as std::exception is logged here and skips the steps
    // after it.
    try {
        // An empty hold counts as no hold: calling an empty std::function would throw.
        if (m_quitHold && m_quitHold()) {
            // The vanished host repeats this every second: one line is enough.
            if (!m_holdLogged)
                LOG_LINE("the quit is ignored while a downloaded upgrade is installed or waits");
            m_holdLogged = true;
            return;
        }
        // The hold has let go, so a later one gets its own line in the log.
        m_holdLogged = false;
        LOG_LINE("the host ended or asked the driver to quit");
        // The link feeds the window, so it stops before the window is taken down.
        CWrenComm::GetInstance().Stop();
        CWrenCommData::GetInstance().Uninitialize();
        EndEventLoop();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CDefaultHostCommandSink::xStock_deleteDataDir()
{
    LOG_LINE("command 105 (delete data) not handled yet; dropped");
}

void CDefaultHostCommandSink::xSetWtInfo(const HostInfoRecord& record)
{
    LOG_LINE("host information: product %d, build %s, name %s; not handled yet", record.productId,
             record.buildText.c_str(), record.productName.c_str());
}

void CDefaultHostCommandSink::xSetMarketLst(std::string_view record)
{
    // Only the size is logged: a string_view need not end in a zero byte, so %s could read past
    // it.
    LOG_LINE("market list of %zu bytes not handled yet; dropped", record.size());
}

void CDefaultHostCommandSink::xSetInfoDirLst(std::string_view record)
{
    LOG_LINE("information folders (%zu bytes) not handled yet; dropped", record.size());
}

void CDefaultHostCommandSink::xSetupReceiver(int show)
{
    // show is 1 for the show command and 0 for the hide command.
    LOG_LINE("show window %d: no window yet; dropped", show);
}

void CDefaultHostCommandSink::xResetMarket(const std::string& market)
{
    LOG_LINE("reset market %s not handled yet; dropped", market.c_str());
}

void CDefaultHostCommandSink::SetPriorMkt(const std::string& market)
{
    LOG_LINE("prior market %s not handled yet; dropped", market.c_str());
}

void CDefaultHostCommandSink::xSetInfoUserPass(const std::string& user, const std::string&)
{
    // The password is never written anywhere.
    LOG_LINE("user %s handed over by the host; not handled yet", user.c_str());
}

void CDefaultHostCommandSink::xShowInfoWnd()
{
    LOG_LINE("command 106 (message window) not handled yet; dropped");
}

void CDefaultHostCommandSink::xQueryStarted()
{
    LOG_LINE("command 107 (started?) not handled yet; dropped");
}

void CDefaultHostCommandSink::xQueryDownloading()
{
    LOG_LINE("command 108 (downloading?) not handled yet; dropped");
}

void CDefaultHostCommandSink::xSetAppSubNameKey(const std::string& key)
{
    LOG_LINE("sub-product key %s not handled yet; dropped", key.c_str());
}

void CDefaultHostCommandSink::xGetTradeData(const std::string& label, std::int32_t time)
{
    LOG_LINE("trade data %s at %d not handled yet; dropped", label.c_str(), time);
}

void CDefaultHostCommandSink::xReSend(std::int32_t requestType, std::string_view request)
{
    LOG_LINE("data request %d (%zu bytes) not handled yet; dropped", requestType, request.size());
}

void CDefaultHostCommandSink::xGetInfoMine(const std::string& label, std::int32_t first, std::int32_t second)
{
    LOG_LINE("information mine %s %d %d not handled yet; dropped", label.c_str(), first, second);
}

void CDefaultHostCommandSink::xGetNodeInfo()
{
    // Reached from OnStorageError after the error report is written, not from a host command.
    LOG_LINE("storage error: deleting the data file is not handled yet");
}
