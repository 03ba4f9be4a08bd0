// tickpump: the driver's process. The host starts it with its own process id
// as the whole command line; the driver serves that host for as long as the
// host lives and joins the host's process link as slot 1.
#include "app/CTICKPUMPApp.h"
#include "foundation/core/PathUtil.h"
#include "platform/Registry.h"
#include "services/content/CMachineRegistry.h"

int main(int argc, char** argv)
{
    // Before anything that writes: asking for help makes no folder or file.
    if (CTICKPUMPApp::AsksForHelp(argc, argv))
        return CTICKPUMPApp::PrintUsage();
    // The machine registry (the program folder's hive files, as the driver
    // writes its own values there) may name the external quote library.
    const platform::Registry hives(GetModuleDir());
    const CMachineRegistry machineRegistry(hives);
    CTICKPUMPApp app(argc, argv);
    app.SetMachineRegistry(&machineRegistry);
    return app.Run();
}
