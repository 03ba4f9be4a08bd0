/*
 * Has pages laid out and drawn by a child process and talks to it over a socket pair, one request
 * at a time. Each Send puts a request into the queue; Queue starts the child when there is none,
 * SendNext writes the front request, and Read passes the answer to Take, which tells the listener
 * and sends the next. The state runs from None through Starting to Idle and Working, and Kill
 * brings it back to None from anywhere. While the child starts or works, a timer holds it to a
 * budget of processor and wall time. After a failure the next request for the current page starts
 * a new child.
 */
#include "app/CPageChild.h"

#include "foundation/core/CMutex.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <utility>

using namespace page_protocol;

namespace {

CMutex& ProgramMutex()
{
    static CMutex mutex;
    return mutex;
}

std::string& ProgramSet()
{
    static std::string path;
    return path;
}

// A killed child, reaped once its pidfd says it ended; it goes with the
// application at the latest (a zombie then is the reaper's above).
class CReaper : public QObject
{
public:
    explicit CReaper(platform::Process process)
        : QObject(QCoreApplication::instance()), m_process(std::move(process))
    {
        // Without a pidfd nothing would report the end, so the object goes at the next turn of the
        // event loop.
        if (m_process.PidFd() < 0) {
            deleteLater();
            return;
        }
        auto* ended = new QSocketNotifier(m_process.PidFd(), QSocketNotifier::Read, this);
        connect(ended, &QSocketNotifier::activated, this, [this, ended] {
            // The pidfd stays readable once the process has ended, so the notifier would fire
            // again until the deferred deletion runs.
            ended->setEnabled(false);
            m_process.WaitForExit(0);
            deleteLater();
        });
    }

private:
    platform::Process m_process;
};

// The words follow both "while" (the member Doing) and "for" (CheckBudget), so each must read well
// after either.
const char* Doing(Kind kind)
{
    switch (kind) {
    case Kind::Page:
        return "reading it and laying it out";
    case Kind::Pictures:
        return "laying it out with its pictures";
    case Kind::Resize:
        return "laying it out again";
    case Kind::Draw:
        return "drawing it";
    case Kind::Select:
        return "selecting in it";
    case Kind::Copy:
        return "copying from it";
    default:
        return "working";
    }
}

// The answer a request wants.
Kind AnswerTo(Kind kind)
{
    switch (kind) {
    case Kind::Draw:
        return Kind::Drawn;
    case Kind::Select:
        return Kind::Selected;
    case Kind::Copy:
        return Kind::Text;
    default:
        return Kind::LaidOut;
    }
}

// The requests answered by LaidOut. GiveUp ends the child over these and lets the others finish.
bool Lays(Kind kind)
{
    return kind == Kind::Page || kind == Kind::Pictures || kind == Kind::Resize;
}

} // namespace

CPageChild::CPageChild(IListener& listener, const IClock& clock, QObject* parent)
    : QObject(parent), m_listener(listener), m_clock(&clock), m_pWatch(new QTimer(this))
{
    // Single shot: a look that finds the child within its budget arms the next one through
    // WatchAgain.
    m_pWatch->setSingleShot(true);
    connect(m_pWatch, &QTimer::timeout, this, [this] {
        ++m_looks;
        CheckBudget();
    });
}

CPageChild::~CPageChild()
{
    Kill();
}

void CPageChild::SetProgram(const std::string& path)
{
    CMutexLock lock(ProgramMutex());
    ProgramSet() = path;
}

std::string CPageChild::Program()
{
    {
        CMutexLock lock(ProgramMutex());
        // The copy to return is made while the lock is still held. An empty path, also one set by
        // SetProgram, means the default below.
        if (!ProgramSet().empty())
            return ProgramSet();
    }
    return QCoreApplication::applicationDirPath().toStdString() + "/tickpump-page";
}

int CPageChild::ChildPid() const
{
    return m_process ? m_process->Pid() : 0;
}

bool CPageChild::Busy() const
{
    return m_current.has_value() || !m_queue.empty();
}

void CPageChild::Send(const page_protocol::Page& page)
{
    // Set before anything is queued, because Queue drops a request whose page is not m_page. It
    // also turns the answer to an older page's request still in hand stale, so that Take keeps it
    // from the listener.
    m_page = page.page;
    GiveUp();
    Queue({Kind::Page, page.page, Encode(page), {}, {}, 0, false, {}});
}

