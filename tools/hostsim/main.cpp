// hostsim: a host simulator for the driver's process link. See CHostSim.h and
// the usage text below.
#include "platform/ProgramFolder.h"
#include "platform/ResourceLimit.h"
#include "platform/TerminationSignal.h"
#include "tools/hostsim/CHostSim.h"
#include "tools/hostsim/HostCommandSpec.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

// Goes to stdout with exit code 0 for --help, and to stderr with 2 when an argument is not
// accepted. The option chain in main decides what is accepted, so a change to an option or its
// range there has to be repeated here by hand.
const char kUsage[] =
    "usage: hostsim [--tickpump PATH | --attach] [--json] [--product ID] [--name TEXT] [--build TEXT]\n"
    "               [--no-hostinfo] [--send COMMAND]... [--send-after MS COMMAND]...\n"
    "               [--send-on TEXT COMMAND]... [--script FILE]\n"
    "               [--exit-after MS] [--quit] [--on-close exit|ignore] [--marker FILE]\n"
    "               [--fsize-limit BYTES] [--lean FILE [--host-stall S [--stall-after T | "
    "--stall-at-link]]\n"
    "               [--host-pause MS [--pause-every MS]]]\n"
    "               [--peer HOSTPID SLOT]\n"
    "  Takes slot 0 of the process link named after its own process id, starts\n"
    "  tickpump with that id (or, with --attach, waits for one started by hand),\n"
    "  sends the host information (command 101) and the --send commands once the\n"
    "  driver announces the link, and prints every message it receives: frames\n"
    "  record by record (snapshot frames one record per stock, record frames\n"
    "  item by item after their sub-type). --send-after sends its command MS ms\n"
    "  after the host information; --send-on sends its command once a line it\n"
    "  prints holds TEXT (once). --quit sends command 3 when leaving\n"
    "  and waits up to 30 s for the driver to end.\n"
    "  COMMAND: CODE[:ARG]; ARG: 11/22 market name, 104/502 user/password, 109 key,\n"
    "       201 LABEL[,TIME], 304 LABEL[,FIRST,SECOND], 102/103 record text,\n"
    "       202 TYPE[:FIELDS][@CUT] (the fields of the type's form, comma-separated,\n"
    "       lists with '/'; @CUT sends the record's first CUT bytes), raw:HEX.\n"
    "       See tools/hostsim/HostCommandSpec.h. --script FILE: one COMMAND a line.\n"
    "       Passwords are never printed.\n"
    "  The driver's close request (3027, or the window close 16 of an upgrade) is\n"
    "  printed; it ends the host (exit, the default) or is ignored (ignore), as a\n"
    "  host that hangs would.\n"
    "  --marker FILE  appends \"started PID SHA256\" (its process id and the SHA-256\n"
    "         of its own executable) to FILE at start.\n"
    "  --fsize-limit BYTES  no file of this process or the driver it starts grows\n"
    "         beyond BYTES (writes fail; SIGXFSZ is ignored): a full disk.\n"
    "  --lean FILE  counts every message without printing it, reading only what\n"
    "         it reports, and stamps each snapshot record's arrival (CLOCK_MONOTONIC\n"
    "         ns) in FILE as \"NS CODE VOLUME\" lines (written out every 250 ms);\n"
    "         only whole-market frames (their market and record count), code tables\n"
    "         and the growth of a market's finance (their market and stocks) are\n"
    "         printed, and the counts at the end.\n"
    "  --host-stall S  with --lean: once the push begins (the first record stamped\n"
    "         outside a whole-market frame after a whole market arrived), or with\n"
    "         the first message T seconds later (--stall-after, default 0), the\n"
    "         whole host stands still for S seconds (decimals allowed) and reads\n"
    "         nothing of its link, as a host without processor time; \"stall\" and\n"
    "         \"stall_end\" are printed.\n"
    "         With --stall-at-link it stands still as soon as it joined the link\n"
    "         (a reader stopped before the driver sends anything).\n"
    "  --host-pause MS  with --lean: once the push begins, the whole host stands\n"
    "         still for MS milliseconds at the start of every --pause-every MS\n"
    "         (default twice the pause), reading nothing then and all between, as\n"
    "         a host that loses its processor now and then; \"pause\" and\n"
    "         \"pause_end\" are printed for each.\n"
    "  --peer HOSTPID SLOT  not a host: joins the link of host HOSTPID as slot\n"
    "         SLOT (2-31) beside it, as a second program that\n"
    "         reads the driver's messages; starts no driver and sends nothing.\n"
    "  Started without arguments (as a driver restarts its host), the arguments are\n"
    "  taken from the environment variable HOSTSIM_ARGS (split at blanks).\n"
    "  --help  this text\n";

