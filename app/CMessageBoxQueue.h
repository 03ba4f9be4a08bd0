// Which message boxes open at once, which wait and which are dropped. Each
// open box costs the user interface a window that Qt visits again for every
// box opened after it: a server that sent thousands of messages opened
// thousands of boxes and froze the driver. A server's boxes open one at a
// time: a server's text that comes while one is open waits in a short list,
// and one that finds the list full is dropped. The program's own boxes (a
// notice the user's action or the program's state asks for) are no peer's to
// multiply: they open at once, beside a server's box, never held behind a
// server's list nor dropped for it. The caller opens the boxes and logs.
#pragma once

#include "foundation/core/CodedText.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

class CMessageBoxQueue
{
public:
    // Servers' texts that wait behind the open server's box, at most. A box's
    // text is at most a peer text's bound (4 KiB and the cut mark), so they
    // hold about 33 KiB; a text beyond them is dropped.
    static constexpr std::size_t kMaxWaiting = 8;

    // Whose text a box shows.
    enum class Origin
    {
        Program, // the program's own
        Server,  // chosen by a server
    };

    enum class Admission
    {
        Show, // open a box with the text now (a server's counts as open)
        Wait, // the server's text waits for the open server's box to close
        Drop, // the list is full: the server's text is dropped
    };

    Admission Offer(CodedText text, Origin origin);
    // The open server's box was closed: the next server's text to show (its
    // box counts as open), or nothing when none waits.
    std::optional<CodedText> Closed();

    // A server's box is open.
    bool IsOpen() const { return m_open; }
    std::size_t Waiting() const { return m_waiting.size(); }

private:
    bool m_open = false;
    std::deque<CodedText> m_waiting; // at most kMaxWaiting
};
