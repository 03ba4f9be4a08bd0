/*
 * Starts, feeds and stops the driver's process-wide services, each reached through its singleton,
 * so that the object itself holds just the host's process id and the host-alive check. The
 * downloader also gets a pointer back to this object, held from its start to its stop, and the
 * object has to outlive that span. The store reports trouble through the command window, which is
 * why the window is started before the store and shut after it.
 */
#include "app/CProgramRuntime.h"

#include "foundation/log/Log.h"
#include "foundation/store/CDataManager.h"
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "hostlink/driver/CWrenComm.h"
#include "hostlink/driver/CWrenCommData.h"
#include "hostlink/link/HostLinkNames.h"
#include "hostlink/wire/IHostSender.h"
#include "settings/CHttpDown.h"

namespace {

constexpr int kDriverSlot = 1;

} // namespace

CProgramRuntime::CProgramRuntime(int hostPid, std::function<bool()> hostAlive)
    : m_hostPid(hostPid), m_hostAlive(std::move(hostAlive))
{}

CProgramRuntime::~CProgramRuntime() = default;

void CProgramRuntime::StartCommandWindow(IHostCommandSink* commands)
{
    // The sink and the check are set before Initialize, so the running window has both from its
    // first moment. A null `commands` leaves the window the sink it already has.
    CWrenCommData& window = CWrenCommData::GetInstance();
    if (commands)
        window.SetCommandSink(commands);
    window.SetHostAliveCheck(m_hostAlive);
    window.Initialize(CWrenCommData::kHostCheckPeriodMs);
}

void CProgramRuntime::StartNodeStore()
{
    // A failed storage step reaches the host-command window as a notice. A
    // folder this user may not write is said by the store itself, once.
    const auto opening = CDataManager::GetInstance().Open(
        [](const std::string& notice) { CWrenCommData::GetInstance().PostStorageNotice(notice); });
    // The failure is logged but not returned, so the caller goes on with the start either way.
    if (opening == CDataManager::Opening::Failed)
        LOG_ERROR("the node store did not open; the driver runs without stored data");
}

void CProgramRuntime::StartHostLink()
{
    CWrenComm& link = CWrenComm::GetInstance();
    link.SetHostProcessId(m_hostPid);
    // Both names come from the same id that the link is given, so they cannot disagree about which
    // host is meant.
    const HostLinkNames names = LinkNamesOf(m_hostPid);
    if (!link.Start(kDriverSlot, names.sharedMem, names.optex))
        LOG_ERROR("the process link to host %d did not start; the driver runs unlinked", m_hostPid);
}

void CProgramRuntime::StartMarketInfoDownloader()
{
    CHttpDown& downloader = CHttpDown::GetInstance();
    downloader.SetRuntime(this);
    downloader.Start();
}

void CProgramRuntime::StopMarketInfoDownloader()
{
    CHttpDown& downloader = CHttpDown::GetInstance();
    if (downloader.State() != 0)
        downloader.StopAll();
    // Cleared after the stop, so that work still running during StopAll finds its runtime, and
    // cleared also when the downloader was at state 0 and had nothing to stop.
    downloader.SetRuntime(nullptr);
}

void CProgramRuntime::QueueMarketInfoRequest(const std::string& record)
{
    // Passed as a pointer and a length, so a zero byte inside the record does not cut it short.
    CHttpDown::GetInstance().SendThreadData(CHttpDown::kQueueRequest, record.data(),
                                            static_cast<int>(record.size()));
}

int CProgramRuntime::SendToHost(const std::string& message)
{
    // A notice of a changed file or setting: nothing sends it again.
    return CWrenComm::GetInstance().Sender().Send(HostMessage::Copy(message, HostPost::Other()));
}

void CProgramRuntime::StopHostLink()
{
    CWrenComm::GetInstance().Stop();
}

void CProgramRuntime::ShutHostCommandWindow()
{
    CWrenCommData& window = CWrenCommData::GetInstance();
    window.Uninitialize();
    // The handlers given at the start may go with their owner from now on.
    window.SetCommandSink(&CDefaultHostCommandSink::GetInstance());
}

void CProgramRuntime::ReleaseNodeStore()
{
    CDataManager::GetInstance().Release();
}

// Nothing here remembers which parts were started or already stopped: each step runs regardless,
// so each of the stops has to bear being called again.
void CProgramRuntime::StopAll()
{
    StopMarketInfoDownloader();
    StopHostLink();
    ReleaseNodeStore();
    ShutHostCommandWindow();
}