void CPageChild::Send(std::uint32_t page, std::vector<Picture> pictures)
{
    if (page != m_page)
        return;
    // Whether `request` may take `picture` within the child's bounds of one request.
    const auto fits = [](const Request& request, const Picture& picture) {
        // The subtraction cannot wrap: pictureBytes never passes the bound, as a picture is added
        // only where it fits or, counted at the bound at most, to an empty request.
        return request.kind == Kind::Pictures && request.pictures.size() < RequestBounds::kPictures &&
               picture.bytes.size() <= RequestBounds::kPictureBytes - request.pictureBytes;
    };
    std::vector<Request> more;
    for (Picture& picture : pictures) {
        // Pictures first fill requests still queued, then the last new one. With a bound of 100
        // bytes and an empty queue, pictures of 60, 50 and 30 bytes make two requests, of 60 and
        // of 80.
        auto into = std::find_if(m_queue.begin(), m_queue.end(),
                                 [&](const Request& queued) { return fits(queued, picture); });
        Request* request = into != m_queue.end() ? &*into : nullptr;
        if (request == nullptr && !more.empty() && fits(more.back(), picture))
            request = &more.back();
        if (request == nullptr)
            request = &more.emplace_back(Request{Kind::Pictures, page, {}, {}, {}, 0, false, {}});
        // A picture larger than the bound travels in a request of its own and counts as filling
        // it.
        request->pictureBytes += std::min(picture.bytes.size(), std::size_t{RequestBounds::kPictureBytes});
        request->pictures.push_back(std::move(picture));
    }
    for (Request& request : more)
        Queue(std::move(request));
}

void CPageChild::Send(const page_protocol::Resize& resize)
{
    Queue({Kind::Resize, resize.page, Encode(resize), {}, {}, 0, false, {}});
}

void CPageChild::Send(const page_protocol::Draw& draw)
{
    Queue({Kind::Draw, draw.page, Encode(draw), draw, {}, 0, false, {}});
}

void CPageChild::Send(const page_protocol::Select& select)
{
    // Only moves of a selection may replace one another in the queue; the other actions are all
    // kept in order.
    Queue({Kind::Select, select.page, Encode(select), {}, {}, 0, select.action == Select::Action::Move, {}});
}

void CPageChild::Send(const page_protocol::Copy& copy)
{
    Queue({Kind::Copy, copy.page, Encode(copy), {}, {}, 0, false, {}});
}

void CPageChild::GiveUp()
{
    m_queue.clear();
    m_queueCutSaid = false;
    // A layout's cost only Qt knows: the child is not waited for.
    if (m_current && Lays(m_current->kind))
        Kill();
}

// One path for every request: a drawing, a resize and a move of a selection
// take the place of one of their kind still queued (the newest state is what
// counts), a drawing stays behind every other request.
void CPageChild::Queue(Request request)
{
    if (request.page != m_page)
        return;
    const auto same = std::find_if(m_queue.begin(), m_queue.end(), [&](const Request& queued) {
        return queued.kind == request.kind &&
               (queued.kind == Kind::Draw || queued.kind == Kind::Resize || (queued.moves && request.moves));
    });
    // Erased before the size is checked, so a newer state finds room even in a full queue.
    if (same != m_queue.end())
        m_queue.erase(same);
    if (m_queue.size() >= kMaxQueued) {
        // One line for each run of drops: the flag is cleared only by GiveUp.
        if (!m_queueCutSaid)
            LOG_LINE("the page's process has %zu requests queued; later ones are dropped", m_queue.size());
        m_queueCutSaid = true;
        return;
    }
    const bool draws = request.kind == Kind::Draw;
    auto before = m_queue.end();
    // At most one drawing is queued and it is the last, so looking at the back is enough. With a
    // resize and a drawing queued, a selection goes between them, and the drawing then shows its
    // effect.
    if (!draws && !m_queue.empty() && m_queue.back().kind == Kind::Draw)
        --before;
    m_queue.insert(before, std::move(request));
    // A child just started is not Idle yet, so SendNext below does nothing and the request goes
    // out when Take gets the Ready frame. If Start fails, Fail has already emptied the queue and
    // told the listener.
    if (m_state == State::None) {
        if (!Start())
            return;
    }
    SendNext();
}

