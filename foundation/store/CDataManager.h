// The node store of the process: owns the storage file ("<program>/data/data.st")
// and the root of the node tree, turns paths into nodes and runs the node
// operations. Any thread once Initialize has run; Initialize and Release may
// run while other threads read (they then see the store open or closed, never
// half of either).
#pragma once

#include "foundation/store/CNodeManager.h"
#include "foundation/store/NodeMemory.h"
#include "foundation/store/StorageErrorNotice.h"

#include <memory>
#include <mutex>

class CStorage;

class CDataManager final : public CNodeManager
{
public:
    static constexpr std::size_t kMaxPathComponents = 32;

    // The one instance of the process, made on first use.
    static CDataManager& GetInstance();

    // `memoryBound`: the most bytes its nodes hold in memory together;
    // `fileBound`: the most bytes its file keeps in a run of nodes flagged in
    // memory that left it.
    explicit CDataManager(std::size_t memoryBound = node_memory::kHeldBytes,
                          std::size_t fileBound = node_memory::kSpilledBytes);
    ~CDataManager() override;
    CDataManager(const CDataManager&) = delete;
    CDataManager& operator=(const CDataManager&) = delete;

    // How Open ended.
    enum class Opening
    {
        Open,        // the store is open (or already was)
        NotWritable, // this user may not write the store's folder, so none is opened: the nodes
                     // live in memory only; nothing is shown, and the log says so once until a
                     // store opens (nothing at all where the start-up said that the program
                     // folder is read-only)
        Failed,      // it cannot be opened (the user was told)
    };
    // Opens the storage file and loads the root. A non-empty `sink` becomes
    // the receiver of storage error notices of nodes made from now on. What
    // the last run kept in the file of nodes flagged in memory is dropped
    // first (node_spill), so each run has the file's whole bound for them.
    Opening Open(StorageNoticeSink sink = {});
    // Open, as 1 when the store is open and 0 otherwise.
    int Initialize(StorageNoticeSink sink = {});
    // Closes the storage file and drops the tree. Nodes still held elsewhere
    // keep their memory data; their storage steps are skipped from now on.
    void Release();
    // The node of `path` (made along the path); empty for a null path, more than
    // 32 components, or a closed store.
    NodePtr LoopCreateNode(const NodePath* path);

    NodePtr CreateChildNode(NodePtr parent, std::uint16_t id) override;
    NodePtr GetChildNode(const NodePath& path, std::uint16_t id) override;
    void SetData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) override;
    void SetData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                 std::uint32_t limits, std::string_view data, int packed) override;
    void SetDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                       std::uint32_t limits, std::string_view data, int packed) override;
    void setSyncData(NodePtr node, const NodeInfo& info, std::string_view data, int packed) override;
    void setSyncData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                     std::uint32_t limits, std::string_view data, int packed) override;
    void setSyncDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                           std::uint32_t flags, std::uint32_t limits, std::string_view data,
                           int packed) override;
    void SetSyncWatch(NodePtr node, const std::atomic<std::int32_t>* counter) override;
    void SetSyncWatchByPath(const NodePath& path, const std::atomic<std::int32_t>* counter) override;
    int getData(const NodePtr& node, NodeInfo& reader, std::string& out, int unused, int packed) override;
    int getDataByPath(const NodePath& path, NodeInfo& reader, std::string& out, int unused,
                      int packed) override;
    int getSize(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint16_t datasize) override;
    int getSizeByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                      std::uint16_t datasize) override;
    NodePtr GetNode(const NodePath& path) override;
    void delData(const NodePath& path) override;
    int getSequence(const NodePtr& node, NodeInfo& info) override;
    void CreateNode(const NodePath& path) override;
    void ClearSyncWatch(const NodePath& path) override;
    void LetGo(const NodePath& path) override;

    // The bytes the nodes hold in memory now (against the bound it was made with).
    std::size_t MemoryHeld() const { return m_memory->Held(); }
    // The bytes the open file keeps of nodes flagged in memory that left it
    // (against its bound); 0 while no file is open.
    std::size_t FileHeld() const;

private:
    NodePtr Root() const;
    // NotWritable, with a root in memory (made once, kept until Release).
    // Called by Open, m_lifecycleLock held.
    Opening OpenInMemory();

    // What the nodes of every tree it makes hold in memory (a node of a
    // released tree gives its part back as it ends).
    const std::shared_ptr<CNodeMemory> m_memory;
    const std::size_t m_fileBound;
    std::mutex m_lifecycleLock;     // one Initialize or Release at a time
    mutable std::mutex m_stateLock; // guards the five members below (held only to copy or swap them)
    std::shared_ptr<CStorage> m_storage;
    // What the open file's nodes that left memory keep there (one per open).
    std::shared_ptr<CNodeMemory> m_spill;
    std::shared_ptr<CBaseNode> m_root;
    // The node last looked up and its path: an answer's node is asked for
    // again by the handler that reads it back. Nodes stay in their tree, so
    // the pair holds until the tree goes.
    NodePath m_lastPath;
    NodePtr m_lastNode;
    StorageNoticeSink m_sink; // guarded by m_lifecycleLock
    // The log said that this user may not write the store's folder (guarded
    // by m_lifecycleLock).
    bool m_notWritableTold = false;
};
