// Message boxes shown one at a time. Each open box costs the user interface
// a window that Qt visits again for every box opened after it: a server that
// sent thousands of messages opened thousands of boxes and froze the driver.
// A text that comes while a box is open waits in a short list; one that
// finds the list full is dropped. The caller opens the boxes and logs.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>

class CMessageBoxQueue
{
public:
    // Texts that wait behind the open box, at most. A box's text is at most
    // a peer text's bound (4 KiB and the cut mark), so they hold about 33 KiB;
    // a text beyond them is dropped.
    static constexpr std::size_t kMaxWaiting = 8;

    enum class Admission
    {
        Show, // no box is open: open one with the text now (it counts as open)
        Wait, // the text waits for the open box to close
        Drop, // the list is full: the text is dropped
    };

    Admission Offer(std::string text);
    // The open box was closed: the next text to show (its box counts as
    // open), or nothing when none waits.
    std::optional<std::string> Closed();

    bool IsOpen() const { return m_open; }
    std::size_t Waiting() const { return m_waiting.size(); }

private:
    bool m_open = false;
    std::deque<std::string> m_waiting; // at most kMaxWaiting
};