bool CPageChild::Start()
{
    auto pair = platform::CStreamSocket::Pair();
    if (!pair) {
        Fail("no socket could be made for its process");
        return false;
    }
    auto& [ours, theirs] = *pair;
    platform::Process::SpawnOptions options;
    options.handOver = theirs.Fd();
    options.handOverAs = 3;
    options.setVariables = {"QT_QPA_PLATFORM=offscreen"};
    // It reaches no display, no session bus and no theme of the desktop.
    options.unsetVariables = {
        "DISPLAY",        "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME",
        "SESSION_MANAGER"};
    const std::string program = Program();
    m_process =
        platform::Process::SpawnWith(program, {std::to_string(platform::Process::CurrentId())}, options);
    // This process must not keep the child's end open: Read would then never see the end of the
    // stream when the child dies.
    theirs.Close();
    // Read and Write loop until the socket would block; on a blocking one they would hold up this
    // thread.
    if (!m_process || !ours.SetNonBlocking()) {
        m_process.reset();
        Fail("its process " + program + " could not be started");
        return false;
    }
    m_socket = std::move(ours);
    m_processClock = platform::CProcessClock::Of(m_process->Pid());
    // A killed child may have left half a frame in the reader or an unwritten rest in m_out;
    // neither may run into the new child's stream.
    m_reader = CFrameReader();
    m_out.clear();
    m_written = 0;
    m_pReadable = new QSocketNotifier(static_cast<qintptr>(m_socket.Fd()), QSocketNotifier::Read, this);
    connect(m_pReadable, &QSocketNotifier::activated, this, &CPageChild::Read);
    m_pWritable = new QSocketNotifier(static_cast<qintptr>(m_socket.Fd()), QSocketNotifier::Write, this);
    // A socket with room is writable nearly all the time, so the notifier is on only while Write
    // has a rest to send.
    m_pWritable->setEnabled(false);
    connect(m_pWritable, &QSocketNotifier::activated, this, &CPageChild::Write);
    m_state = State::Starting;
    BeginWatch(kStartBudget);
    return true;
}

void CPageChild::BeginWatch(Budget budget)
{
    // The clocks are read as a baseline, since CheckBudget compares differences: the processor
    // time of earlier requests does not count against this one.
    m_watched = budget;
    m_startedMs = m_clock->TickMs();
    m_startedCpuNs = m_processClock.Ns();
    m_startedWaitNs = m_processClock.WaitNs();
    WatchAgain(0, 0);
}

// The next look at the budget, when it could first be passed: few wakes of
// this thread for a child at work within it.
void CPageChild::WatchAgain(std::int64_t cpuMs, std::int64_t heldMs)
{
    static const std::int64_t processors = platform::Process::ProcessorCount();
    // A child busy on every processor uses its time that many times faster than the wall clock
    // runs. With 1600 ms left on 8 processors the limit could be reached in 200 ms, so the look
    // comes after 201, before the clamp; the extra millisecond is there because a budget is passed
    // only when exceeded.
    const std::int64_t byProcessor = (m_watched.processorMs - cpuMs) / processors;
    const std::int64_t byWall = m_watched.wallMs - heldMs;
    m_pWatch->start(static_cast<int>(
        std::clamp<std::int64_t>(std::min(byProcessor, byWall) + 1, kWatchMs, kLongestWatchMs)));
}

void CPageChild::SendNext()
{
    // Only an Idle child gets a request, so there is never more than one answer to wait for.
    if (m_state != State::Idle || m_queue.empty())
        return;
    m_current = std::move(m_queue.front());
    m_queue.pop_front();
    // What the answer tells of: the pictures' addresses, their bytes gone once written.
    for (const Picture& picture : m_current->pictures)
        m_current->addresses.push_back(picture.address);
    m_out = m_current->kind == Kind::Pictures
                ? Encode(Pictures{m_current->page, std::move(m_current->pictures)})
                : std::move(m_current->frame);
    m_current->pictures.clear();
    m_handed.pictures += m_current->kind == Kind::Pictures;
    m_handed.drawings += m_current->kind == Kind::Draw;
    m_written = 0;
    // State and budget are set before the write, so the time spent sending counts too. Write may
    // fail and end the child, which is why Take looks at m_state after SendNext.
    m_state = State::Working;
    BeginWatch(m_budget);
    Write();
}

void CPageChild::Write()
{
    while (m_written < m_out.size()) {
        const platform::CStreamSocket::Result result =
            m_socket.WriteSome(m_out.data() + m_written, m_out.size() - m_written);
        // The rest waits for the write notifier, which calls Write again to go on from m_written.
        if (result.io == platform::CStreamSocket::Io::WouldBlock) {
            m_pWritable->setEnabled(true);
            return;
        }
        if (result.io != platform::CStreamSocket::Io::Done) {
            Fail("its process ended " + Doing());
            return;
        }
        m_written += result.bytes;
    }
    m_pWritable->setEnabled(false);
    m_out.clear();
    // A frame with pictures can be large; clear alone would keep its memory until the next
    // request.
    m_out.shrink_to_fit();
    m_written = 0;
}

