// barequote: the pipeline benchmark's bare client (BareQuoteClient.h). Signs
// in to a quote server on 127.0.0.1, loads a mainland market and stamps the
// arrival of every pushed record in FILE as "ARRIVAL_NS CODE VOLUME" lines
// (CLOCK_MONOTONIC), the lines hostsim --lean writes. Ends on SIGTERM or
// SIGINT and prints its counts.
#include "platform/TerminationSignal.h"
#include "tools/pipebench/BareQuoteClient.h"

#include <QCoreApplication>
#include <QTimer>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

const char kUsage[] = "usage: barequote --port N --stamps FILE [--service SVC] [--record-size BYTES]\n"
                      "                 [--user NAME --password TEXT]\n";

// unique_ptr does not call its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser
{
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the timer and the client's socket are used, since both rely on its event
    // loop.
    QCoreApplication app(argc, argv);
    pipebench::BareQuoteOptions options;
    std::string stampPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Every option takes a value, so a last argument standing alone ends in the usage text.
        if (i + 1 >= argc) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--port")
            options.port = static_cast<std::uint16_t>(std::atoi(value));
        else if (arg == "--stamps")
            stampPath = value;
        else if (arg == "--service")
            options.service = std::atoi(value);
        else if (arg == "--record-size")
            options.recordSize = static_cast<std::size_t>(std::atoi(value));
        else if (arg == "--user")
            options.user = value;
        else if (arg == "--password")
            options.password = value;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    // atoi turns text that is no number into 0, so this catches such a port or record size as well
    // as a port that was not given.
    if (options.port == 0 || stampPath.empty() || options.recordSize == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::unique_ptr<std::FILE, FileCloser> stamps(std::fopen(stampPath.c_str(), "w"));
    if (!stamps) {
        std::fprintf(stderr, "barequote: cannot write %s\n", stampPath.c_str());
        return 1;
    }
    // Has to come before the first write. The 1 MiB buffer keeps most stamps from costing a file
    // write while deliveries arrive.
    std::setvbuf(stamps.get(), nullptr, _IOFBF, 1 << 20);
    // The handler holds `stamps` by reference, so the file must be declared before the client and
    // outlive it.
    pipebench::BareQuoteClient client(options, [&stamps](std::int64_t ns, const auto& keys) {
        for (const auto& key : keys)
            std::fprintf(stamps.get(), "%" PRId64 " %d %" PRId64 "\n", ns, key.code, key.volume);
    });
    bool told = false;
    QTimer watch;
    // The client offers no notification of its subscription, so the timer polls for it; `told`
    // keeps the message to one line.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!told && client.Subscribed()) {
            told = true;
            std::printf("barequote: subscribed, %zu stocks\n", client.Stocks());
            // Piped output is normally held back in a buffer; flushing lets a waiting program see
            // the line at once.
            std::fflush(stdout);
        }
    });
    watch.start(50);
    // Leaving through the event loop lets main go on to flush the stamps and print the counts.
    auto termination = platform::WatchTerminationSignals([](int) { QCoreApplication::exit(0); });
    client.Start();
    const int status = app.exec();
    // Flushed before the counts are printed, so whoever reads that line finds the stamps already
    // written to the file.
    std::fflush(stamps.get());
    std::printf("barequote: %" PRId64 " deliveries, %" PRId64 " records, %" PRId64 " gaps, %" PRId64
                " errors\n",
                client.Deliveries(), client.Records(), client.Gaps(), client.Errors());
    return status;
}
