// httpfixture: a scriptable HTTP server on 127.0.0.1 for tests and demonstrations.
// Usage (README.md has the script format and the control commands):
//   httpfixture [--port N] [--script FILE] [--control FILE] [--log FILE]
// Prints "PORT <n>" on standard output once it listens.
#include "tools/httpfixture/HttpFixtureServer.h"

#include <QCoreApplication>
#include <charconv>
#include <cstdio>
#include <string>

namespace {

constexpr const char* UsageText =
    "usage: httpfixture [--port N] [--script FILE] [--control FILE] [--log FILE]\n"
    "  --port N        port on 127.0.0.1 (default 0: any free one); prints \"PORT <n>\" once listening\n"
    "  --script FILE   the answers per path (format in tools/httpfixture/README.md); none: every path is "
    "404\n"
    "  --control FILE  a file polled every 20 ms for appended commands (set, add, clear, close, quit)\n"
    "  --log FILE      JSON lines, one per request (default: standard output)\n"
    "  --help          this text\n";

// Returns the exit code 2, so main can end with "return Usage(...)"; a failed Listen ends with 1
// instead.
int Usage(const std::string& why)
{
    std::fprintf(stderr, "httpfixture: %s\n%s", why.c_str(), UsageText);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    HttpFixtureOptions options;
    HttpScript script;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(UsageText, stdout);
            return 0;
        }
        // Every option but help takes a value, so this check comes before the name is looked at:
        // an unknown option in last place is reported as a missing value.
        if (i + 1 >= argc)
            return Usage("missing value for " + arg);
        std::string value = argv[++i];
        if (arg == "--port") {
            // The end check refuses trailing text such as "80x"; a number beyond the type of
            // options.port fails through `ec`.
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || end != value.data() + value.size())
                return Usage("bad port " + value);
        } else if (arg == "--script") {
            std::string error;
            // Load adds to what `script` already holds, so a repeated --script appends its
            // answers, while for the other options the last value wins.
            if (!script.Load(value, &error))
                return Usage(error);
        } else if (arg == "--control") {
            options.controlPath = value;
        } else if (arg == "--log") {
            options.logPath = value;
        } else {
            return Usage("unknown option " + arg);
        }
    }
    HttpFixtureServer server(std::move(options), std::move(script));
    if (!server.Listen())
        return 1;
    // Printed only after Listen has succeeded, since with port 0 the real number is not known
    // before.
    std::printf("PORT %u\n", server.Port());
    // Standard output is usually block-buffered when it goes to a pipe; without the flush, a
    // parent process waiting for the PORT line could wait for good.
    std::fflush(stdout);
    return app.exec();
}