// What the child may send now: its word that it is ready while it starts,
// the answer to the request in hand, nothing else.
std::size_t CPageChild::BoundOf(Kind kind) const
{
    // 0 stands for a kind that may not come now.
    if (m_state == State::Starting)
        return kind == Kind::Ready ? BodyBound(kind) : 0;
    if (!m_current || kind != AnswerTo(m_current->kind))
        return 0;
    // The drawing asked for goes along, so that the bound is worked out from the request and not
    // from what the child claims.
    return BodyBound(kind, m_current->draw);
}

// Reads what the child has sent when the look began: a frame at most, for it
// answers one request at a time (more is a fault that ends it).
void CPageChild::Read()
{
    for (;;) {
        // Straight into the frame's body: no copy on the way.
        const platform::CStreamSocket::Result result = m_socket.ReadSome(m_reader.Room(), m_reader.Wanted());
        // A frame that is only partly there stays in m_reader and is continued when the socket is
        // next readable.
        if (result.io == platform::CStreamSocket::Io::WouldBlock)
            return;
        if (result.io != platform::CStreamSocket::Io::Done) {
            Fail("its process ended " + Doing());
            return;
        }
        std::string why;
        if (!m_reader.Commit(
                result.bytes, [this](Kind kind) { return BoundOf(kind); }, &why)) {
            Fail("its process sent " + why + " " + Doing());
            return;
        }
        if (m_reader.HasFrame()) {
            const Kind kind = m_reader.FrameKind();
            // After false the socket may be closed and the reader out of use, so nothing more is
            // read in this call.
            if (!Take(kind, m_reader.TakeBody()))
                return;
        }
    }
}

// A whole frame of the kind awaited.
bool CPageChild::Take(Kind kind, std::string body)
{
    // The timer may be late, so an answer is measured once more here: one that comes after the
    // budget is spent ends the child instead of being used.
    CheckBudget();
    if (m_state == State::None)
        return false; // past its budget
    std::string why;
    if (m_state == State::Starting) {
        const std::optional<Ready> ready = DecodeReady(body, &why);
        // Both sides must speak the same version, as the frames that follow are decoded by its
        // layout.
        if (!ready || ready->version != kVersion) {
            Fail("its process sent " +
                 (ready ? "the protocol's version " + std::to_string(ready->version) : why) + " " + Doing());
            return false;
        }
        static bool said = false;
        if (!said && (ready->confinement & Ready::kNoLandlock) != 0)
            LOG_LINE("the kernel has no Landlock: the pages' processes may read every file their user may");
        said = said || (ready->confinement & Ready::kNoLandlock) != 0;
        m_pWatch->stop();
        m_state = State::Idle;
        SendNext();
        return m_state != State::None;
    }
    // The request is taken out and the state set to Idle before the listener is told, so a request
    // it sends from its callback goes out at once.
    const Request current = std::move(*m_current);
    m_current.reset();
    // CheckBudget above has armed the timer again, and an idle child has no budget.
    m_pWatch->stop();
    m_state = State::Idle;
    // A stale answer is still decoded and checked, so a malformed one ends the child; only the
    // listener's call is left out.
    const bool stale = current.page != m_page;
    auto failed = [&](const std::string& what) {
        // Put back so that Fail reports the page of this request and Doing can name the work.
        m_current = current;
        m_state = State::Working;
        Fail("its process sent " + what + " " + Doing());
        return false;
    };
    switch (kind) {
    case Kind::LaidOut: {
        std::optional<LaidOut> laidOut = DecodeLaidOut(body, &why);
        if (!laidOut || laidOut->page != current.page)
            return failed(laidOut ? "an answer for another page" : why);
        // One entry is due for each picture sent. A page or resize request carries no addresses,
        // so an answer to it that lists a picture is refused.
        if (laidOut->pictures.size() != current.addresses.size())
            return failed("a layout of " + std::to_string(laidOut->pictures.size()) + " pictures for " +
                          std::to_string(current.addresses.size()));
        if (!stale)
            m_listener.OnLaidOut(std::move(*laidOut), current.addresses);
        break;
    }
    case Kind::Drawn: {
        std::optional<Drawn> drawn = DecodeDrawn(std::move(body), current.draw, &why);
        if (!drawn || drawn->page != current.page)
            return failed(drawn ? "an answer for another page" : why);
        if (!stale)
            m_listener.OnDrawn(std::move(*drawn));
        break;
    }
    case Kind::Selected: {
        const std::optional<Selected> selected = DecodeSelected(body, &why);
        if (!selected || selected->page != current.page)
            return failed(selected ? "an answer for another page" : why);
        if (!stale)
            m_listener.OnSelected(*selected);
        break;
    }
    case Kind::Text: {
        std::optional<page_protocol::Text> text = DecodeText(body, &why);
        if (!text || text->page != current.page)
            return failed(text ? "an answer for another page" : why);
        if (!stale)
            m_listener.OnText(std::move(text->text));
        break;
    }
    default:
        return failed("a frame it may not send");
    }
    // A listener that queued a request from its callback also leads here, with the child Working:
    // that request is already sent, and its answer comes with a later readable signal.
    if (m_state != State::Idle)
        return false; // the listener ended it
    SendNext();
    return m_state != State::None;
}

