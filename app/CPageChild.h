// The child process that reads, lays out and draws one view's pages
// (tickpump-page, app/pageview/PageChild.h), as the driver's user-interface
// thread sees it: requests queued and handed over one at a time through a
// socket that never blocks, each answer read as it comes and taken as
// hostile (a frame past its kind's bound, one of a kind not asked for, or one
// that does not read whole ends the child), and each piece of work held to a
// budget of the child's processor time and of the wall clock: past either,
// or when the child ends or misbehaves, it is killed (and reaped once its
// pidfd says it ended), the work is dropped and the listener told why; the
// next request starts a new child. The thread never waits for the child.
// User-interface thread.
#pragma once

#include "app/pageview/PageProtocol.h"
#include "platform/Process.h"
#include "platform/ProcessClock.h"
#include "platform/StreamSocket.h"

#include <QObject>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class IClock;
class QSocketNotifier;
class QTimer;

class CPageChild : public QObject
{
public:
    // What the child answers, and its end.
    class IListener
    {
    public:
        virtual ~IListener() = default;
        // `pictures`: the addresses of the pictures the layout took, in the
        // order of laidOut.pictures.
        virtual void OnLaidOut(page_protocol::LaidOut&& laidOut,
                               const std::vector<std::string>& pictures) = 0;
        virtual void OnDrawn(page_protocol::Drawn&& drawn) = 0;
        virtual void OnSelected(const page_protocol::Selected& selected) = 0;
        virtual void OnText(std::string&& text) = 0;
        // The child was ended before it answered the page `page`'s work:
        // `why` says which limit it passed and how long it ran, or what it did.
        virtual void OnEnded(std::uint32_t page, const std::string& why) = 0;
    };

    // A piece of work's budget: the child's processor time, and the wall
    // clock's less the time its main thread waited for a core. A machine
    // whose cores others keep busy (the child runs at a lower priority) holds
    // the child back, but that wait is the machine's, not the page's: a child
    // that stands still (waits on nothing it will get) passes the wall clock's
    // budget all the same, while one that is only kept from a core does not.
    struct Budget
    {
        int processorMs = 1000;
        int wallMs = 10000;
    };
    // The child's start (Qt's, with its fonts) until it says it is ready.
    static constexpr Budget kStartBudget{5000, 20000};
    // Requests queued for the child besides the one it works on: one more
    // (a press, a copy the user asks for faster than the child answers) is
    // dropped with a line. A page's pictures are bounded by the view.
    static constexpr std::size_t kMaxQueued = 256;
    // How often the budget of the work in hand is looked at: not before the
    // child could pass it (its processor time grows at most as fast as the
    // machine's processors together), yet at least every kWatchMs once it
    // could and every kLongestWatchMs all the same (a wall clock may move in
    // steps of its own: a test's, a machine's sleep).
    static constexpr int kWatchMs = 20;
    static constexpr int kLongestWatchMs = 250;

    CPageChild(IListener& listener, const IClock& clock, QObject* parent = nullptr);
    ~CPageChild() override;

    void SetBudget(Budget budget) { m_budget = budget; }
    // The clock the wall clock's budget is read on (tests), from the next piece of work.
    void SetClock(const IClock& clock) { m_clock = &clock; }

    // Requests for the page they name. A page begins anew: what was queued
    // for another is dropped, and a child at work on another's layout is
    // ended first (its answer would come for nothing). A drawing, a resize
    // or a move of a selection replaces one of its kind still queued;
    // pictures join the pictures still queued, to be laid out with them, as
    // far as one request of pictures may hold (the child's bounds of their
    // count and bytes), the rest in requests of their own.
    void Send(const page_protocol::Page& page);
    void Send(std::uint32_t page, std::vector<page_protocol::Picture> pictures);
    void Send(const page_protocol::Resize& resize);
    void Send(const page_protocol::Draw& draw);
    void Send(const page_protocol::Select& select);
    void Send(const page_protocol::Copy& copy);
    // Drops what is queued; a child at work on a layout is ended.
    void GiveUp();
    // A request queued or in hand.
    bool Busy() const;
    // An answer's memory done with, for the next answer to be read into.
    void Recycle(std::string&& spare) { m_reader.Recycle(std::move(spare)); }
    // A request in hand (tests).
    bool Working() const { return m_state == State::Working; }
    // The running child's process id; 0 when none runs (tests).
    int ChildPid() const;
    // The requests of pictures and of drawings handed over to a child so far (tests).
    struct Handed
    {
        std::size_t pictures = 0;
        std::size_t drawings = 0;
    };
    Handed HandedOver() const { return m_handed; }
    // The times the watch looked at the budget of the work in hand (tests).
    std::size_t Looks() const { return m_looks; }
    // Looks at the budget of the work in hand (the watch does, as often as it could be passed).
    void CheckBudget();

    // The program started; beside the driver's executable unless set (tests,
    // benchmarks: a path CMake gives them). Any thread, before the first request.
    static void SetProgram(const std::string& path);
    static std::string Program();

private:
    struct Request
    {
        page_protocol::Kind kind;
        std::uint32_t page = 0;
        std::string frame;                            // encoded when queued, but for pictures
        page_protocol::Draw draw;                     // a drawing's, which bounds its answer
        std::vector<page_protocol::Picture> pictures; // encoded when handed over
        std::size_t pictureBytes = 0;                 // theirs together
        bool moves = false;                           // a selection's move
        std::vector<std::string> addresses;           // the pictures handed over
    };
    enum class State
    {
        None,     // no child
        Starting, // until it says it is ready
        Idle,
        Working, // m_current in hand
    };

    void Queue(Request request);
    bool Start();
    void SendNext();
    void Write();
    void Read();
    bool Take(page_protocol::Kind kind, std::string body);
    void Fail(const std::string& why);
    void Kill();
    std::size_t BoundOf(page_protocol::Kind kind) const;
    void BeginWatch(Budget budget);
    void WatchAgain(std::int64_t cpuMs, std::int64_t heldMs);
    std::string Doing() const;

    IListener& m_listener;
    const IClock* m_clock;
    Budget m_budget;
    State m_state = State::None;
    std::optional<platform::Process> m_process;
    platform::CProcessClock m_processClock;
    platform::CStreamSocket m_socket;
    QSocketNotifier* m_pReadable = nullptr;
    QSocketNotifier* m_pWritable = nullptr;
    page_protocol::CFrameReader m_reader;
    std::string m_out; // the frame in hand, as far as it is not written yet
    std::size_t m_written = 0;
    std::deque<Request> m_queue;
    std::optional<Request> m_current;
    std::uint32_t m_page = 0; // the newest page
    QTimer* m_pWatch;
    Budget m_watched;
    std::int64_t m_startedMs = 0;
    std::int64_t m_startedCpuNs = 0;
    std::int64_t m_startedWaitNs = -1; // -1: the system does not say
    bool m_queueCutSaid = false;
    Handed m_handed;
    std::size_t m_looks = 0;
};
