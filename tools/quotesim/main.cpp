// quotesim: a quote-server simulator on 127.0.0.1 for tests and demonstrations.
// Usage (README.md has the file formats and control commands):
//   quotesim [--port N] [--nodes FILE] [--users FILE] [--version N] [--log FILE]
//            [--control FILE] [--filelist FILE] [--refuse-text TEXT] [--misbehave MODE]
//            [--push-every MS]
// Prints "PORT <n>" on standard output once it listens.
#include "tools/quotesim/QuoteSimServer.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

int Usage(const char* why)
{
    std::fprintf(
        stderr,
        "quotesim: %s\nusage: quotesim [--port N] [--nodes FILE] [--users FILE] [--version N] [--log FILE]\n"
        "                [--control FILE] [--filelist FILE] [--refuse-text TEXT] [--misbehave MODE]\n"
        "                [--push-every MS]\n",
        why);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QuoteSimOptions options;
    SimFixture fixture;
    std::string error;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage(("missing value for " + arg).c_str());
        std::string value = argv[++i];
        if (arg == "--port") {
            options.port = static_cast<std::uint16_t>(std::atoi(value.c_str()));
        } else if (arg == "--version") {
            options.version = std::atoi(value.c_str());
        } else if (arg == "--push-every") {
            options.pushEveryMs = std::atoi(value.c_str());
        } else if (arg == "--log") {
            options.logPath = value;
        } else if (arg == "--control") {
            options.controlPath = value;
        } else if (arg == "--refuse-text") {
            options.refuseText = value;
        } else if (arg == "--misbehave") {
            if (!ParseMisbehaviour(value, &options.misbehaviour))
                return Usage(("unknown misbehaviour " + value).c_str());
        } else if (arg == "--nodes") {
            if (!fixture.LoadNodes(value, &error))
                return Usage(error.c_str());
        } else if (arg == "--users") {
            if (!fixture.LoadUsers(value, &error))
                return Usage(error.c_str());
        } else if (arg == "--filelist") {
            std::ifstream in(value, std::ios::binary);
            if (!in)
                return Usage(("cannot read " + value).c_str());
            std::ostringstream text;
            text << in.rdbuf();
            options.fileListXml = text.str();
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    QuoteSimServer server(options, std::move(fixture));
    if (!server.Listen())
        return 1;
    std::printf("PORT %u\n", server.Port());
    std::fflush(stdout);
    return app.exec();
}
