// tickpump: the driver's process. The host starts it with its own process id
// as the whole command line; the driver serves that host for as long as the
// host lives and joins the host's process link as slot 1.
#include "app/QpaPlatform.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/log/Log.h"
#include "foundation/log/UnhandledExceptionReport.h"
#include "foundation/store/CDataManager.h"
#include "hostlink/CWrenComm.h"
#include "hostlink/CWrenCommData.h"
#include "hostlink/HostLinkNames.h"
#include "platform/InstanceLock.h"
#include "platform/Process.h"

#include <QApplication>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr int kDriverSlot = 1;

enum ExitCode : int
{
    kExitNormal = 0,
    kExitNoHost = 1,
    kExitAlreadyRunning = 2,
};

// The command line as the host wrote it: the arguments joined by blanks.
std::string CommandLineOf(int argc, char** argv)
{
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            line += ' ';
        line += argv[i];
    }
    return line;
}

constexpr const char kUsage[] =
    "usage: tickpump HOST_PID\n"
    "  The quote driver of the host whose process id is HOST_PID (the host starts it\n"
    "  so). It joins that host's process link as slot 1, serves it and ends with it.\n"
    "  Its program folder (logs, data) is $TICKPUMP_HOME, else the folder of the\n"
    "  executable; the log files are GBK text (read them with iconv -f GBK).\n"
    "  --help  this text\n";

} // namespace

int main(int argc, char** argv)
{
    // Before anything that writes: asking for help makes no folder or file.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::fputs(kUsage, stdout);
        return kExitNormal;
    }
    // The crash report first, so that a failure of what follows is reported.
    const bool crashReport = InstallUnhandledExceptionReport() != 0;
    // Without a desktop the driver runs offscreen rather than failing to open one.
    ApplyQpaPlatformChoice();
    QApplication app(argc, argv);
    // Closing or hiding a window never ends the driver; the host's quit does.
    QApplication::setQuitOnLastWindowClosed(false);
    if (!crashReport)
        LOG_ERROR("the crash report could not be installed");
    const int hostPid = HostProcessIdFromCommandLine(CommandLineOf(argc, argv));
    if (hostPid == 0) {
        LOG_ERROR("the command line must be the host's process id");
        return kExitNoHost;
    }
    CStartupFacts facts = CStartupFacts::Collect(hostPid);
    if (!facts.host) {
        LOG_ERROR("host process %d does not exist", hostPid);
        return kExitNoHost;
    }
    // Only a host of our own user is served: its link objects are ours.
    if (platform::Process::OwnerUid(hostPid) != static_cast<long>(platform::Process::CurrentUserId())) {
        LOG_ERROR("host process %d belongs to another user", hostPid);
        return kExitNoHost;
    }
    CStartupFacts::Publish(std::move(facts));
    const CStartupFacts& started = CStartupFacts::Get();
    // One driver per host: the lock is keyed by the host's id as parsed, so
    // "123" and "0123" name one host.
    platform::InstanceLock instance;
    if (!instance.Acquire(InstanceLockName(hostPid))) {
        LOG_LINE("a driver for host %d runs already: %s", hostPid, instance.Error().c_str());
        return kExitAlreadyRunning;
    }

    CWrenCommData& commands = CWrenCommData::GetInstance();
    commands.SetHostAliveCheck([host = started.host] { return host->IsAlive(); });
    commands.Initialize(CWrenCommData::kHostCheckPeriodMs);

    // The node store; a failed storage step reaches the host-command window as a notice.
    CDataManager& store = CDataManager::GetInstance();
    if (!store.Initialize([&commands](const std::string& notice) { commands.PostStorageNotice(notice); }))
        LOG_ERROR("the node store did not open; the driver runs without stored data");

    CWrenComm& link = CWrenComm::GetInstance();
    link.SetHostProcessId(hostPid);
    const HostLinkNames names = LinkNamesOf(hostPid);
    if (!link.Start(kDriverSlot, names.sharedMem, names.optex))
        LOG_ERROR("the process link to host %d did not start; the driver runs unlinked", hostPid);

    int result = app.exec();
    link.Stop();
    store.Release();
    commands.Uninitialize();
    return result;
}
