/*
 * Owns one tree of data nodes and the storage file behind it, and gives callers access by node or
 * by path. Open picks a file-backed tree or, where the folder may not be written, one in memory;
 * Release detaches the tree and closes the file. The path calls resolve through GetNode, which
 * remembers the last node found and creates missing ones, then hand the work to CBaseNode. Opening
 * and closing are serialised by one lock, while a second, briefly held lock guards the current
 * root, storage and remembered node. Before a tree exists, lookups yield null and the calls do
 * nothing.
 */
#include "foundation/store/CDataManager.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/core/PathUtil.h"
#include "foundation/core/Prompt.h"
#include "foundation/log/Log.h"
#include "foundation/store/CBaseNode.h"
#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/NodeSpill.h"
#include "platform/File.h"

#include <exception>
#include <filesystem>
#include <system_error>

CDataManager& CDataManager::GetInstance()
{
    static CDataManager instance;
    return instance;
}

// The memory budget is one object for the manager's whole life, so nodes of a released tree that
// callers still hold stay counted beside a new tree's. The file bound is kept as a plain number
// because each successful open starts a fresh budget from it.
CDataManager::CDataManager(std::size_t memoryBound, std::size_t fileBound)
    : m_memory(std::make_shared<CNodeMemory>(memoryBound)), m_fileBound(fileBound)
{}

CDataManager::~CDataManager()
{
    // Release catches standard exceptions itself, which matters here because one escaping a
    // destructor would end the process.
    Release();
}

// The returned pointer shares ownership, so a caller can finish its walk on this tree even if
// Release or Open replaces it meanwhile.
CDataManager::NodePtr CDataManager::Root() const
{
    std::lock_guard lock(m_stateLock);
    return m_root;
}

namespace {

// The store's folder `folder`, or the folder it would be made in where it is
// missing, when this user may not write it; empty when it may (or when none
// of the way is there: opening the store says what is wrong then).
std::string UnwritableFolder(const std::string& folder)
{
    std::error_code error;
    // Climbs to the nearest existing folder: if C:\app\data is missing but C:\app exists, the
    // right to write C:\app decides. A relative path ends when its parent becomes empty.
    for (std::filesystem::path at = folder; !at.empty(); at = at.parent_path()) {
        if (std::filesystem::is_directory(at, error))
            return platform::MayWriteFolder(at.string()) ? std::string() : at.string();
        // A drive root is its own parent, so without this stop the loop would never end when the
        // drive is absent.
        if (at == at.parent_path())
            break;
    }
    return {};
}

} // namespace

CDataManager::Opening CDataManager::Open(StorageNoticeSink sink)
{
    try {
        // Held for the whole open, so a second Open or a Release waits; the state lock is taken
        // only inside it, never the other way round.
        std::lock_guard lifecycle(m_lifecycleLock);
        // An empty sink leaves the earlier one in place, so a reopen need not pass it again.
        if (sink)
            m_sink = std::move(sink);
        {
            std::lock_guard lock(m_stateLock);
            // Only a file-backed tree counts as open. The in-memory tree leaves m_storage null, so
            // each later Open tries the folder again.
            if (m_storage)
                return Opening::Open;
        }
        // A user who may only read the program folder stores nothing in it;
        // the start-up has said so.
        if (!CStartupFacts::Get().programFolderWritable)
            return OpenInMemory();
        std::string folder = ProgramPath("\\data");
        platform::CreateSharedDirectories(folder);
        // A user who may only read the folder could open the store at most
        // for reading, which it is never opened for: the store is not tried,
        // so that no line or prompt calls it invalid.
        if (const std::string unwritable = UnwritableFolder(folder); !unwritable.empty()) {
            if (!m_notWritableTold)
                LOG_ERROR("this user may not write the folder %s, so the driver runs without stored data",
                          unwritable.c_str());
            // One line is logged however often the open is retried; a successful open resets the
            // mark, so a later refusal is told again.
            m_notWritableTold = true;
            return OpenInMemory();
        }
        std::shared_ptr<CStorage> storage;
        if (!CSOLFS_FileAndDirUtils::SOLFS_CreateST(folder, "data.st", storage)) {
            GetPrompt().ShowMessage("CreateST error!");
            // The failure exits leave m_root alone, so an in-memory tree from an earlier open
            // keeps serving.
            return Opening::Failed;
        }
        if (!storage) {
            GetPrompt().ShowMessage("new SolFSStorage failed");
            return Opening::Failed;
        }
        // Must come before CreateRoot, which loads from the file: folders listed by an earlier run
        // would otherwise be loaded as if they were still valid.
        node_spill::DropListed(*storage);
        // Starts at zero to match the file, whose listed folders were just dropped.
        auto spill = std::make_shared<CNodeMemory>(m_fileBound);
        auto context = std::make_shared<NodeStoreContext>(NodeStoreContext{storage, m_sink, m_memory, spill});
        auto root = CBaseNode::CreateRoot(std::move(context));
        m_notWritableTold = false;
        // The tree is built before this lock is taken, so lookups are not held up by file reads,
        // and they see the old state or the complete new one. An in-memory root is replaced here;
        // its data is not carried over.
        std::lock_guard lock(m_stateLock);
        m_storage = std::move(storage);
        m_spill = std::move(spill);
        m_root = std::move(root);
        // The remembered node may belong to the replaced tree, and a hit on it would send data to
        // nodes no longer reachable from the root.
        m_lastNode.reset();
        return m_root ? Opening::Open : Opening::Failed;
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::Initialize.");
        return Opening::Failed;
    }
}

