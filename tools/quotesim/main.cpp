// quotesim: quote-server simulators on 127.0.0.1 for tests and demonstrations,
// one server per --port, all in one process.
// Usage (README.md has the file formats and control commands):
//   quotesim [--nodes FILE] [--users FILE] [--log FILE] [--control FILE] [--push-every MS]
//            [server options] [--port N [server options]]...
// --content SEED adds the content services' nodes drawn from SEED (with the
// extras of --content-extra hostile,loop); their values go to the log.
// --mainland SVC,... serves seeded mainland markets (MainlandMarket.h) beside them.
// --stamps FILE: the paced pushes ("mainland rate") stamp each delivery there (RatePush.h).
// Server options: --version N, --filelist FILE, --refuse-text TEXT, --misbehave MODE,
// --hold CMD, --delay CMD:MS, --hello MODE, --hello-load N, --replay-answers PER_S. Before the first --port
// they are every server's defaults; after a --port they apply to that server. Without --port one server
// listens on a free port. Prints "PORT <n>" for each server, in order, once all listen.
#include "tools/quotesim/ContentFixture.h"
#include "tools/quotesim/QuoteSimServer.h"
#include "tools/quotesim/RegionalMarket.h"

#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the command line from left to right into one block of default options, one block per
// --port and one fixture of nodes and users for all servers. Node files and regional markets enter
// the fixture as their options are met; the seeded content follows after the last option. Only
// then is the hub built, each server added with the finished fixture, the ports printed and the Qt
// event loop entered. A bad command line ends with status 2, a server that cannot be added with
// status 1.
constexpr const char kUsageText[] =
    "usage: quotesim [--nodes FILE] [--users FILE] [--log FILE] [--control FILE]\n"
    "                [--push-every MS] [--content SEED [--content-extra hostile,loop]]\n"
    "                [--mainland SVC,SVC... [--mainland-stocks N] [--mainland-seed S]\n"
    "                 [--mainland-values 0|1]]\n"
    "                [--stamps FILE]\n"
    "                [--regional SVC:STOCKS[:OPTIONS]]\n"
    "                [server options] [--port N [server options]]...\n"
    "server options: --version N  --filelist FILE  --upgrade FILE  --refuse-text TEXT  --misbehave MODE\n"
    "                --hold CMD  --delay CMD:MS  --hello MODE  --hello-load N\n"
    "                --replay-answers PER_S\n"
    "--help: this text (README.md has the file formats and control commands)\n";

// Returns the exit status, so an option branch can print its reason and leave main in one
// statement.
int Usage(const char* why)
{
    std::fprintf(stderr, "quotesim: %s\n%s", why, kUsageText);
    return 2;
}

