#include "session/CMktFinancePieces.h"

#include "foundation/log/Log.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/HostRecords.h"
#include "session/CBaseService.h"
#include "session/CStkFinance.h"

#include <algorithm>
#include <exception>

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
    try {
        while (!m_targets.empty() && m_owner.m_linkWait.TakesPiece()) {
            Waiting& waiting = m_targets.front();
            if (waiting.next < RecordsOf(m_records))
                SendPiece(waiting);
            if (waiting.next >= RecordsOf(m_records))
                m_targets.erase(m_targets.begin());
        }
    } catch (const std::exception& e) {
        LOG_LINE("service %d: %s", m_owner.m_nServiceID, e.what());
    }
    if (m_targets.empty()) {
        std::string().swap(m_records);
        return;
    }
    m_owner.m_linkWait.Wait();
}

void CMktFinancePieces::SendPiece(Waiting& waiting)
{
    const std::size_t to = std::min(RecordsOf(m_records), waiting.next + CLinkWait::kPieceStocks);
    const std::size_t from = waiting.next;
    waiting.next = to;
    CStkFinance::WriteMktFinaPiece(m_owner, m_records, from, to, waiting.target);
}