CDataManager::Opening CDataManager::OpenInMemory()
{
    // The nodes live in memory only: a root whose nodes have no storage file
    // to write, kept across the opens that find the folder shut.
    std::lock_guard lock(m_stateLock);
    if (!m_root) {
        // With no storage given, the context's own default spill budget applies and m_spill stays
        // null, so FileHeld reports 0.
        m_root = CBaseNode::CreateRoot(
            std::make_shared<NodeStoreContext>(NodeStoreContext{nullptr, m_sink, m_memory}));
        m_lastNode.reset();
    }
    return Opening::NotWritable;
}

std::size_t CDataManager::FileHeld() const
{
    std::lock_guard lock(m_stateLock);
    return m_spill ? m_spill->Held() : 0;
}

int CDataManager::Initialize(StorageNoticeSink sink)
{
    // NotWritable also gives 0, although an in-memory root is then in place and the data calls
    // work.
    return Open(std::move(sink)) == Opening::Open ? 1 : 0;
}

void CDataManager::Release()
{
    try {
        std::lock_guard lifecycle(m_lifecycleLock);
        std::shared_ptr<CStorage> storage;
        // Declared outside the state lock's scope so that the tree, if this is its last owner, is
        // torn down after that lock is released.
        std::shared_ptr<CBaseNode> root;
        {
            std::lock_guard lock(m_stateLock);
            storage.swap(m_storage);
            root.swap(m_root);
            m_spill.reset();
            m_lastNode.reset();
        }
        // Waits for a storage call in progress; later calls of nodes held
        // elsewhere find the store closed and skip their storage steps.
        if (storage)
            storage->Close();
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::Release.");
    }
}

// Walks from the root one id at a time: {4, 515, 7} visits 4, then 515 under it, then 7, creating
// what is missing. An empty path gives the root; a null or overlong path, or no tree, gives null.
CDataManager::NodePtr CDataManager::LoopCreateNode(const NodePath* path)
{
    try {
        if (!path || path->size() > kMaxPathComponents)
            return nullptr;
        NodePtr node = Root();
        for (std::size_t i = 0; node && i < path->size(); ++i) {
            std::uint16_t id = (*path)[i];
            NodePtr child = CBaseNode::GetChild(node, id);
            // Another thread may add the child after GetChild missed it; CreateChild then returns
            // that same node, so both callers share one.
            node = child ? child : CBaseNode::CreateChild(id, node);
        }
        return node;
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::LoopCreateNode.");
        return nullptr;
    }
}

CDataManager::NodePtr CDataManager::GetNode(const NodePath& path)
{
    NodePtr root;
    try {
        std::lock_guard lock(m_stateLock);
        if (m_lastNode && m_root && m_lastPath == path)
            return m_lastNode;
        // Holding the root also keeps its address from being reused, so the comparison after the
        // walk cannot mistake a new tree for this one.
        root = m_root;
    } catch (const std::exception&) {
        return nullptr;
    }
    NodePtr node = LoopCreateNode(&path);
    // The walk ran without the state lock, since it may read the file. A failure in this block
    // only costs the remembered pair; the node found is still returned.
    try {
        std::lock_guard lock(m_stateLock);
        // Kept only while the tree it belongs to is the store's.
        if (node && root && m_root == root) {
            m_lastNode.reset(); // a path that fails to copy leaves no pair
            m_lastPath = path;
            m_lastNode = node;
        }
    } catch (const std::exception&) {
    }
    return node;
}

void CDataManager::CreateNode(const NodePath& path)
{
    GetNode(path);
}

CDataManager::NodePtr CDataManager::CreateChildNode(NodePtr parent, std::uint16_t id)
{
    try {
        // The null check is needed because CreateChild with an empty parent would make a detached
        // root instead of failing.
        return parent ? CBaseNode::CreateChild(id, parent) : nullptr;
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::CreateChildNode.");
        return nullptr;
    }
}

CDataManager::NodePtr CDataManager::GetChildNode(const NodePath& path, std::uint16_t id)
{
    if (NodePtr node = GetNode(path.Child(id)))
        return node;
    return CreateChildNode(GetNode(path), id);
}

void CDataManager::SetData(NodePtr node, const NodeInfo& info, std::string_view data, int packed)
{
    try {
        // The result of addData is dropped, so a refused piece is not reported to the caller here.
        if (node)
            node->addData(info.version, info.sequence, info.flags, info.maxRecords, info.datasize, data,
                          packed != 0);
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::SetData.");
    }
}

