// pipereport: the pipeline benchmark's figures (PipelineReport.h).
// Usage: pipereport SENT_STAMPS NAME=ARRIVAL_STAMPS...
// Prints two lines per receiver: the updates, and the stocks' last updates.
#include "tools/pipebench/PipelineReport.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: pipereport SENT_STAMPS NAME=ARRIVAL_STAMPS...\n", stderr);
        return 2;
    }
    std::ifstream sentFile(argv[1]);
    if (!sentFile) {
        std::fprintf(stderr, "pipereport: cannot read %s\n", argv[1]);
        return 1;
    }
    // Read once and then only compared against, so every receiver is measured against the same
    // sends.
    const auto sent = pipebench::ReadSent(sentFile);
    // Malformed lines only cause a warning; the figures are still computed from what could be
    // read.
    if (sent.badLines > 0)
        std::fprintf(stderr, "pipereport: %lld malformed stamp lines in %s\n",
                     static_cast<long long>(sent.badLines), argv[1]);
    // One unreadable arrival file makes the exit status 1, but the remaining receivers are still
    // reported.
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first equals sign splits, so "lean=a=b" means name "lean" and path "a=b".
        // Without one, the whole argument serves as both name and path.
        const auto equals = arg.find('=');
        const std::string name = equals == std::string::npos ? arg : arg.substr(0, equals);
        const std::string path = equals == std::string::npos ? arg : arg.substr(equals + 1);
        std::ifstream arrivals(path);
        if (!arrivals) {
            std::fprintf(stderr, "pipereport: cannot read %s\n", path.c_str());
            status = 1;
            continue;
        }
        const auto figures = pipebench::MatchArrivals(sent, arrivals);
        std::printf("%s\n%s\n", pipebench::FormatFigures(name, figures).c_str(),
                    pipebench::FormatStocks(name, figures).c_str());
    }
    return status;
}
