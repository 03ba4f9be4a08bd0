#include "session/CMktFinancePieces.h"

#include "foundation/log/Log.h"
#include "hostlink/wire/HostPost.h"
#include "hostlink/wire/HostRecords.h"
#include "hostlink/wire/IHostSender.h"
#include "session/CBaseService.h"
#include "session/CStkFinance.h"
#include "session/HostSend.h"

#include <algorithm>
#include <exception>

namespace {

std::size_t RecordsOf(const std::string& records)
{
    return records.size() / StoredRecordSize::kMarketFinance;
}

} // namespace

void CMktFinancePieces::CPollTimer::OnTimer()
{
    if (m_pOwner)
        m_pOwner->Drain();
}

CMktFinancePieces::CMktFinancePieces(CBaseService& owner) : m_owner(owner)
{
    m_timer.m_pOwner = this;
}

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
        m_owner.m_nServiceID, RecordsOf(m_records), CStkFinance::kPieceStocks);
    m_targets.push_back(Waiting{target, 0});
    SendPiece(m_targets.back());
    Drain();
}

void CMktFinancePieces::Drain()
{
    try {
        const IHostSender& host = HostPayload::HostSenderOf(m_owner.Context());
        while (!m_targets.empty() && !host.Congested()) {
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
        m_timer.Stop();
        std::string().swap(m_records);
        return;
    }
    if (!m_timer.IsRunning())
        m_timer.Start(kPollMs);
}

void CMktFinancePieces::SendPiece(Waiting& waiting)
{
    const std::size_t to = std::min(RecordsOf(m_records), waiting.next + CStkFinance::kPieceStocks);
    const std::size_t from = waiting.next;
    waiting.next = to;
    CStkFinance::WriteMktFinaPiece(m_owner, m_records, from, to, waiting.target);
}
