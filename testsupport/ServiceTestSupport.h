// Helpers of the service tests: a service kind that records every operation
// the base calls, node answers built from the packet layouts, and a harness
// with the sessions' fakes, a node store in a private program folder and a
// loopback quote server that records what the services send.
#pragma once

#include "foundation/store/CBaseNode.h"
#include "foundation/store/CDataManager.h"
#include "session/CBaseService.h"
#include "session/ServerPackets.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/StoreTestSupport.h"
#include "testsupport/WaitFor.h"

#include <functional>
#include <sstream>

// ---------------------------------------------------------------------------
// Node answers, from the layouts of commands 102 and 105

inline std::string NodeAnswer(const NodePath& path, const NodeInfo& info, const std::string& data)
{
    ByteWriter body;
    body.I32(info.version).I32(info.sequence).U32(info.flags).U16(info.maxRecords).U16(info.datasize);
    PutPath(body, path);
    body.Bytes(data);
    return ServerPacket(102, body.Take());
}

inline std::string SegmentAnswer(const NodePath& path, const NodeInfo& info, bool last,
                                 const std::string& data)
{
    ByteWriter body;
    body.I32(info.version).I32(info.sequence).U32(info.flags).U16(info.maxRecords).U16(info.datasize);
    body.U16(last ? 1 : 0);
    PutPath(body, path);
    body.Bytes(data);
    return ServerPacket(105, body.Take());
}

// Hands a packet of 102 or 105 to the service as the session does: parsed
// once, a malformed one dropped (the reader logs it).
inline void DeliverNodeData(CBaseService& service, std::string_view packet)
{
    if (auto answer = ParseNodeData(packet))
        service.ReceiveNodeData(*answer);
}

// The budget of the one session that delivers a test's segments.
inline const std::shared_ptr<SegmentBudget>& TestSessionSegments()
{
    static const auto budget = std::make_shared<SegmentBudget>(SegmentBudget::kSessionLimit);
    return budget;
}

inline void DeliverNodeDataSeg(CBaseService& service, std::string_view packet,
                               const std::shared_ptr<SegmentBudget>& session = TestSessionSegments())
{
    if (auto answer = ParseNodeDataSeg(packet))
        service.ReceiveNodeDataSeg(*answer, session);
}

// ---------------------------------------------------------------------------
// A service kind that records the base's calls as text lines

inline std::string Join(const std::vector<std::int32_t>& values)
{
    std::ostringstream out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out << (i ? "," : "") << values[i];
    return out.str();
}

class CRecordingKind : public CBaseService
{
public:
    CRecordingKind(SessionContext& context, std::int32_t id) : CBaseService(context) { m_nServiceID = id; }

    void OnStart() override { Note("OnStart"); }
    void OnStop() override { Note("OnStop"); }
    void OnReceiveInvalidNode(const NodePath& path) override
    {
        Note("OnReceiveInvalidNode " + path.ToString());
    }
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override
    {
        Note("OnReceiveNodeData " + path.ToString());
        befores.push_back(before);
        afters.push_back(after);
    }
    void OnReceiveNodeDataSeg(const NodePath& path, const NodeInfo&, std::string_view segment) override
    {
        Note("OnReceiveNodeDataSeg " + path.ToString() + " '" + std::string(segment) + "'");
    }
    void RequestTrace() override
    {
        Note("RequestTrace " + Join(m_vecTrace) + " " + std::to_string(m_nTraceValue));
    }
    void RequestMinTick() override { Note("RequestMinTick " + std::to_string(m_nMinTick)); }
    void RequestLinkedMinTick(std::int32_t code) override
    {
        Note("RequestLinkedMinTick " + std::to_string(code));
    }
    void RequestHist() override
    {
        Note("RequestHist " + std::to_string(m_hist.code) + " " + std::to_string(m_hist.kind) + " " +
             std::to_string(m_hist.from));
    }
    void RequestLinkedHist(std::int32_t code, std::int32_t kind) override
    {
        Note("RequestLinkedHist " + std::to_string(code) + " " + std::to_string(kind) + " " +
             std::to_string(m_nLinkedHistValue));
    }
    void RequestTick() override { Note("RequestTick " + std::to_string(m_nTick)); }
    void RequestDown() override
    {
        Note("RequestDown " + std::to_string(m_nDownCode) + " " + std::to_string(m_nDownKind));
    }
    void RequestMultiHist() override
    {
        std::vector<std::int32_t> codes;
        for (const auto& [code, from] : m_mapMultiHist)
            codes.push_back(code);
        Note("RequestMultiHist " + Join(codes) + " " + std::to_string(m_nMultiHistKind));
    }
    void RequestList() override
    {
        Note("RequestList " + std::to_string(m_nListCode) + " " + Join(m_vecList));
    }
    void OnRemoveStkPush(std::int32_t code, std::vector<NodePath>& paths) override
    {
        Note("OnRemoveStkPush " + std::to_string(code));
        if (auto found = pushedPaths.find(code); found != pushedPaths.end())
            paths = found->second;
    }
    void OnHisNodeFinished(const NodePath& path, const NodeInfo& info) override
    {
        Note("OnHisNodeFinished " + path.ToString());
        CBaseService::OnHisNodeFinished(path, info);
    }

