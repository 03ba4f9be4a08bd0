/*
 * Sends a large market's finance records in pieces, keeping one shared copy of the records and,
 * for each target, the index of its next record. Send stores both and calls Drain, which serves
 * the targets in order until the link refuses a piece and then waits through the service's
 * CLinkWait. Peers being made whole are passed over there and advance through SendPieceTo instead.
 * Both ways go through StepTarget, which drops a finished target and frees the records with the
 * last one.
 */
#include "session/CMktFinancePieces.h"

#include "foundation/log/Log.h"
#include "foundation/thread/CThreadMark.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"
#include "session/CServiceCatalogue.h"
#include "session/CStkFinance.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace {

std::size_t RecordsOf(const std::string& records)
{
    return records.size() / StoredRecordSize::kMarketFinance;
}

} // namespace

CMktFinancePieces::CMktFinancePieces(CBaseService& owner) : m_owner(owner) {}

CMktFinancePieces::~CMktFinancePieces() = default;

void CMktFinancePieces::Send(std::string records, int target)
{
    TP_CHECK_UI_THREAD();
    // An index into the old records means nothing in new ones, so the waiting targets restart; the
    // same records sent again leave the other targets' places alone.
    if (records != m_records) {
        m_records = std::move(records);
        for (Waiting& waiting : m_targets)
            waiting.next = 0;
    }
    if (target == kEveryPeer)
        m_targets.clear();
    else
        std::erase_if(m_targets, [&](const Waiting& waiting) { return waiting.target == target; });
    LOG_LINE(
        "service %d: the market's finance of %zu stocks goes in frames of %zu as the host link takes them",
        m_owner.m_nServiceID, RecordsOf(m_records), CLinkWait::kPieceStocks);
    m_targets.push_back(Waiting{target, 0});
    Drain();
}

void CMktFinancePieces::Drain()
{
    TP_CHECK_UI_THREAD();
    // A peer made whole alone takes its pieces as its make-good sends them
    // (SendPieceTo); the others' go in the order they came, each while the
    // link (the peer) takes one.
    const CServiceCatalogue* catalogue = m_owner.Context().catalogue;
    const auto paced = [catalogue](const Waiting& waiting) {
        return waiting.target != kEveryPeer && catalogue &&
               catalogue->PeersMadeWhole().Making(waiting.target);
    };
    auto next = m_targets.begin();
    try {
        // Searched afresh after each step, because StepTarget may erase from the vector and
        // invalidate the iterator. The first target that is not paced gets all its pieces before
        // the next one starts.
        for (next = std::find_if_not(m_targets.begin(), m_targets.end(), paced);
             next != m_targets.end() && m_owner.m_linkWait.TakesPiece(next->target);
             next = std::find_if_not(m_targets.begin(), m_targets.end(), paced))
            StepTarget(next);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_owner.m_nServiceID, e.what());
        // The failed piece is not retried, its place having moved on already; the search finds the
        // target to wait for.
        next = std::find_if_not(m_targets.begin(), m_targets.end(), paced);
    }
    if (m_targets.empty())
        std::string().swap(m_records);
    else if (next != m_targets.end())
        m_owner.m_linkWait.Wait(next->target);
}

bool CMktFinancePieces::SendPieceTo(int slot)
{
    TP_CHECK_UI_THREAD();
    const auto waiting = std::find_if(m_targets.begin(), m_targets.end(),
                                      [slot](const Waiting& each) { return each.target == slot; });
    if (waiting == m_targets.end())
        return false;
    StepTarget(waiting);
    return true;
}

void CMktFinancePieces::StepTarget(std::vector<Waiting>::iterator waiting)
{
    // The place can already be at the end when writing the last piece threw; then nothing is sent
    // and the target just goes.
    if (waiting->next < RecordsOf(m_records))
        SendPiece(*waiting);
    if (waiting->next >= RecordsOf(m_records))
        m_targets.erase(waiting);
    if (m_targets.empty())
        std::string().swap(m_records);
}

void CMktFinancePieces::Forget(int slot)
{
    TP_CHECK_UI_THREAD();
    std::erase_if(m_targets, [slot](const Waiting& waiting) { return waiting.target == slot; });
    if (m_targets.empty())
        std::string().swap(m_records);
}

void CMktFinancePieces::SendPiece(Waiting& waiting)
{
    const std::size_t to = std::min(RecordsOf(m_records), waiting.next + CLinkWait::kPieceStocks);
    const std::size_t from = waiting.next;
    // Moved before the write, so a piece that throws cannot be tried again without end. With 14000
    // records the pieces are 0 to 6000, 6000 to 12000 and 12000 to 14000.
    waiting.next = to;
    CStkFinance::WriteMktFinaPiece(m_owner, m_records, from, to, waiting.target);
}
