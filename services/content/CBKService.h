// The sector list service (service ids 48 and 2059). By the host's product id
// at every start and notice it takes one of two ways:
//   - the regional edition (product 61): the server's list of block files; each
//     file whose stamp changed is fetched, one at a time, and written into the
//     host's "DATA" (".REG" files) or "StkBlock" folder; when the last one is
//     written the host gets the two empty messages 1030 and 1032;
//   - every other product: the server's block list; the stock lists of the
//     blocks it marks are fetched and the whole list goes to the host as one
//     BKLIST document (303/524), a state the service sends again to a peer
//     that lost it (the two empty messages only tell that files were just
//     written: they are not).
// User-interface thread only.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "services/content/CBlockListDoc.h"
#include "services/content/ContentDeps.h"
#include "services/content/ContentNodes.h"
#include "session/CBaseService.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// One record of the block list node (64 + 2n bytes, unpacked).
struct SectorRecord
{
    static constexpr std::size_t kFixedSize = 64; // up to and with the component count
    static constexpr std::size_t kNameWidth = 50;
    static constexpr std::size_t kMaxComponents = 9;

    std::int32_t kind = 0;     // 1: the block node holds a stock list
    std::int32_t inactive = 0; // non-zero: never requested
    std::int32_t version = 0;
    std::string name; // GBK
    NodePath path;    // the block node's path, and the record's key
};

// One entry of a block node's stock list (40 bytes, unpacked).
struct SectorStockEntry
{
    static constexpr std::size_t kSize = 40;
    static constexpr std::size_t kNameOffset = 8;
    static constexpr std::size_t kNameWidth = 32;
};

// One entry of the file list node (38 bytes, not packed).
struct SectorFileEntry
{
    static constexpr std::size_t kSize = 38;
    static constexpr std::size_t kNameWidth = 30;

    std::string name; // GBK, the name the file gets in the host's folder
    std::int32_t stamp = 0;
    std::int32_t fileId = 0;
};

class CBKService final : public CBaseService
{
public:
    static constexpr std::int32_t kSubTypeBlockList = kHostSubTypeBlockList;
    static constexpr std::int32_t kSubTypeFilesWritten = 1030;
    static constexpr std::int32_t kSubTypeFilesDone = 1032;
    static constexpr std::uint16_t kListFamily = 0;     // [service id, 0]: the block list
    static constexpr std::uint16_t kFileListFamily = 1; // [service id, 1]: the file list
    static constexpr std::int32_t kFileSyncType = 12;   // the last component of a file node
    // A file request or the new blocks' stock lists unanswered this long are passed.
    // Counted from the request or, when later, the last progress of a slow
    // packet on the session (IsAnswerLate).
    static constexpr std::int64_t kAnswerTimeoutMs = 30'000;
    static constexpr int kCheckPeriodMs = 1000;

    // The block list key: the path's bytes, count word included, compared as bytes.
    using SectorKey = std::string;
    using SectorList = std::map<SectorKey, SectorRecord>;
    using FileList = std::map<std::int32_t, SectorFileEntry>;

    explicit CBKService(SessionContext& context, ContentDeps deps = {});
    ~CBKService() override;

    void OnStart() override;
    void OnStop() override;
    void OnReceiveInvalidNode(const NodePath& path) override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    // ---- the regional branch
    void LoadStoredFileList();
    void RequestFileList();
    // Each whole 38-byte entry into `list` under its file id (a later one replaces).
    static void ParseFileList(std::string_view bytes, FileList& list);
    void UpdateFileList(const FileList& received);
    // Requests the first queued file; with the queue empty sends 1030 and 1032.
    void RequestNextFile();
    // The file node of a file id.
    NodePath FilePath(std::int32_t fileId) const;

    // ---- the block list branch
    void ReadStoredBlockList();
    void RequestBlockList();
    void RequestBlockNodes();
    // The BKLIST document of the held list to `target`.
    void BuildBlockDocument(int target = kEveryPeer);
    // The block's stocks into its element; false (the block taken out whole)
    // when they would pass the document's room.
    bool AddBlockStocks(const SectorRecord& record, CBlockListDoc& document, CBlockListDoc::Element element);
    // Splits an unpacked block list into its records (each added to `list`
    // unless its path is there); a record whose path count is not 1 to 9 is
    // dropped, a record cut short ends the list. Logged.
    static void ParseSectorRecords(std::string_view unpacked, SectorList& list);
    static SectorKey KeyOf(const NodePath& path);

    // The time-out check (every kCheckPeriodMs while running; public so that
    // time can be played in tests).
    void CheckTimeOut();

    // ---- members
    SectorList m_mapStored;   // the block list as the store held it at the start
    SectorList m_mapReceived; // the block list of the last arrival
    // Paths of new blocks asked for since the last arrival and not answered;
    // the arrival's document waits for them.
    std::set<NodePath> m_setNewBlocks;
    bool m_bDocumentDue = false;
    std::int64_t m_nBlocksSince = 0;             // the last request or answer of a new block
    FileList m_mapFiles;                         // the stored file list
    std::map<std::int32_t, NodePath> m_mapFetch; // the fetch queue
    std::int32_t m_nFileAsked = 0;               // the file id requested last
    bool m_bFileAsked = false;                   // a file request is outstanding
    std::int64_t m_nFileSince = 0;
    // A BKLIST document went to the host: ResendStates builds it again.
    bool m_bBlockListSent = false;

protected:
    // The BKLIST document of the list it last sent, unless a newer one is due
    // (that one goes to every peer when its blocks are in).
    void ResendStates(int target) override;

private:
    bool IsRegional() const;
    NodePath ListPath(std::uint16_t family) const;
    std::int64_t Now() const;
    std::string HostDir() const;
    void OnFileListData();
    void OnFileData(const NodePath& path);
    // Writes one file into the host's folder; false when it was refused or failed (logged).
    bool WriteHostFile(const SectorFileEntry& entry, std::string_view data);
    // Takes the file out of the queue; the next one is requested when it was the one asked for.
    void DropQueuedFile(std::int32_t fileId);
    void OnBlockListData();
    void OnBlockAnswered(const NodePath& path);

    ContentDeps m_deps;
    CContentTimer m_checkTimer;
};