bool ReadWhole(const std::string& path, std::string& text)
{
    // Binary mode keeps line ends as they are in the file. A file that cannot be opened leaves
    // `text` untouched; an empty one succeeds with empty text.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    text = bytes.str();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QuoteSimOptions defaults;
    std::vector<QuoteSimOptions> servers;
    SimFixture fixture;
    std::string logPath, controlPath, error;
    // Optional rather than a plain number, because 0 is a usable seed and must differ from no
    // --content at all.
    std::optional<std::uint32_t> contentSeed;
    SimContent::Extras contentExtras;
    // The server that the per-server options apply to.
    auto current = [&]() -> QuoteSimOptions& { return servers.empty() ? defaults : servers.back(); };
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Tested before the value check because help is the one option that takes no value.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return Usage(("missing value for " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--port") {
            servers.push_back(defaults);
            servers.back().port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        } else if (arg == "--version") {
            current().version = std::atoi(value.c_str());
        } else if (arg == "--push-every") {
            // An option for the whole process is written to the defaults and to the servers
            // already listed, so it counts the same before and after a --port.
            defaults.pushEveryMs = std::atoi(value.c_str());
            for (auto& server : servers)
                server.pushEveryMs = defaults.pushEveryMs;
        } else if (arg == "--log") {
            logPath = value;
        } else if (arg == "--control") {
            controlPath = value;
        } else if (arg == "--refuse-text") {
            current().refuseText = value;
        } else if (arg == "--misbehave") {
            if (!ParseMisbehaviour(value, &current().misbehaviour, &current().misbehaveCount))
                return Usage(("unknown misbehaviour " + value).c_str());
        } else if (arg == "--hello") {
            if (!ParseHelloMode(value, &current().helloMode))
                return Usage(("unknown hello mode " + value).c_str());
        } else if (arg == "--replay-answers") {
            char* end = nullptr;
            const double rate = std::strtod(value.c_str(), &end);
            // An empty value needs its own test, since strtod then stops at the terminating zero
            // as if all had been read. `!(rate >= 0)` also turns away NaN, which `rate < 0` would
            // let through.
            if (value.empty() || *end != '\0' || !(rate >= 0))
                return Usage(("bad replay rate " + value + " (answers a second, 0 or more)").c_str());
            current().replayPerSecond = rate;
        } else if (arg == "--hello-load") {
            auto load = std::atoi(value.c_str());
            // The load travels as a uint16 in the hello answer, hence the upper limit.
            if (load < 0 || load > 65535)
                return Usage(("bad load " + value + " (0 to 65535)").c_str());
            current().helloLoad = load;
        } else if (arg == "--hold") {
            auto command = std::atoi(value.c_str());
            if (command <= 0)
                return Usage(("bad command " + value).c_str());
            current().heldCommands.insert(command);
        } else if (arg == "--delay") {
            auto colon = value.find(':');
            auto command = std::atoi(value.substr(0, colon).c_str());
            // Without a colon, substr(0, npos) above yields the whole value, so the missing colon
            // is caught here, before colon + 1 is used. `102:250` delays command 102 by 250 ms.
            if (colon == std::string::npos || command <= 0)
                return Usage(("bad delay " + value + " (CMD:MS)").c_str());
            current().delayedCommands[command] = std::atoi(value.substr(colon + 1).c_str());
        } else if (arg == "--mainland") {
            // Comma-separated service ids, for every server.
            std::stringstream ids(value);
            std::string id;
            // Empty and non-numeric ids are skipped: `513,,x,514` adds 513 and 514. A second
            // --mainland extends the list, and the servers then receive the whole list in place of
            // theirs.
            while (std::getline(ids, id, ','))
                if (std::atoi(id.c_str()) > 0)
                    defaults.mainlandServices.push_back(std::atoi(id.c_str()));
            for (auto& server : servers)
                server.mainlandServices = defaults.mainlandServices;
        } else if (arg == "--mainland-stocks") {
            defaults.mainlandStocks = std::max(1, std::atoi(value.c_str()));
            for (auto& server : servers)
                server.mainlandStocks = defaults.mainlandStocks;
        } else if (arg == "--mainland-values") {
            defaults.mainlandValues = value != "0";
            for (auto& server : servers)
                server.mainlandValues = defaults.mainlandValues;
        } else if (arg == "--mainland-seed") {
            defaults.mainlandSeed = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            for (auto& server : servers)
                server.mainlandSeed = defaults.mainlandSeed;
        } else if (arg == "--stamps") {
            defaults.stampPath = value;
            for (auto& server : servers)
                server.stampPath = value;
        } else if (arg == "--nodes") {
            if (!fixture.LoadNodes(value, &error))
                return Usage(error.c_str());
        } else if (arg == "--users") {
            if (!fixture.LoadUsers(value, &error))
                return Usage(error.c_str());
        } else if (arg == "--upgrade") {
            if (!LoadUpgradeList(value, &current().upgradeFiles, &current().fileListXml, &error))
                return Usage(error.c_str());
        } else if (arg == "--content") {
            // Only noted here; the model is drawn after the loop, so --content-extra may stand on
            // either side of --content.
            contentSeed = static_cast<std::uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (arg == "--content-extra") {
            if (!SimContent::ParseExtras(value, &contentExtras))
                return Usage(("unknown content extra in " + value).c_str());
        } else if (arg == "--regional") {
            RegionalMarketOptions market;
            if (!ParseRegionalMarket(value, &market))
                return Usage(("bad regional market " + value + " (SVC:STOCKS[:options])").c_str());
            AddRegionalMarket(fixture, market);
        } else if (arg == "--filelist") {
            // Replaces the list an earlier --upgrade stored for the same server.
            if (!ReadWhole(value, current().fileListXml))
                return Usage(("cannot read " + value).c_str());
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    if (servers.empty())
        servers.push_back(defaults);
    std::vector<std::string> contentLines;
    if (contentSeed) {
        const auto model = SimContent::MakeModel(*contentSeed, contentExtras);
        SimContent::AddNodes(model, fixture);
        // Held back until the hub and its log exist.
        contentLines = SimContent::DescribeModel(model);
    }

    QuoteSimHub hub(logPath, controlPath);
    for (const auto& line : contentLines)
        hub.Log().Write(line);
    // Moving leaves the entries of `servers` spent; from here on the hub's own list is the one to
    // read.
    for (auto& server : servers)
        if (!hub.AddServer(std::move(server), fixture))
            return 1;
    // Reached only when every server was added. The number comes from the server, not from the
    // option, which matters when the system chose the port.
    for (const auto& server : hub.Servers())
        std::printf("PORT %u\n", server->Port());
    // Output to a pipe is block-buffered and exec() does not return while the servers run, so a
    // waiting test would not see the ports without this.
    std::fflush(stdout);
    return app.exec();
}
