// The output bound of a decoder that makes records of what it reads (a whole
// record for each delta block, an item for each stock block or repeated
// field): what it builds is taken through a budget before it is built, so that
// a few bytes of input never make more records than the bound, whatever they
// say. A stage that a decoder unpacks on the way to its records (the packed
// block of a regional page) is asked of the budget before it is built
// (Allows) but not taken: it stands beside the records until they are made,
// so such a decoder's peak is its bound plus that stage (a regional page's:
// at most 61/28 of its bound, about 2.18 times; RegionalPages.h).
#pragma once

#include "foundation/codec/CodecLimits.h"

#include <cstddef>
#include <string>

// One decode's budget: codec_limits::kMaxOutput or a smaller bound of the
// decoder's own (what one host frame takes of its records). What would pass it
// is not built: the first refusal writes one line naming the decoder and its
// input, every later take is refused too, and the decoder refuses its input
// whole. A budget may be shared by the decodes of one result (the pages
// gathered into one frame): each takes from what the ones before it left.
// One decode at a time; any thread.
class CDecodeBudget
{
public:
    // `what` names the input in the line ("chip node of type 31"); it must
    // outlive the budget. `input`: the input's size for the line (0: not
    // said). A bound above the codecs' is taken as theirs.
    CDecodeBudget(std::size_t bound, const char* what, std::size_t input);
    // A budget whose refusal writes no line: the one shared by the decodes
    // of a result whose gatherer names in its own line what it left out.
    explicit CDecodeBudget(std::size_t bound);

    // Takes `bytes` more of the output before the decoder builds them: false
    // (logged at the first) once the output would pass the bound.
    bool Take(std::size_t bytes);
    // Asks for `bytes` of output, or of a step the decoder builds on its way
    // to it and then drops (a packed stage, a delta), before they are built,
    // taking nothing: false (logged at the first, as Take) when they would
    // pass what the bound leaves.
    bool Allows(std::size_t bytes) { return Admits(m_used, bytes); }
    // Appends `bytes` zero bytes to `out` (whose bytes so far were taken
    // from this budget), counted with everything taken before: where they
    // begin, or null past the bound, when `out` is emptied and its memory
    // given back. `out` never holds room beyond what the bound leaves it.
    char* Grow(std::string& out, std::size_t bytes);
    // The same appending a copy of the last `bytes` of `out` (the record a
    // delta chain's next one starts from); `out` holds at least that many.
    char* RepeatLast(std::string& out, std::size_t bytes);

    bool Refused() const { return m_refused; }
    std::size_t Bound() const { return m_bound; }
    std::size_t Used() const { return m_used; }

private:
    // Whether `more` bytes beyond `have` stay within the bound; the first
    // refusal logs, and every later call refuses.
    bool Admits(std::size_t have, std::size_t more);

    std::size_t m_bound;
    const char* m_what;
    std::size_t m_input;
    std::size_t m_used = 0;
    bool m_refused = false;
};
