// The server-computed content service (service id 2064): content the quote
// server computes, each piece switched on by an access right the start
// manager hands over — stock picks, indicator items, market commentary, index
// support and pressure (right 1), the inner/outer volume difference of one
// stock per kind (host requests 59 and 60, gated by right 1), text-keyed
// records (host request 56, gated by right 2), the block list (right 3, an
// owned CBlkService), bulletins (998), the block file package (999), the block
// index (1000), partner picks (1001), notices (2001-2030) and the packed answer
// of any other right. Nothing is requested at start: rights are forgotten at
// each start and stop and come again with the next grant. User-interface
// thread only.
#pragma once

#include "services/content/BulletinWindow.h"
#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

class CBlkService;

class CServerCalcService final : public CBaseService, public IServerCalcRequests
{
public:
    // Node families (component 2 of a path).
    static constexpr std::uint16_t kFamilyCalc = 1;
    static constexpr std::uint16_t kFamilyText = 2;
    static constexpr std::uint16_t kFamilyBlock = 3;
    static constexpr std::uint16_t kFamilyBulletin = 998;
    static constexpr std::uint16_t kFamilyBlockData = 999;
    static constexpr std::uint16_t kFamilyBlockIndex = 1000;
    static constexpr std::uint16_t kFamilyPartner = 1001;
    // Component 3 of the family-1 nodes.
    static constexpr std::uint16_t kPicksLegacy = 1;
    static constexpr std::uint16_t kIndicators = 2;
    static constexpr std::uint16_t kCommentary = 3;
    static constexpr std::uint16_t kSupport = 4;
    static constexpr std::uint16_t kNwpc = 5;
    static constexpr std::uint16_t kPicks = 6;
    // The volume-difference kinds (the last path component).
    static constexpr std::int32_t kNwpcDay = 61443;
    static constexpr std::int32_t kNwpcMinute = 61441;
    // The one-minute node's times are this much above the host's (the
    // protocol's fixed offset, whatever the machine's zone).
    static constexpr std::int32_t kMinuteTimeOffset = 28800;
    // Host frame sub-types.
    static constexpr std::int32_t kSubCommentary = 544;
    static constexpr std::int32_t kSubPicks = 545;
    static constexpr std::int32_t kSubIndicators = 546;
    static constexpr std::int32_t kSubText = 547;
    static constexpr std::int32_t kSubSupport = 548;
    static constexpr std::int32_t kSubNwpcDay = 549;
    static constexpr std::int32_t kSubNwpcMinute = 550;
    static constexpr std::int32_t kSubByRight = 553;
    static constexpr std::int32_t kSubPartnerFirst = 563; // 563-566 for lists 1-4
    static constexpr std::int32_t kSubBlockIndex = 567;
    static constexpr std::int32_t kSubBlockData = 568;
    static constexpr std::int32_t kSubRightNotice = 569;
    // Record sizes.
    static constexpr std::size_t kPickSize = 23;
    static constexpr std::size_t kLegacyPickSize = 19;
    static constexpr std::size_t kIndicatorSize = 24;
    static constexpr std::size_t kSupportRecordSize = 52;
    static constexpr std::size_t kNwpcRecordSize = 20;
    static constexpr std::size_t kTextRecordSize = 20;
    static constexpr std::size_t kBlockIndexRecordSize = 151;
    // The longest code and key that fit a path of nine components.
    static constexpr std::size_t kMaxCodeBytes = 10;
    static constexpr std::size_t kMaxKeyBytes = 14;
    // The largest right a path component carries.
    static constexpr std::int32_t kMaxRight = 0xFFFF;
    // A kind's or the text queue's request unanswered this long is released.
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;

    explicit CServerCalcService(SessionContext& context, ContentDeps deps = {});
    ~CServerCalcService() override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override;

    // IServerCalcRequests
    void SetTextRequest(const std::string& key) override;
    void AddNwpcRequest(const std::string& code, std::int32_t kind, std::int32_t lastTime) override;

    void SendRightNotice(std::int32_t right);

    // Picks, indicators, commentary, support and pressure.
    void RequestSelectedStkItem(std::int32_t family);
    void RequestOrvelIndiItem(std::int32_t family);
    void RequestExplIndex(std::int32_t family);
    void RequestZcylIndiItem(std::int32_t family);
    // These, the partner picks, the block index and the rights' nodes are
    // states read from the store: each sends its node to `target` (true when
    // it sent anything), and ResendStates sends what went to the host again.
    bool ReceiveSelectedStkItem(const NodePath& path, int target = kEveryPeer);
    bool ReceiveOrvelIndiItem(const NodePath& path, int target = kEveryPeer);
    bool ReceiveExplIndex(const NodePath& path, int target = kEveryPeer);
    bool ReceiveZcylIndiItem(const NodePath& path, int target = kEveryPeer);