void CDataManager::SetData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                           std::uint32_t limits, std::string_view data, int packed)
{
    SetData(std::move(node), NodeInfo::Of(version, sequence, flags, limits), data, packed);
}

void CDataManager::SetDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                 std::uint32_t flags, std::uint32_t limits, std::string_view data, int packed)
{
    // GetNode creates the path when it is new, so data may arrive for a node nobody has asked for
    // yet.
    SetData(GetNode(path), version, sequence, flags, limits, data, packed);
}

void CDataManager::setSyncData(NodePtr node, const NodeInfo& info, std::string_view data, int packed)
{
    try {
        if (node)
            node->setSyncData(info.version, info.sequence, info.flags, info.maxRecords, info.datasize, data,
                              packed != 0);
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::setSyncData.");
    }
}

void CDataManager::setSyncData(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                               std::uint32_t limits, std::string_view data, int packed)
{
    setSyncData(std::move(node), NodeInfo::Of(version, sequence, flags, limits), data, packed);
}

void CDataManager::setSyncDataByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                     std::uint32_t flags, std::uint32_t limits, std::string_view data,
                                     int packed)
{
    setSyncData(GetNode(path), version, sequence, flags, limits, data, packed);
}

// The counter is passed on as a bare pointer without ownership, so the caller must keep it alive
// while the node watches it.
void CDataManager::SetSyncWatch(NodePtr node, const std::atomic<std::int32_t>* counter)
{
    if (node)
        node->SetSyncWatch(counter);
}

void CDataManager::SetSyncWatchByPath(const NodePath& path, const std::atomic<std::int32_t>* counter)
{
    SetSyncWatch(GetNode(path), counter);
}

int CDataManager::getData(const NodePtr& node, NodeInfo& reader, std::string& out, int unused, int packed)
{
    try {
        // A missing node counts as complete, as does a failed read below, so a caller looping on
        // kMoreRemains stops instead of spinning.
        return node ? node->getData(reader, out, unused, packed != 0) : CBaseNode::kComplete;
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::getData.");
        return CBaseNode::kComplete;
    }
}

int CDataManager::getDataByPath(const NodePath& path, NodeInfo& reader, std::string& out, int unused,
                                int packed)
{
    return getData(GetNode(path), reader, out, unused, packed);
}

int CDataManager::getSize(NodePtr node, std::int32_t version, std::int32_t sequence, std::uint16_t datasize)
{
    try {
        if (!node)
            return 0;
        // A private copy of the reader's position: getData advances it, and measuring must not
        // move the caller's own.
        NodeInfo reader{version, sequence, 0, 0, datasize};
        std::string scratch;
        // One unpacked read, so in piece mode the size is that of the next piece, not of all that
        // remain.
        node->getData(reader, scratch, -1, false);
        return static_cast<int>(scratch.size());
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::getSize.");
        return 0;
    }
}

int CDataManager::getSizeByPath(const NodePath& path, std::int32_t version, std::int32_t sequence,
                                std::uint16_t datasize)
{
    return getSize(GetNode(path), version, sequence, datasize);
}

int CDataManager::getSequence(const NodePtr& node, NodeInfo& info)
{
    if (!node)
        return 0;
    info = node->GetNodeInfo();
    return 1;
}

void CDataManager::delData(const NodePath& path)
{
    try {
        NodePtr node = GetNode(path);
        // GetNode can come back empty because its lookup of the remembered node threw; this second
        // try walks the tree directly.
        if (!node)
            node = LoopCreateNode(&path);
        if (!node)
            return;
        NodeInfo info = node->GetNodeInfo();
        // Deletion is a version step without data: version 7 becomes 8, and the change of version
        // makes the node clear what it held. The addition is done unsigned because 2147483647 + 1
        // would overflow a signed int; it wraps to -2147483648 instead.
        node->setSyncData(static_cast<std::int32_t>(static_cast<std::uint32_t>(info.version) + 1),
                          info.sequence, info.flags, info.maxRecords, info.datasize, {}, false);
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::delData.");
    }
}

void CDataManager::ClearSyncWatch(const NodePath& path)
{
    NodePtr node = GetNode(path);
    if (node)
        node->ClearSyncWatch();
}

void CDataManager::LetGo(const NodePath& path)
{
    try {
        // Only a node that is there has anything to let go of.
        NodePtr node = Root();
        // Uses GetChild rather than GetNode, which would create the path. If 515 is missing in {4,
        // 515, 7}, the node becomes null there and the loop ends with nothing done.
        for (std::size_t i = 0; node && i < path.size(); ++i)
            node = CBaseNode::GetChild(node, path[i]);
        if (node)
            node->LetGo();
    } catch (const std::exception&) {
        LOG_LINE("error CDataManager::LetGo.");
    }
}
