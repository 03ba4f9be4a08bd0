// The block list service: keeps the block (sector) list of the server-computed
// content service and hands it to the host as one BKLIST document (303/524).
// It keeps the list it had before, asks for the list node, fetches, one at a
// time, the stock lists of blocks that are new or whose version grew, and
// sends the whole tree once the fetching is done: a state it sends again to a
// peer that lost it (ResendStates). No entry of the catalogue:
// its creator (the server-computed content service) sets its service id, node
// family (3) and type id, starts and stops it, forwards the notices of its
// nodes and owns it. User-interface thread only.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "services/content/CBlockListDoc.h"
#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "session/CBaseService.h"

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// One record of the block list node (70 bytes, unpacked).
struct BlkRecord
{
    static constexpr std::size_t kSize = 70;
    static constexpr std::size_t kNameWidth = 50;

    std::int32_t parentId = 0; // 0: a top-level block
    std::int32_t blockId = 0;  // at least 1
    std::int32_t kind = 0;     // 1: the block has a stock list node
    std::int32_t hidden = 0;   // non-zero: the block and everything below it are left out
    std::int32_t version = 0;
    std::string name; // GBK
};

// One entry of a block's stock list node (36 bytes, unpacked).
struct BlkStockEntry
{
    static constexpr std::size_t kSize = 36;
    static constexpr std::size_t kNameOffset = 4;
    static constexpr std::size_t kNameWidth = 32;
};

struct BlkRequest
{
    std::int32_t blockId = 0;
    bool isNew = false;
};

class CBlkService final : public CBaseService
{
public:
    static constexpr std::int32_t kSubTypeBlockList = kHostSubTypeBlockList;
    // A stock list unanswered this long is passed.
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;
    // The deepest nesting of blocks the document takes.
    static constexpr int kMaxDepth = 32;

    using BlkList = std::map<std::int32_t, BlkRecord>;

    explicit CBlkService(SessionContext& context, ContentDeps deps = {});
    ~CBlkService() override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    // Fills `list` from an unpacked block list (nothing for a length that is
    // not a whole number of records).
    void ParseBlkList(BlkList& list, std::string_view text);
    // The BKLIST document of the received list to `target`.
    void SendBlkList(int target = kEveryPeer);

    void LoadStoredBlkList();
    void RequestBlkList();
    void IndexChildren();
    void CompareBlkLists();
    void RequestNextBlock();
    void PopBlockRequest();
    NodePath MakeBlockPath(std::int32_t blockId) const;
    NodePath BlkListPath() const;

    // The time-out check (every kCheckPeriodMs while running; public so that
    // time can be played in tests).
    void CheckTimeOut();

    std::int32_t m_nFamily = 0;
    BlkList m_mapStored;
    BlkList m_mapReceived;
    std::map<std::int32_t, std::vector<std::int32_t>> m_mapChildren;
    std::deque<BlkRequest> m_deqPending;
    std::int32_t m_bListInProgress = 0;
    bool m_bBlockAsked = false; // the head's stock list is requested
    std::int64_t m_nBlockSince = 0;
    // A BKLIST document went to the host: ResendStates builds it again.
    bool m_bBlockListSent = false;

protected:
    // The BKLIST document of the list it last sent, unless a pass is fetching
    // stock lists (its whole list goes to every peer when they are in).
    void ResendStates(int target) override;

private:
    // The blocks below `parentId` into `parent`; those past the document's
    // room (with everything below them) into `leftOut`.
    void AddChildBlocks(std::int32_t parentId, CBlockListDoc& document, CBlockListDoc::Element parent,
                        std::set<std::int32_t>& onPath, bool& cut, std::vector<std::int32_t>& leftOut);
    // The block's stocks into its element; false (the block taken out whole)
    // when they would pass the document's room.
    bool AddBlockStocks(const BlkRecord& record, CBlockListDoc& document, CBlockListDoc::Element element);
    // Step 2 and 3 of a notice: the stock list answered, then the completion check.
    void OnStockListNotice(const NodePath& path);
    void CheckComplete();
    std::int64_t Now() const;

    ContentDeps m_deps;
    CContentTimer m_checkTimer;
};
