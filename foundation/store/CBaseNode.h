// One node of the node store: its NodeInfo, its data in one of three storage
// modes (records, a growing byte run, or numbered pieces), kept in memory and/or
// mirrored in the storage file as its flags say, and its children. Any thread:
// each node serialises its data behind its own lock, its children behind another.
#pragma once

#include "foundation/store/CPieceRing.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodeMemory.h"
#include "foundation/store/NodePath.h"
#include "foundation/store/StorageErrorNotice.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What every node of one tree shares: the storage file (null: none), the
// sink of storage error notices (may be empty), the bound on what the nodes
// hold in memory together and the bound on what those flagged in memory take
// of the storage file once they left memory (one run's: the store drops it
// at the next open, node_spill).
struct NodeStoreContext
{
    std::shared_ptr<CStorage> storage;
    StorageNoticeSink sink;
    std::shared_ptr<CNodeMemory> memory = std::make_shared<CNodeMemory>();
    std::shared_ptr<CNodeMemory> spill = std::make_shared<CNodeMemory>(node_memory::kSpilledBytes);
};

class CBaseNode : public std::enable_shared_from_this<CBaseNode>
{
    struct PassKey
    {
    };

public:
    using Ptr = std::shared_ptr<CBaseNode>;

    // Read results of getData.
    static constexpr int kComplete = 2;
    static constexpr int kMoreRemains = 1;

    CBaseNode(PassKey, std::uint16_t id, const Ptr& parent, std::shared_ptr<const NodeStoreContext> context);
    virtual ~CBaseNode();
    CBaseNode(const CBaseNode&) = delete;
    CBaseNode& operator=(const CBaseNode&) = delete;

    // The child with `id` under `parent`, made (and loaded from the storage file)
    // when missing; two threads asking at once get one node. With an empty
    // parent: a new root without a storage file.
    static Ptr CreateChild(std::uint16_t id, const Ptr& parent);
    // The root of a tree over `context` (loaded from its storage file).
    static Ptr CreateRoot(std::shared_ptr<const NodeStoreContext> context);
    // The child with `id`, or empty.
    static Ptr GetChild(const Ptr& node, std::uint16_t id);

    // Takes a piece of data with the sender's NodeInfo values. 1: stored;
    // 0: refused, and then nothing of the node changed (a piece that does not
    // follow on, a record older than the newest kept, a bad packed block), or
    // the storage file could not keep it (notice 404; the node then holds
    // again what the file holds).
    // No data (empty) only sets the NodeInfo. `packed`: record data in the
    // packed transfer form (used with NodeFlagDeltaPacked).
    int addData(std::int32_t version, std::int32_t sequence, std::uint32_t flags, std::uint16_t maxRecords,
                std::uint16_t datasize, std::string_view data, bool packed);
    // addData, then the synchronised mark; a NodeFlagClearAfterSync node ends empty.
    void setSyncData(std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                     std::uint16_t maxRecords, std::uint16_t datasize, std::string_view data, bool packed);

    // What a reader holding `reader` (version, sequence) has not seen yet, into
    // `out`; `reader` takes the node's NodeInfo (with the delivered position).
    // kComplete, or kMoreRemains (piece mode: read again for the next piece).
    // `packed` turns delta-packed records into the packed transfer form.
    int getData(NodeInfo& reader, std::string& out, int unused, bool packed);
    // The read step of getData without packing: 1 complete, 0 more remains.
    int readData(NodeInfo& reader, std::string& out);

    // Drops the node's data (memory and, for a persistent node, its files) and
    // zeroes its NodeInfo; the flag decisions stay until the next NodeInfo.
    void clearData();
    // Piece mode: drops the pieces numbered up to `sequence` (unsigned order),
    // which their only reader has applied and will not read again; the
    // NodeInfo stays. Nothing for the other modes.
    void DropPiecesThrough(std::uint32_t sequence);

    // The node's data leaves memory (a frame built of it no longer needs it at
    // hand): the store's file keeps it from now on, as it keeps a node that
    // is not flagged in memory, until the node's next version. Without an
    // open file, or without room for it within the file's bound on such
    // nodes (NodeStoreContext::spill), the node is emptied (its NodeInfo
    // too, so that its data is asked for again). Nothing for a node that
    // holds nothing in memory.
    void LetGo();