    // Volume difference.
    std::int32_t StartNwpcRequest(std::int32_t kind);
    void RemoveNwpcPush(std::int32_t kind);
    void RequestNwpc(std::int32_t kind);
    void ReceiveNwpc(const NodePath& path, const NodeInfo& before);
    void NextNwpcRequest(std::int32_t kind);

    // Text-keyed records.
    std::int32_t StartTextRequest();
    void RequestText();
    void ReceiveText(const NodePath& path);
    void NextTextRequest();

    // Rights without a handler of their own.
    void RequestByRight(std::int32_t right);
    bool ReceiveByRight(const NodePath& path, int target = kEveryPeer);

    // Partner picks, block index, block package, bulletins.
    void RequestHalvardGPC(std::int32_t n);
    bool ReceiveHalvardGPC(const NodePath& path, int target = kEveryPeer);
    void RequestBlockIndex();
    bool ReceiveBlockIndex(const NodePath& path, int target = kEveryPeer);
    void RequestBlockData();
    void ReceiveBlockData(const NodePath& path);
    void RequestBulletin();
    void ReceiveBulletin(const NodePath& path);

    // The path of a text packed two bytes to a component, low byte first;
    // none when it would exceed nine components.
    std::optional<NodePath> NwpcPath(const std::string& code, std::int32_t kind) const;
    std::optional<NodePath> TextPath(const std::string& key) const;

    // Releases a kind's or the text queue's request unanswered for
    // kAnswerTimeoutMs (every kCheckPeriodMs while running; public so that
    // tests can play time).
    void CheckTimeOut();

    std::int32_t m_calcRight = 0;
    std::int32_t m_pickNewFormat = 0;
    std::int32_t m_nwpcDayBusy = 0;
    std::string m_nwpcDayNext;
    std::int32_t m_nwpcDayNextTime = 0;
    std::string m_nwpcDayCode;
    std::int32_t m_nwpcDayTime = 0;
    std::int32_t m_nwpcMinBusy = 0;
    std::string m_nwpcMinNext;
    std::int32_t m_nwpcMinNextTime = 0;
    std::string m_nwpcMinCode;
    std::int32_t m_nwpcMinTime = 0;
    std::int32_t m_textEnabled = 0;
    std::int32_t m_textBusy = 0;
    std::string m_textNext;
    std::string m_textCurrent;
    std::unique_ptr<CBlkService> m_blkService;
    std::unique_ptr<IBulletinWindow> m_dlgBulletin;
    // When each outstanding request went out (the injected clock).
    std::int64_t m_nwpcDaySince = 0;
    std::int64_t m_nwpcMinSince = 0;
    std::int64_t m_textSince = 0;

protected:
    // The states of its nodes that went to the host, as the store holds them
    // now, and the block list service's.
    void ResendStates(int target) override;

private:
    struct NwpcKind
    {
        std::int32_t& busy;
        std::string& next;
        std::int32_t& nextTime;
        std::string& code;
        std::int32_t& time;
        std::int64_t& since;
    };
    std::optional<NwpcKind> Kind(std::int32_t kind);
    // Requests the path with push at the version and sequence the store holds
    // (or at 0 and 0), entered in the pushed paths.
    void RequestPushed(const NodePath& path, bool fromStart = false);
    // Cancels a push and takes the path out of the pushed paths.
    void CancelPush(const NodePath& path);
    // A frame of the payload, posted as an answer of the service unless
    // `post` says otherwise, to `target`. Every frame of the service is built
    // here: a payload past the room the host link takes of a frame
    // (FrameRoom) is not sent, and one line names the frame left out.
    void SendFrame(std::int32_t subType, std::int32_t count, std::string_view payload,
                   HostPost post = HostPost::Answer("server calculation"), int target = kEveryPeer);
    // The state of the node to `target` by its receiver; false for a node
    // that holds no state of the service or has nothing to send.
    bool SendState(const NodePath& path, int target);
    std::int64_t Now() const;
    std::string HostDir() const;

    ContentDeps m_deps;
    CContentTimer m_checkTimer;
    // The nodes whose state went to the host, for ResendStates: nodes of at
    // most three components, the forms the service asks for (a right's
    // node, a family's node of one 16-bit component).
    std::set<NodePath> m_setStateNodes;
};