std::string CPageChild::Doing() const
{
    if (m_state == State::Starting)
        return "while it started";
    return std::string("while ") + (m_current ? ::Doing(m_current->kind) : "it waited");
}

void CPageChild::CheckBudget()
{
    if (m_state != State::Starting && m_state != State::Working)
        return;
    const std::int64_t wallMs = m_clock->TickMs() - m_startedMs;
    const std::int64_t cpuNs = m_processClock.Ns();
    // A processor clock that cannot be read counts as 0, which leaves the wall limit alone in
    // force.
    const std::int64_t cpuMs = cpuNs >= 0 ? (cpuNs - m_startedCpuNs) / 1000000 : 0;
    // What it waited for a core is read only when the wall clock alone passes the budget.
    std::optional<std::int64_t> waitedMs;
    const auto waited = [&] {
        if (!waitedMs) {
            const std::int64_t waitNs = m_startedWaitNs >= 0 ? m_processClock.WaitNs() : -1;
            // A wait that cannot be read, at the start or now, counts as none.
            waitedMs = waitNs >= m_startedWaitNs ? (waitNs - m_startedWaitNs) / 1000000 : 0;
        }
        return *waitedMs;
    };
    // Time spent waiting for a core is not held against the child. With a wall budget of 10000 ms,
    // 12000 gone and 3000 of them waited, 9000 count and it goes on; with 1000 waited, 11000 count
    // and it is ended.
    const std::int64_t heldMs = wallMs > m_watched.wallMs ? wallMs - waited() : wallMs;
    std::string limit;
    if (cpuMs > m_watched.processorMs)
        limit = std::to_string(m_watched.processorMs) + " ms of the processor ";
    else if (heldMs > m_watched.wallMs)
        limit = std::to_string(m_watched.wallMs) + " ms ";
    if (limit.empty()) {
        WatchAgain(cpuMs, heldMs);
        return;
    }
    // No request is in hand while the child starts, so m_current is read only in the other case.
    const std::string doing =
        m_state == State::Starting ? "to start" : std::string("for ") + ::Doing(m_current->kind);
    Fail("its process took more than " + limit + doing + " (it ran " + std::to_string(cpuMs) +
         " ms of the processor, " + std::to_string(wallMs) + " ms in all, " + std::to_string(waited()) +
         " ms of them waiting for a core); it was ended");
}

// The child is ended, what it was to do dropped, the listener told.
void CPageChild::Fail(const std::string& why)
{
    // Read before Kill, which clears m_current.
    const std::uint32_t page = m_current ? m_current->page : m_page;
    Kill();
    m_queue.clear();
    // Told last, with the state None and the queue empty, so that a page sent from this callback
    // starts a new child and stays queued.
    m_listener.OnEnded(page, why);
}

// Works in any state, also with no child. It leaves the queue and the listener alone; those are
// the callers' part.
void CPageChild::Kill()
{
    m_pWatch->stop();
    // The notifiers go before the socket is closed, since they must not watch a descriptor that is
    // closed or used again.
    delete std::exchange(m_pReadable, nullptr);
    delete std::exchange(m_pWritable, nullptr);
    m_socket.Close();
    if (m_process) {
        m_process->Kill();
        // The reaper collects the ended process later, so this thread does not wait for it. It
        // needs the application as its parent and the event loop to hear of the end.
        if (QCoreApplication::instance() != nullptr)
            new CReaper(std::move(*m_process));
        m_process.reset();
    }
    m_processClock = platform::CProcessClock();
    m_state = State::None;
    m_current.reset();
    m_out.clear();
    m_written = 0;
}