    // The node's NodeInfo, read under its lock.
    NodeInfo GetNodeInfo() const;

    // Bookkeeping of the synchronisation watch (nothing in the store reads it).
    void SetSyncWatch(const std::atomic<std::int32_t>* counter);
    void ClearSyncWatch();

    std::uint16_t Id() const { return m_id; }
    const NodePath& Path() const { return m_path; }
    // The node's folder in the storage file ("\4\515\7"; empty for the root).
    const std::string& Folder() const { return m_folder; }

    // Called after stored data changed; no behaviour in the store.
    virtual void OnData(const NodeInfo&, std::string_view) {}

private:
    enum class Mode
    {
        Record,
        Growing,
        Piece,
    };

    static Mode ModeOf(std::uint32_t flags);
    static Ptr Make(std::uint16_t id, const Ptr& parent, std::shared_ptr<const NodeStoreContext> context);

    void Init();
    void makePath(const Ptr& parent);
    void makeFileNames();
    // `first`: the node was just made, so a NodeInfo there without the keep
    // flag is a node another run left in the file past its memory (the open
    // drops those it listed): its files go and the node starts empty.
    void loadData(bool first = false);
    void decodeFlags();
    // How the node keeps data under the server's `flags`: as flagged, or, once
    // it left memory, as a persistent node that is not flagged in memory.
    std::uint32_t KeptFlags(std::uint32_t flags) const;
    bool Has(std::uint32_t flag) const { return (m_decided & flag) != 0; }

    // The bytes of memory the node's data holds.
    std::size_t MemoryHeld() const;
    // After a change of what the node holds in memory: its charge against the
    // store's bound follows, and past the bound the node leaves memory, with
    // one line for the store's crossing.
    // `write`: the file may not hold the node's data yet.
    void KeepWithinBound(bool write);
    // The node's data out of memory, kept in the store's file from now on:
    // written there when `write` and the file does not hold it already.
    // False when the file's bound on nodes that left memory has no room for
    // it: nothing changed (the caller empties the node).
    bool MoveToFile(bool write);
    // The node out of memory without the file: emptied, so that its data is
    // asked for again.
    void Empty();

    // A node its server flags to be kept in memory whose data the file keeps
    // (it left memory): what its files hold counts against the file's bound
    // on such nodes.
    bool Spilled() const;
    // The node's charge against that bound becomes `bytes`.
    void ChargeSpill(std::size_t bytes);
    // After an update: a node that left memory whose files took the store
    // past that bound is emptied (within the update's batch, so the file
    // never keeps it), with one line for the crossing; a node no longer
    // spilled gives its charge back.
    void KeepFileWithinBound();
    // The line that the file's bound is met, once per crossing.
    void TellFileFull(CNodeMemory& spill);
    // The bytes the file holds of `path` (0 when missing or unreadable).
    std::size_t StoredSize(const std::string& path);
    // What the node's files hold: its NodeInfo, data, sequence list and pieces.
    std::size_t FolderBytes();
    // Gives back the memory of the node's records, bytes and pieces (the
    // sequence list stays).
    void ReleaseMemory();
    // The node's charge follows what it holds; true when the store's nodes
    // then hold more than its bound.
    bool Recharge();

    int addDataInBatch(std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                       std::uint16_t maxRecords, std::uint16_t datasize, std::string_view data, bool packed);
    // Commits the update's batch; when the file refuses it, logs, sends notice
    // 404 and reloads the node from the file. True when committed (or no store).
    bool CommitOrReload(CStorage::CBatch& batch, CStorage* storage, const char* operation);
    // Forgets the memory state and loads the node as the storage file holds it.
    void Reload();