// tickpump beside hostsim, else in the build tree's app folder.
std::string DefaultTickpump()
{
    // Opening for reading serves as the existence test, and the order matters: a tickpump beside
    // hostsim wins over the build tree's.
    std::string folder = platform::ProgramFolder();
    for (const char* candidate : {"/tickpump", "/../../app/tickpump"}) {
        std::string path = folder + candidate;
        if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
            std::fclose(f);
            return path;
        }
    }
    // Neither candidate could be opened: the first path is returned unchecked, so the caller gets
    // a path and not an empty string.
    return folder + "/tickpump";
}

// Seconds with decimals, 0 to a day, as whole milliseconds.
bool ParseSeconds(const char* text, int& ms)
{
    // stod throws on text without a number and on values out of range; the catch turns both into
    // false and `ms` keeps its old value.
    try {
        std::size_t used = 0;
        const double seconds = std::stod(text, &used);
        // A `used` short of the length rejects trailing text such as "5s". The range is a negated
        // conjunction so that NaN, for which both comparisons are false, is refused too.
        if (used != std::strlen(text) || !(seconds >= 0 && seconds <= 86400))
            return false;
        // Adding 0.5 before the cut rounds to the nearest millisecond: 1.2346 becomes 1235.1 and
        // so 1235. A full day is 86400000, which fits an int.
        ms = static_cast<int>(seconds * 1000 + 0.5);
        return true;
    } catch (...) {
        return false;
    }
}

bool ParseNumber(const char* text, int& out)
{
    try {
        std::size_t used = 0;
        // Written before the trailing text is checked: "12x" leaves 12 in `out` and returns false.
        // Main then ends with the usage text, so that value goes unused. Negative numbers pass;
        // limits such as > 0 stand beside the call.
        out = std::stoi(text, &used);
        return used == std::strlen(text);
    } catch (...) {
        return false;
    }
}

// Appends "started PID SHA256" to `path`: which program ran, and as what bytes.
bool AppendMarker(const std::string& path)
{
    // The executable is opened and hashed before the marker is touched, so a failure to read it
    // adds no line.
    QFile self(QString::fromStdString(platform::ExecutablePath()));
    if (!self.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&self))
        return false;
    QFile marker(QString::fromStdString(path));
    // Append keeps the lines of earlier starts, so a restarted host adds its line below them.
    if (!marker.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    const QByteArray line = "started " + QByteArray::number(QCoreApplication::applicationPid()) + " " +
                            hash.result().toHex() + "\n";
    return marker.write(line) == line.size();
}

} // namespace