    // The calls whose text begins with `prefix`, in order.
    std::vector<std::string> Calls(const std::string& prefix) const
    {
        std::vector<std::string> found;
        for (const auto& call : calls)
            if (call.rfind(prefix, 0) == 0)
                found.push_back(call);
        return found;
    }

    std::vector<std::string> calls;
    std::vector<NodeInfo> befores, afters;
    std::map<std::int32_t, std::vector<NodePath>> pushedPaths; // what OnRemoveStkPush names
    // Runs after each recorded call (e.g. to finish a request at once).
    std::function<void(const std::string&)> onCall;

private:
    void Note(std::string call)
    {
        calls.push_back(call);
        if (onCall)
            onCall(call);
    }
};

// ---------------------------------------------------------------------------
// The harness

class CServiceHarness
{
public:
    static constexpr int kTypeId = 1;
    static constexpr int kServerId = 1;

    // The type's one server is the loopback peer, or the quote server on `serverPort`.
    explicit CServiceHarness(quint16 serverPort = 0) : m_ownPeer(serverPort == 0)
    {
        EXPECT_EQ(store.Initialize(), 1);
        h.context.store = &store;
        h.AddServer(kServerId, m_ownPeer ? peer.Port() : serverPort, 50);
        h.AddType(kTypeId, {kServerId}, {});
    }
    ~CServiceHarness()
    {
        h.settings.types.clear();
        h.settings.servers.clear();
        store.Release();
    }

    // A service of kind T (constructed with the context and `args`) in the type.
    template <class T, class... Args> T& Add(std::int32_t id, Args&&... args)
    {
        auto service = std::make_unique<T>(h.context, std::forward<Args>(args)...);
        service->m_nServiceID = id;
        auto& ref = *service;
        h.Type(kTypeId).AddService(std::move(service));
        return ref;
    }
    CRecordingKind& Kind(std::int32_t id) { return Add<CRecordingKind>(id, id); }

    // Starts the type and waits until its session is connected and has asked
    // to sign in; with a quote server of its own, until the user is signed in. A
    // loaded machine may take long to connect: `boundMs` only caps a failure.
    bool Connect(int boundMs = kWaitForBoundMs)
    {
        h.Type(kTypeId).Start(0);
        auto& server = h.Server(kServerId);
        if (!m_ownPeer)
            return ::WaitFor([&] { return server.IsConnected() && server.m_bSignedIn == 1; }, boundMs);
        // The peer answers the hello; the session then asks to sign in, which
        // the peer never answers. Once the request is there the session takes
        // it as answered: a test that moves the injected clock past the answer
        // time-out must not see its session dropped for an unanswered sign-in.
        if (!::WaitFor([&] { return peer.Count(CmdUserSignIn) == 1 && server.IsConnected(); }, boundMs))
            return false;
        server.m_nSignInTick = 0;
        return true;
    }
    // Waits until the peer holds `count` packets of `command`.
    bool WaitFor(std::int32_t command, int count)
    {
        return ::WaitFor([&] { return peer.Count(command) >= count; });
    }
    // The packets of `command` the peer received, in order.
    std::vector<std::string> Sent(std::int32_t command) const
    {
        std::vector<std::string> found;
        for (const auto& packet : peer.packets)
            if (Int32At(packet, 8) == command)
                found.push_back(packet);
        return found;
    }
    // Everything a new reader gets of the node, reading until complete.
    std::string ReadAll(const NodePath& path)
    {
        NodeInfo reader{-1, 0, 0, 0, 0};
        std::string all, piece;
        for (int i = 0; i < 1000; ++i) {
            piece.clear();
            int rc = store.getDataByPath(path, reader, piece, -1, 0);
            all += piece;
            if (rc == CBaseNode::kComplete)
                break;
        }
        return all;
    }
    NodeInfo Info(const NodePath& path)
    {
        NodeInfo info;
        store.getSequence(store.GetNode(path), info);
        return info;
    }

    CTempHome home;
    CDataManager store;
    CLoopbackQuoteServer peer;
    CSessionHarness h;

private:
    bool m_ownPeer;
};