    int addStructedData(std::string_view records, const NodeInfo& next, bool newVersion);
    int addNonStructedData(std::string_view data, const NodeInfo& next, bool newVersion);
    int addGrowing(std::string_view data, const NodeInfo& next, bool newVersion);
    int addPiece(std::string_view data, const NodeInfo& next, bool newVersion);
    int addSeq(std::uint32_t sequence);
    // The sequence list, made when missing; the list as it stands (empty when never made).
    CPieceRing& Pieces();
    const CPieceRing& Listed() const;
    // The piece file of a sequence that left the list.
    void DropPieceFile(std::uint32_t sequence);
    void ClearSeq();
    // node.seq: the list in arrival order, rewritten whole or one entry appended.
    void WriteSeqList(std::uint32_t appended, bool whole);

    // The newest record key kept (memory, or the data file of a persistent-only
    // node); empty when nothing is kept or it cannot be learnt.
    std::optional<std::int32_t> NewestKey();
    // Takes the accepted NodeInfo (clearing first on a version change).
    void Accept(const NodeInfo& next, bool newVersion);

    // The storage file while it is open; null without one or after Release.
    CStorage* OpenStorage() const;
    bool EnsureFolder();
    bool WriteInfo();
    bool WriteFile(const std::string& path, std::string_view data, bool rewrite, std::size_t cap = 0);
    void DeleteFile(const std::string& path);
    // 1 read, -1 missing, 0 failed (notice 402 sent).
    int ReadFile(const std::string& path, std::string& data);
    void Notify(std::int32_t code);
    std::string PieceFile(std::uint32_t sequence) const;
    // The records kept in memory.
    std::string_view Records() const { return std::string_view(m_records).substr(m_recordsFront); }

    // readData under the node lock.
    int readLocked(NodeInfo& reader, std::string& out);
    int readRecordsOrRaw(NodeInfo& reader, std::string& out, std::uint32_t position);
    int readGrowingFromFile(NodeInfo& reader, std::string& out, std::uint32_t position);
    int readPiecesInMemory(NodeInfo& reader, std::string& out, std::uint32_t position);
    int readPiecesFromFiles(NodeInfo& reader, std::string& out, std::uint32_t position);

    const std::uint16_t m_id;
    const std::weak_ptr<CBaseNode> m_parent;
    const std::shared_ptr<const NodeStoreContext> m_context;
    NodePath m_path;
    bool m_initDone = false;

    std::mutex m_childrenLock;
    std::map<std::uint16_t, Ptr> m_children;

    mutable std::recursive_mutex m_nodeLock;
    NodeInfo m_NodeInfo;
    std::uint32_t m_kind = 0;       // low 16 bits of the flags
    std::uint32_t m_decided = 0;    // the flag bits as last decoded
    std::string m_raw;              // growing mode, in memory
    std::string m_records;          // record mode, in memory, oldest first, from m_recordsFront on
    std::size_t m_recordsFront = 0; // bytes of m_records already dropped (compacted lazily)
    // Piece mode: the sequence list in arrival order and the pieces held in
    // memory; made with the first piece listed (most nodes never list one).
    std::unique_ptr<CPieceRing> m_pieces;
    bool m_seqFileWhole = false; // node.seq is known to hold the list (an append may follow)
    // The node left memory (past the store's bound, or let go): the file keeps
    // its data until its next version.
    bool m_inFile = false;
    std::size_t m_charged = 0; // bytes charged to the store's bound
    std::size_t m_spilled = 0; // bytes charged to the file's bound on nodes that left memory
    bool m_enlisted = false;   // the node's folder is in the run's list of them (node_spill)
    // Record mode without memory: the newest stored key, once learnt.
    bool m_storedKeyKnown = false;
    std::optional<std::int32_t> m_storedKey;

    const std::atomic<std::int32_t>* m_watched = nullptr;
    std::int32_t m_watchedValue = 0;
    bool m_synced = false;

    bool m_folderReady = false; // the folder is known to exist in the storage file
    std::string m_folder;
    std::string m_infoFile;
    std::string m_dataFile;
    std::string m_seqFile;
};

// The index of the first of `count` records (each `recordSize` bytes, key in the
// first int32) whose key is greater than `key`, or -1. Keys ascend; equal keys
// may follow one another, and the answer lies past their whole run.
int FindRecordAfter(int count, std::string_view records, std::int32_t key, int recordSize);
