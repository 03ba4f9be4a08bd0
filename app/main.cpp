// tickpump: the driver's process. The host starts it with its own process id
// as the whole command line; the driver serves that host for as long as the
// host lives and joins the host's process link as slot 1.
#include "app/CTICKPUMPApp.h"

int main(int argc, char** argv)
{
    // Before anything that writes: asking for help makes no folder or file.
    if (CTICKPUMPApp::AsksForHelp(argc, argv))
        return CTICKPUMPApp::PrintUsage();
    CTICKPUMPApp app(argc, argv);
    return app.Run();
}
