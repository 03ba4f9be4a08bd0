/*
 * Runs the child's whole life: it ties itself to the driver's process, sets its limits, starts Qt,
 * narrows what it may open, reports how far that went, then answers one request at a time. The
 * order of the start matters, since Qt's fonts and plug-ins are loaded before the files are
 * narrowed and sockets refused. Each request passes from ReadRequest to the renderer's Answer and
 * back over the same channel, so a reply is written before the next request is read. The loop ends
 * only by returning an exit status.
 */
#include "app/pageview/PageChild.h"

#include "app/pageview/CPageRenderer.h"
#include "app/pageview/PageProtocol.h"
#include "foundation/core/ByteReader.h"
#include "platform/FileSandbox.h"
#include "platform/ProcessLimits.h"
#include "platform/SocketFilter.h"
#include "platform/StreamSocket.h"

#include <QDir>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace page_protocol;

// What the child may still read once it has started: the fonts and
// fontconfig's files, Qt's plug-ins and the libraries they load, and its own
// process's files (which the sanitizers read).
std::vector<platform::CFileSandbox::Path> ReadablePaths()
{
    // With XDG_DATA_HOME unset and a home of /home/u, the user's fonts are looked for in
    // /home/u/.local/share/fonts.
    const QString home = QDir::homePath();
    const QString data = qEnvironmentVariable("XDG_DATA_HOME", home + "/.local/share");
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME", home + "/.cache");
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME", home + "/.config");
    std::vector<platform::CFileSandbox::Path> paths;
    for (const QString& folder :
         {QStringLiteral("/etc/fonts"), QStringLiteral("/usr/share/fonts"),
          QStringLiteral("/usr/local/share/fonts"), QStringLiteral("/var/cache/fontconfig"),
          QStringLiteral("/usr/share/fontconfig"), data + "/fonts", home + "/.fonts", cache + "/fontconfig",
          config + "/fontconfig", QStringLiteral("/proc/self"), QStringLiteral("/dev/null"),
          QStringLiteral("/dev/urandom")})
        paths.push_back({folder.toStdString(), false});
    for (const QString& folder :
         {QLibraryInfo::path(QLibraryInfo::PluginsPath), QLibraryInfo::path(QLibraryInfo::LibrariesPath),
          QStringLiteral("/usr/lib"), QStringLiteral("/lib")})
        paths.push_back({folder.toStdString(), true});
    return paths;
}

// Gathers what took effect as bits for the Ready frame. A step that fails is written to stderr and
// leaves its bit unset, and the child goes on, so the driver learns of it from the bits alone.
std::uint8_t Confine()
{
    std::uint8_t confinement = 0;
    std::string why;
    switch (platform::CFileSandbox::RestrictTo(ReadablePaths(), &why)) {
    case platform::CFileSandbox::Result::Restricted:
        confinement |= Ready::kFilesNarrowed;
        break;
    case platform::CFileSandbox::Result::Unsupported:
        confinement |= Ready::kNoLandlock;
        break;
    case platform::CFileSandbox::Result::Failed:
        std::fprintf(stderr, "tickpump-page: %s\n", why.c_str());
        break;
    }
    if (platform::CSocketFilter::RefuseNewSockets(&why))
        confinement |= Ready::kSocketsRefused;
    else
        std::fprintf(stderr, "tickpump-page: %s\n", why.c_str());
    platform::CProcessLimits::OpenFiles(PageChildLimits::kOpenFiles);
    return confinement;
}

// The bound of a request's body: the kinds the driver sends.
std::size_t RequestBound(Kind kind)
{
    // Rests on the enum's order: the kinds the driver sends are numbered below Ready. For the
    // others the bound is 0, which no body with bytes in it fits.
    return static_cast<std::uint16_t>(kind) < static_cast<std::uint16_t>(Kind::Ready) ? BodyBound(kind) : 0;
}

} // namespace

RequestRead ReadRequest(platform::CStreamSocket& channel, Kind* kind, std::string* body)
{
    char head[kHeadBytes];
    if (!channel.ReadAll(head, sizeof head))
        return RequestRead::Closed;
    ByteReader reader(head, sizeof head);
    const std::uint32_t length = reader.U32();
    *kind = static_cast<Kind>(reader.U16());
    // Tested before the body's memory is taken, since the 32-bit length could otherwise ask for
    // nearly 4 GiB.
    if (length > RequestBound(*kind))
        return RequestRead::Bad;
    body->assign(length, '\0');
    // A stream that ends inside a body counts as closed too, so a half-sent request is dropped and
    // never answered.
    return channel.ReadAll(body->data(), body->size()) ? RequestRead::Read : RequestRead::Closed;
}

int RunPageChild(int argc, char** argv)
{
    // atoi gives 0 for text that is no number, so a missing and an unreadable argument both end
    // with status 2 below.
    const int parent = argc > 1 ? std::atoi(argv[1]) : 0;
    if (parent <= 0 || !platform::CProcessLimits::EndWithParent(parent))
        return 2;
    platform::CProcessLimits::NoCoreNoFileWrites();
    platform::CProcessLimits::Yield(PageChildLimits::kNiceSteps);
    // Kept until the Ready frame is put together, as Confine knows nothing of this limit.
    const bool spaceLimited = platform::CProcessLimits::AddressSpace(PageChildLimits::kAddressBytes);
    platform::CStreamSocket channel = platform::CStreamSocket::Adopt(PageChildLimits::kChannel);
    if (!channel.IsOpen())
        return 3;
    // Must come before the application object, which picks its platform plug-in as it is built;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A page's warnings (its fonts, its lengths) are no one's business.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    QGuiApplication application(argc, argv);
    CPageRenderer::WarmUp();
    // Confine runs here, after WarmUp, so what Qt loads at its start is not held to the narrowed
    // paths.
    Ready ready{kVersion, Confine()};
    if (spaceLimited)
        ready.confinement |= Ready::kAddressSpaceLimited;
    const std::string said = Encode(ready);
    if (!channel.WriteAll(said.data(), said.size()))
        return 0;
    CPageRenderer renderer;
    for (;;) {
        Kind kind = Kind::Page;
        std::string body;
        const RequestRead read = ReadRequest(channel, &kind, &body);
        if (read != RequestRead::Read)
            return read == RequestRead::Closed ? 0 : 3;
        // Set again for each request, so the seconds do not add up over the child's life.
        platform::CProcessLimits::ProcessorBackstop(PageChildLimits::kBackstopSeconds);
        std::string why;
        const std::string answer = renderer.Answer(kind, body, &why);
        // A reply has at least its frame's head, so an empty string can only mean a failure.
        if (answer.empty()) {
            std::fprintf(stderr, "tickpump-page: %s\n", why.c_str());
            return 3;
        }
        if (!channel.WriteAll(answer.data(), answer.size()))
            return 0;
    }
}
