/*
 * Fetches history nodes one at a time from a queue and hands each unpacked node to a thread that
 * turns it into host frames. The queue's front stays in place while its request is open; an
 * accepted answer, an invalid notice or a time-out removes it and requests the next. A market's
 * index node sets the sequence its day node must reach before the queue moves past it. The queue,
 * the asked flag and that target are used on the interface thread alone, and the send thread gets
 * its input through PostData.
 */
#include "services/content/CMktHistService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/content/ContentFrames.h"
#include "services/content/MktHistFrames.h"
#include "session/CServiceCatalogue.h"
#include "session/CServiceType.h"
#include "session/HostSend.h"
#include "session/SessionPeers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

void CMktHistService::CSendThread::OnData(int type, int len, const char* data)
{
    try {
        if (len < 2 || !data)
            return;
        ByteReader head(data, 2);
        const auto marketId = head.U16();
        // Read once for each item, so a changed pause takes effect with the next node, not in the
        // middle of one.
        const auto pause = m_nPauseMs.load();
        MktHist::BuildHistoryFrames(std::string_view(data + 2, static_cast<std::size_t>(len) - 2), marketId,
                                    m_zone, [&](std::string_view frame) {
                                        m_host.Send(
                                            HostMessage::Copy(frame, HostPost::Answer("market day history")));
                                        if (pause > 0)
                                            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
                                    });
    } catch (const std::exception& e) {
        LOG_LINE("history of market %d: %s", type, e.what());
    }
}

// The send thread's initialiser takes its zone from m_deps or m_machineZone, so both must stay
// declared before m_sendThread. The stop timer stops itself in its callback, which makes each
// start of it fire once.
CMktHistService::CMktHistService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)),
      m_sendThread(HostPayload::HostSenderOf(context), m_deps.zone ? *m_deps.zone : m_machineZone),
      m_checkTimer([this] { CheckTimeOut(); }), m_stopTimer([this] {
          m_stopTimer.Stop();
          StopOwnType();
      })
{}

CMktHistService::~CMktHistService()
{
    // Stopped here, before any member is destroyed, since the thread works with the zone and the
    // host sender by reference.
    m_sendThread.Stop(true);
}

