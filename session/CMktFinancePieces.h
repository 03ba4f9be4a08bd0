// The pieces of a large market's finance (CStkFinance::SendMktFinaData) that
// wait for the host link: a market of more than CLinkWait::kPieceStocks
// stocks goes as frames of that many, one at a time, each while the link
// takes one (and, for a single peer, while that peer does: the service's
// CLinkWait, told when it takes one again, drains them again), so that each
// finds room in its queue
// and leaves a service's frame its room, however large the market. Each piece is a state of its own (its
// stocks' finance pairs, which replace nothing), so a peer that lost any gets every piece again from its
// service. User-interface thread only (its entry points check it,
// TP_CHECK_UI_THREAD).
//
// Bounded by construction: it holds the newest records it was given (those of
// one market finance node, within the codecs' bound) and a place for each
// target that still waits, at most one for every peer and one per slot; it
// gives its memory back once every target has every piece.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class CBaseService;

class CMktFinancePieces
{
public:
    // The pieces of `owner`, which holds this and outlives it.
    explicit CMktFinancePieces(CBaseService& owner);
    ~CMktFinancePieces();
    CMktFinancePieces(const CMktFinancePieces&) = delete;
    CMktFinancePieces& operator=(const CMktFinancePieces&) = delete;

    // The market's finance `records` (whole market finance records, more
    // than one piece of them) to `target`, a piece at a time as the link takes
    // them. Records other than those held are the newest:
    // every target still waiting starts again with them, from the first
    // piece. To every peer it stands for what waits for a single one.
    void Send(std::string records, int target);
    // The pieces that wait, one at a time while the link takes one;
    // what the link could not take waits for it to clear again. The pieces
    // of a peer made whole alone wait for its make-good (SendPieceTo).
    void Drain();
    // The next piece for the peer in `slot` written and sent to it, for its
    // make-good (CPeersMadeWhole), which sends it as the peer takes it; false
    // when none waits for it.
    bool SendPieceTo(int slot);
    // The peer in `slot` left the link: no piece waits for its slot any more.
    void Forget(int slot);

    bool Waits() const { return !m_targets.empty(); }
    // Whether pieces wait for the peer in `slot` alone.
    bool WaitsFor(int slot) const
    {
        return std::any_of(m_targets.begin(), m_targets.end(),
                           [slot](const Waiting& waiting) { return waiting.target == slot; });
    }

private:
    struct Waiting
    {
        int target = 0;
        std::size_t next = 0; // the first record not sent to it
    };
    // The next piece of `waiting`'s records, written and sent; the target
    // goes once it has every piece, and the records once no target is left.
    void StepTarget(std::vector<Waiting>::iterator waiting);
    // The next piece of `waiting`'s records, written and sent.
    void SendPiece(Waiting& waiting);

    CBaseService& m_owner;
    std::string m_records;
    std::vector<Waiting> m_targets; // in the order they came
};
