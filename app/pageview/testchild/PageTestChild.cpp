// A pages' child for the driver's tests: it answers as tickpump-page does
// (without the limits it puts on itself), but misbehaves as the variable
// TP_PAGE_FAULT asks, at the first request of the kind it names:
//   spin-page    works on the processor for good (the processor's budget)
//   hang-page    waits for good (the wall clock's budget)
//   crash-page   aborts
//   garbage-page answers with bytes of no frame
//   huge-page    answers with the head of a frame of 1 GiB
//   wide-draw    answers a drawing with one wider than asked
//   hang-start   never says it is ready
#include "app/pageview/CPageRenderer.h"
#include "app/pageview/PageChild.h"
#include "app/pageview/PageProtocol.h"
#include "foundation/core/ByteWriter.h"
#include "platform/StreamSocket.h"

#include <QGuiApplication>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace page_protocol;

namespace {

[[noreturn]] void WaitForGood()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void SpinForGood()
{
    volatile std::uint64_t x = 1;
    for (;;)
        x = x * 6364136223846793005ULL + 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string fault = qEnvironmentVariable("TP_PAGE_FAULT").toStdString();
    platform::CStreamSocket channel = platform::CStreamSocket::Adopt(3);
    if (!channel.IsOpen())
        return 3;
    QGuiApplication application(argc, argv);
    if (fault == "hang-start")
        WaitForGood();
    const std::string ready = Encode(Ready{kVersion, 0});
    channel.WriteAll(ready.data(), ready.size());
    CPageRenderer renderer;
    for (;;) {
        Kind kind = Kind::Page;
        std::string body;
        if (ReadRequest(channel, &kind, &body) != RequestRead::Read)
            return 0;
        if (kind == Kind::Page) {
            if (fault == "spin-page")
                SpinForGood();
            if (fault == "hang-page")
                WaitForGood();
            if (fault == "crash-page")
                std::abort();
            if (fault == "garbage-page") {
                const std::string garbage(100, '\x7f');
                channel.WriteAll(garbage.data(), garbage.size());
                WaitForGood();
            }
            if (fault == "huge-page") {
                const std::string huge =
                    ByteWriter().U32(1u << 30).U16(static_cast<std::uint16_t>(Kind::LaidOut)).Take();
                channel.WriteAll(huge.data(), huge.size());
                WaitForGood();
            }
        }
        std::string why;
        std::string answer = renderer.Answer(kind, body, &why);
        if (kind == Kind::Draw && fault == "wide-draw") {
            Draw asked = *DecodeDraw(body, &why);
            asked.width += 1;
            answer = Encode(renderer.Draw(asked));
        }
        if (answer.empty() || !channel.WriteAll(answer.data(), answer.size()))
            return 3;
    }
}