std::int64_t CMktHistService::Now() const
{
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

bool CMktHistService::IsFirstRequest(const NodePath& path) const
{
    return !m_deqRequests.empty() && m_deqRequests.front().ToNodePath() == path;
}

// ---------------------------------------------------------------------------
// The queue

void CMktHistService::AddMarketRequest(std::int32_t marketKey)
{
    try {
        const auto key = static_cast<std::uint16_t>(marketKey);
        // The key stays listed after its nodes are fetched, until OnStop clears the list; a market
        // that reports its code table twice in one run is queued once.
        if (std::find(m_vecMarkets.begin(), m_vecMarkets.end(), key) != m_vecMarkets.end())
            return;
        m_vecMarkets.push_back(key);
        const auto id = static_cast<std::uint16_t>(m_nServiceID);
        // The order matters: the index must be answered first, because it sets the target the day
        // node is tested against. For service 3073 and market key 7 the queue gets 3073/7/3/65535,
        // then 3073/7/1, 3073/7/2 and 3073/7/3. The index alone has four components, which is how
        // OnReceiveNodeData tells it apart.
        for (const auto& path : {NodePath{id, key, kIndexFamily, kIndexNode}, NodePath{id, key, 1},
                                 NodePath{id, key, 2}, NodePath{id, key, kDayNode}}) {
            FixedNodePath fixed;
            CopyNodePathFixed(path, fixed);
            m_deqRequests.push_back(fixed);
        }
        auto* type = Type();
        if (type && !type->m_bStarted) {
            type->Start(0); // the service itself starts once its market access is granted
            return;
        }
        // Running with nothing asked (its type's stop was still to come): go on.
        if (m_bRunning && !m_bAsked)
            RequestNext();
    } catch (const std::exception& e) {
        LOG_LINE("market %d: %s", marketKey, e.what());
    }
}

void CMktHistService::RequestNext()
{
    if (m_deqRequests.empty()) {
        m_bAsked = false;
        // Not from inside this receipt or start: the type's stop stops this service.
        m_stopTimer.Start(0);
        return;
    }
    const auto path = m_deqRequests.front().ToNodePath();
    const auto info = StoredNodeInfo(Store(), path);
    m_bAsked = true;
    m_nAskedSince = Now();
    RequestNodeData(path, info.version, info.sequence, 0);
}

void CMktHistService::StopOwnType()
{
    if (!m_deqRequests.empty())
        return; // a market was queued meanwhile
    auto* type = Type();
    if (type && type->m_bStarted) {
        LOG_LINE("market history: nothing left to fetch; type %d stops", m_nTypeID);
        type->Stop();
    }
}

void CMktHistService::PassFirstRequest()
{
    if (!m_deqRequests.empty())
        m_deqRequests.pop_front();
    RequestNext();
}

void CMktHistService::CheckTimeOut()
{
    try {
        if (!m_bAsked || m_deqRequests.empty() || !IsAnswerLate(m_nAskedSince, Now(), kAnswerTimeoutMs))
            return;
        LOG_LINE("node %s: no accepted answer after %lld ms; passed",
                 m_deqRequests.front().ToNodePath().ToString().c_str(),
                 static_cast<long long>(kAnswerTimeoutMs));
        // The node is given up, not asked for again. Should a three-component node still arrive
        // later, its data goes to the host all the same; a late index is ignored.
        PassFirstRequest();
    } catch (const std::exception& e) {
        LOG_LINE("time-out check: %s", e.what());
    }
}

// ---------------------------------------------------------------------------
// Lifecycle and notices

void CMktHistService::OnStart()
{
    // OnStop leaves the thread as it is, so a restarted service starts it only when its state is
    // 0.
    if (m_sendThread.State() == 0)
        m_sendThread.Start();
    m_bAsked = false;
    m_checkTimer.Start(kCheckPeriodMs);
    RequestNext();
}

void CMktHistService::OnStop()
{
    m_checkTimer.Stop();
    m_stopTimer.Stop();
    // Emptied so that a market can be queued again in the next run; m_nDayTarget is left as it is.
    m_vecMarkets.clear();
    m_deqRequests.clear();
    m_bAsked = false;
}

// A notice that the node asked for is invalid moves the queue on, as an
// accepted answer does, rather than being ignored: the server has said that
// no answer will come, and a queue that waited for one would hold every later
// node and market (and its service type) until the time-out. A notice for
// any node but the first one asked for is ignored.
void CMktHistService::OnReceiveInvalidNode(const NodePath& path)
{
    try {
        if (!IsFirstRequest(path))
            return;
        LOG_LINE("node %s reported invalid; the queue moves on", path.ToString().c_str());
        PassFirstRequest();
    } catch (const std::exception& e) {
        LOG_LINE("invalid node %s: %s", path.ToString().c_str(), e.what());
    }
}

void CMktHistService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                        const NodeInfo& after)
{
    try {
        if (path.size() == 4) {
            if (!IsFirstRequest(path)) {
                LOG_LINE("index %s is not the node asked for; ignored", path.ToString().c_str());
                return;
            }
            const auto data = ReadNode(Store(), path);
            const auto records = data.size() / kIndexRecordSize;
            // Only whole records count, and the last one's first four bytes are the target: 30
            // bytes hold two records of 12, so bytes 12 to 15 are read. An index without a whole
            // record keeps the former target, and the queue moves on either way.
            if (records > 0) {
                ByteReader reader(std::string_view(data).substr((records - 1) * kIndexRecordSize, 4));
                m_nDayTarget = reader.I32();
            }
            PassFirstRequest();
            return;
        }
        if (path.size() != 3)
            return;
        if (IsFirstRequest(path)) {
            // Nodes 1 and 2 are done with their first receipt. The day node holds the queue until
            // its sequence reaches the target: with a target of 500, sequence 499 waits for a
            // further receipt or the time-out, and 500 passes. The comparison is unsigned, so a
            // negative sequence counts as a very large one.
            if (path[2] != kDayNode) {
                PassFirstRequest();
            } else if (static_cast<std::uint32_t>(after.sequence) >=
                       static_cast<std::uint32_t>(m_nDayTarget)) {
                PassFirstRequest();
            } else {
                LOG_LINE("day node %s at sequence %d, below %d: waiting", path.ToString().c_str(),
                         after.sequence, m_nDayTarget);
            }
        }
        // Reached by every three-component receipt, also by a day node still below its target, so
        // the host gets the data that is there while the queue waits.
        ReadHistory(path);
    } catch (const std::exception& e) {
        LOG_LINE("node %s: %s", path.ToString().c_str(), e.what());
    }
}

void CMktHistService::ReadHistory(const NodePath& path)
{
    const auto data = ReadNode(Store(), path);
    const auto unpacked = CCompressManage::UnCompressData(data, true);
    if (unpacked.empty()) {
        LOG_LINE("history %s: nothing to send (%zu bytes stored)", path.ToString().c_str(), data.size());
        return;
    }
    // The market id is taken here, on this thread: the send thread reads no
    // service of the catalogue.
    const std::int32_t key = path[1];
    auto* market = Context().catalogue ? Context().catalogue->GetService(key) : nullptr;
    if (!market) {
        LOG_LINE("history %s: no market service %d", path.ToString().c_str(), key);
        return;
    }
    // The layout OnData expects: two bytes of market id, then the unpacked node. The market key
    // travels separately, as the item's type.
    ByteWriter item(2 + unpacked.size());
    item.U16(static_cast<std::uint16_t>(market->m_nMarket)).Bytes(unpacked);
    const auto bytes = item.Take();
    if (m_sendThread.PostData(key, bytes.data(), static_cast<int>(bytes.size())) == 0)
        LOG_LINE("history %s: the send thread does not run; dropped", path.ToString().c_str());
}