int main(int argc, char** argv)
{
    // Constructed before `host`, because Qt's event loop needs the application object, and thus
    // destroyed after it.
    QCoreApplication app(argc, argv);
    // A bare start (a driver restarting its host) takes its arguments from HOSTSIM_ARGS.
    std::vector<std::string> args(argv + 1, argv + argc);
    // The split knows no quotes, so a value holding a blank cannot be given this way. An unset
    // variable yields no parts, and the defaults then apply.
    if (args.empty())
        for (const QString& part :
             QString::fromLocal8Bit(qgetenv("HOSTSIM_ARGS")).split(' ', Qt::SkipEmptyParts))
            args.push_back(part.toStdString());
    std::string markerPath;
    // 0 means no limit. Being an int, it takes at most 2147483647 bytes; stoi throws on more, and
    // the option is refused.
    int fileSizeLimit = 0;
    HostSimOptions options;
    // Holds the delay of the --send-after just parsed: the condition fills it and the branch uses
    // it at once, before another one overwrites it.
    int delayMs = 0;
    const int count = static_cast<int>(args.size());
    // Each branch that takes values must move `i` past them, by one or by two; otherwise the next
    // round would read a value as an option.
    for (int i = 0; i < count; ++i) {
        std::string arg = args[i];
        // Says only that another argument follows, not that it looks like a value: in "--name
        // --json" the name becomes "--json".
        bool hasValue = i + 1 < count;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // Parse and range tests sit in the conditions, so an option with a missing or bad value
        // matches no branch and falls to the last else. "--peer 4711 40" ends there because slot
        // 40 is not below 32. A single setting given twice keeps the later value, while --send
        // commands pile up in order.
        if (arg == "--tickpump" && hasValue)
            options.tickpumpPath = args[++i].c_str();
        else if (arg == "--attach")
            options.attach = true;
        else if (arg == "--json")
            options.json = true;
        else if (arg == "--product" && hasValue && ParseNumber(args[i + 1].c_str(), options.productId))
            ++i;
        else if (arg == "--name" && hasValue)
            options.productName = args[++i].c_str();
        else if (arg == "--build" && hasValue)
            options.buildText = args[++i].c_str();
        else if (arg == "--no-hostinfo")
            options.sendHostInfo = false;
        else if (arg == "--send" && hasValue)
            options.commands.push_back(args[++i].c_str());
        else if (arg == "--script" && hasValue) {
            std::string error;
            // The script is given the same list that --send fills. The ++i here has already run
            // when the message is built, so args[i] names the script file.
            if (!ReadCommandScript(args[++i].c_str(), options.commands, &error)) {
                std::fprintf(stderr, "hostsim: cannot read the script %s: %s\n", args[i].c_str(),
                             error.c_str());
                return 2;
            }
        } else if (arg == "--send-on" && i + 2 < count) {
            options.triggeredCommands.emplace_back(args[i + 1], args[i + 2]);
            i += 2;
        } else if (arg == "--send-after" && i + 2 < count && ParseNumber(args[i + 1].c_str(), delayMs)) {
            options.delayedCommands.emplace_back(delayMs, args[i + 2]);
            i += 2;
        } else if (arg == "--exit-after" && hasValue && ParseNumber(args[i + 1].c_str(), options.exitAfterMs))
            ++i;
        else if (arg == "--quit")
            options.quitAtExit = true;
        else if (arg == "--fsize-limit" && hasValue && ParseNumber(args[i + 1].c_str(), fileSizeLimit) &&
                 fileSizeLimit > 0)
            ++i;
        else if (arg == "--lean" && hasValue)
            options.leanPath = args[++i];
        else if (arg == "--host-stall" && hasValue && ParseSeconds(args[i + 1].c_str(), options.stallMs))
            ++i;
        else if (arg == "--host-pause" && hasValue && ParseNumber(args[i + 1].c_str(), options.pauseMs) &&
                 options.pauseMs > 0)
            ++i;
        else if (arg == "--pause-every" && hasValue &&
                 ParseNumber(args[i + 1].c_str(), options.pauseEveryMs) && options.pauseEveryMs > 0)
            ++i;
        else if (arg == "--stall-at-link")
            options.stallAtLink = true;
        else if (arg == "--stall-after" && hasValue &&
                 ParseSeconds(args[i + 1].c_str(), options.stallAfterMs))
            ++i;
        else if (arg == "--peer" && i + 2 < count && ParseNumber(args[i + 1].c_str(), options.peerOfHost) &&
                 options.peerOfHost > 0 && ParseNumber(args[i + 2].c_str(), options.peerSlot) &&
                 options.peerSlot >= 2 && options.peerSlot < 32)
            i += 2;
        else if (arg == "--marker" && hasValue)
            markerPath = args[++i];
        else if (arg == "--on-close" && hasValue &&
                 (std::strcmp(args[i + 1].c_str(), "exit") == 0 ||
                  std::strcmp(args[i + 1].c_str(), "ignore") == 0))
            options.exitOnClose = std::strcmp(args[++i].c_str(), "exit") == 0;
        else {
            // Reached by unknown options and by known ones whose test failed. No host exists and
            // no driver was started yet, so there is nothing to undo.
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // Tested after the loop so that --lean may stand before or after it on the command line. A
    // stall of 0 passes without --lean, as it asks for no standstill.
    if (options.stallMs > 0 && options.leanPath.empty()) {
        std::fputs("hostsim: --host-stall needs --lean\n", stderr);
        return 2;
    }
    if (options.pauseMs > 0 && options.leanPath.empty()) {
        std::fputs("hostsim: --host-pause needs --lean\n", stderr);
        return 2;
    }
    // Must come before the next check, which would take an unset 0 as too short. A pause of 200
    // gives 400: 200 ms still, then 200 ms reading.
    if (options.pauseEveryMs == 0)
        options.pauseEveryMs = 2 * options.pauseMs;
    // With equal values the next pause would be due as the last one ends, leaving the host no time
    // to read.
    if (options.pauseMs > 0 && options.pauseEveryMs <= options.pauseMs) {
        std::fputs("hostsim: --pause-every must be longer than --host-pause\n", stderr);
        return 2;
    }
    // Looked up only when no path was given; a driver started by hand needs none.
    if (!options.attach && options.tickpumpPath.empty())
        options.tickpumpPath = DefaultTickpump();

    // Inherited by the driver it starts.
    std::optional<platform::ScopedFileSizeLimit> limit;
    // Set before Run, so that it is in force when the driver is started. The optional holds it
    // until main returns, after `host` is destroyed, and the marker below is written under it as
    // well.
    if (fileSizeLimit > 0)
        limit.emplace(static_cast<std::uint64_t>(fileSizeLimit));
    // A marker that cannot be written gives a warning only; the host still runs.
    if (!markerPath.empty() && !AppendMarker(markerPath))
        std::fprintf(stderr, "hostsim: the marker %s cannot be written\n", markerPath.c_str());
    CHostSim host(options);
    // Ends before the host and the application object.
    auto signalWatch = platform::WatchTerminationSignals([&host](int) { host.Finish(0); });
    // The event loop is entered only after Run succeeded. Exit code 1 keeps a failed start apart
    // from the 2 of a refused command line.
    if (!host.Run())
        return 1;
    return app.exec();
}
