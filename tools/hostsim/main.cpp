// hostsim: a host simulator for the driver's process link. See CHostSim.h and
// the usage text below.
#include "platform/ProgramFolder.h"
#include "platform/TerminationSignal.h"
#include "tools/hostsim/CHostSim.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char kUsage[] =
    "usage: hostsim [--tickpump PATH | --attach] [--json] [--product ID] [--name TEXT] [--build TEXT]\n"
    "               [--no-hostinfo] [--send CODE[:ARG]]... [--exit-after MS] [--quit]\n"
    "               [--on-close exit|ignore]\n"
    "  Takes slot 0 of the process link named after its own process id, starts\n"
    "  tickpump with that id (or, with --attach, waits for one started by hand),\n"
    "  sends the host information (command 101) and the --send commands once the\n"
    "  driver announces the link, and prints every message it receives: frames\n"
    "  record by record (snapshot frames one record per stock, record frames\n"
    "  item by item after their sub-type).\n"
    "  ARG: 11/22 market name, 104/502 user/password, 109 key, 201/304 stock label,\n"
    "       202 request type.\n"
    "  The driver's close request (3027) is printed; it ends the host (exit, the\n"
    "  default) or is ignored (ignore), as a host that hangs would.\n"
    "  --help  this text\n";

// tickpump beside hostsim, else in the build tree's app folder.
std::string DefaultTickpump()
{
    std::string folder = platform::ProgramFolder();
    for (const char* candidate : {"/tickpump", "/../../app/tickpump"}) {
        std::string path = folder + candidate;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return path;
        }
    }
    return folder + "/tickpump";
}

bool ParseNumber(const char* text, int& out)
{
    try {
        std::size_t used = 0;
        out = std::stoi(text, &used);
        return used == std::strlen(text);
    } catch (...) {
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HostSimOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--tickpump" && hasValue)
            options.tickpumpPath = argv[++i];
        else if (arg == "--attach")
            options.attach = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--product" && hasValue && ParseNumber(argv[i + 1], options.productId))
            ++i;
        else if (arg == "--name" && hasValue)
            options.productName = argv[++i];
        else if (arg == "--build" && hasValue)
            options.buildText = argv[++i];
        else if (arg == "--no-hostinfo")
            options.sendHostInfo = false;
        else if (arg == "--send" && hasValue)
            options.commands.push_back(argv[++i]);
        else if (arg == "--exit-after" && hasValue && ParseNumber(argv[i + 1], options.exitAfterMs))
            ++i;
        else if (arg == "--quit")
            options.quitAtExit = true;
        else if (arg == "--on-close" && hasValue &&
                 (std::strcmp(argv[i + 1], "exit") == 0 || std::strcmp(argv[i + 1], "ignore") == 0))
            options.exitOnClose = std::strcmp(argv[++i], "exit") == 0;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (!options.attach && options.tickpumpPath.empty())
        options.tickpumpPath = DefaultTickpump();

    CHostSim host(options);
    // Ends before the host and the application object.
    auto signalWatch = platform::WatchTerminationSignals([&host](int) { host.Finish(0); });
    if (!host.Run())
        return 1;
    return app.exec();
}
