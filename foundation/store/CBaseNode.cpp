#include "foundation/store/CBaseNode.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/NodeSpill.h"

#include <algorithm>

namespace {

// error 加入的数据长度不对.
constexpr const char kTextBadLength[] =
    "error \xbc\xd3\xc8\xeb\xb5\xc4\xca\xfd\xbe\xdd\xb3\xa4\xb6\xc8\xb2\xbb\xb6\xd4.";
// error 加入数据条数不对.
constexpr const char kTextBadCount[] =
    "error \xbc\xd3\xc8\xeb\xca\xfd\xbe\xdd\xcc\xf5\xca\xfd\xb2\xbb\xb6\xd4.";

std::int32_t KeyAt(std::string_view records, std::size_t offset)
{
    auto* p = reinterpret_cast<const unsigned char*>(records.data() + offset);
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
        static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// Records from `first` on that share its key (a reader positioned by key
// must get them together, or it would skip the rest of the run).
std::size_t RunLength(std::string_view records, int first, std::size_t size)
{
    const std::size_t count = records.size() / size;
    const std::int32_t key = KeyAt(records, static_cast<std::size_t>(first) * size);
    std::size_t end = static_cast<std::size_t>(first) + 1;
    while (end < count && KeyAt(records, end * size) == key)
        ++end;
    return end - static_cast<std::size_t>(first);
}

} // namespace

CBaseNode::CBaseNode(PassKey, std::uint16_t id, const Ptr& parent,
                     std::shared_ptr<const NodeStoreContext> context)
    : m_id(id), m_parent(parent), m_context(std::move(context))
{}

CBaseNode::~CBaseNode()
{
    if (m_charged != 0 && m_context && m_context->memory)
        m_context->memory->Recharge(m_charged, 0);
}

CBaseNode::Mode CBaseNode::ModeOf(std::uint32_t flags)
{
    if (flags & NodeFlagStructured)
        return Mode::Record;
    if (flags & (NodeFlagGrowing | NodeFlagGrowingAnyVersion))
        return Mode::Growing;
    return Mode::Piece;
}

CBaseNode::Ptr CBaseNode::Make(std::uint16_t id, const Ptr& parent,
                               std::shared_ptr<const NodeStoreContext> context)
{
    auto node = std::make_shared<CBaseNode>(PassKey{}, id, parent, std::move(context));
    std::lock_guard lock(node->m_nodeLock);
    node->makePath(parent);
    node->Init();
    return node;
}

CBaseNode::Ptr CBaseNode::CreateChild(std::uint16_t id, const Ptr& parent)
{
    if (!parent)
        return Make(0, nullptr, std::make_shared<NodeStoreContext>());
    std::lock_guard lock(parent->m_childrenLock);
    auto& slot = parent->m_children[id];
    if (!slot)
        slot = Make(id, parent, parent->m_context);
    return slot;
}

CBaseNode::Ptr CBaseNode::CreateRoot(std::shared_ptr<const NodeStoreContext> context)
{
    if (!context)
        context = std::make_shared<NodeStoreContext>();
    return Make(0, nullptr, std::move(context));
}

CBaseNode::Ptr CBaseNode::GetChild(const Ptr& node, std::uint16_t id)
{
    if (!node)
        return nullptr;
    std::lock_guard lock(node->m_childrenLock);
    auto it = node->m_children.find(id);
    return it == node->m_children.end() ? nullptr : it->second;
}

void CBaseNode::makePath(const Ptr& parent)
{
    if (parent)
        m_path = parent->m_path.Child(m_id);
}

void CBaseNode::Init()
{
    if (m_initDone)
        return;
    m_initDone = true;
    makeFileNames();
    loadData(true);
    // What the file holds stays there when memory has no room for it.
    KeepWithinBound(false);
}

void CBaseNode::makeFileNames()
{
    m_folder.clear();
    for (auto id : m_path.ids())
        m_folder += '\\' + std::to_string(id);
    m_infoFile = m_folder + "\\node.info";
    m_dataFile = m_folder + "\\node.data";
    m_seqFile = m_folder + "\\node.seq";
}

std::string CBaseNode::PieceFile(std::uint32_t sequence) const
{
    // The piece's number as the sender gave it (a signed 32-bit value).
    return m_dataFile + std::to_string(static_cast<std::int32_t>(sequence));
}

void CBaseNode::decodeFlags()
{
    m_kind = m_NodeInfo.flags & 0xFFFF;
    m_decided = KeptFlags(m_NodeInfo.flags);
}

std::uint32_t CBaseNode::KeptFlags(std::uint32_t flags) const
{
    if (!m_inFile)
        return flags;
    return (flags & ~(NodeFlagInMemory | NodeFlagInfoOnly)) | NodeFlagPersistent;
}

// ---- the store's memory bound ---------------------------------------------

std::size_t CBaseNode::MemoryHeld() const
{
    // An empty string's own room is part of the node, not memory it took.
    const auto taken = [](const std::string& s) {
        return s.capacity() > std::string().capacity() ? s.capacity() : 0;
    };
    return taken(m_records) + taken(m_raw) + (m_pieces ? m_pieces->HeldBytes() : 0);
}

bool CBaseNode::Recharge()
{
    CNodeMemory* memory = m_context ? m_context->memory.get() : nullptr;
    if (!memory)
        return false;
    const std::size_t held = MemoryHeld();
    const bool past = memory->Recharge(m_charged, held);
    m_charged = held;
    return past;
}

void CBaseNode::KeepWithinBound(bool write)
{
    if (!Recharge() || m_charged == 0)
        return;
    CNodeMemory& memory = *m_context->memory;
    const bool file = OpenStorage() != nullptr;
    if (memory.FirstPast())
        LOG_LINE(
            "the node store holds %zu bytes in memory, past its bound of %zu: node %s and each node that "
            "would pass it %s",
            memory.Held(), memory.Bound(), m_path.ToString().c_str(),
            file ? "are kept in the store's file" : "are emptied (the store has no file)");
    if (!file || !MoveToFile(write))
        Empty();
    Recharge();
}

void CBaseNode::Empty()
{
    clearData();
    ReleaseMemory();
}

// ---- the file's bound on nodes that left memory ------------------------------

bool CBaseNode::Spilled() const
{
    return m_inFile && !(m_NodeInfo.flags & NodeFlagPersistent);
}

void CBaseNode::ChargeSpill(std::size_t bytes)
{
    if (CNodeMemory* spill = m_context ? m_context->spill.get() : nullptr)
        spill->Recharge(m_spilled, bytes);
    m_spilled = bytes;
}

void CBaseNode::TellFileFull(CNodeMemory& spill)
{
    if (spill.FirstPast())
        LOG_LINE("the node store's file holds %zu bytes of nodes that left memory, at its bound of %zu for "
                 "them: node %s and each node that would pass it are emptied, to be asked for again",
                 spill.Held(), spill.Bound(), m_path.ToString().c_str());
}

void CBaseNode::KeepFileWithinBound()
{
    CNodeMemory* spill = m_context ? m_context->spill.get() : nullptr;
    if (!spill)
        return;
    if (!Spilled()) {
        if (m_spilled != 0)
            ChargeSpill(0); // its files are the server's to keep now, or gone
        return;
    }
    if (spill->Held() <= spill->Bound())
        return;
    TellFileFull(*spill);
    Empty();
}

std::size_t CBaseNode::StoredSize(const std::string& path)
{
    std::int64_t size = 0;
    CStorage* storage = OpenStorage();
    if (!storage || CSOLFS_FileAndDirUtils::GetSOLFSFileSize(path, size, storage) != 1 || size < 0)
        return 0;
    return static_cast<std::size_t>(size);
}

std::size_t CBaseNode::FolderBytes()
{
    std::size_t bytes = StoredSize(m_infoFile) + StoredSize(m_dataFile) + StoredSize(m_seqFile);
    for (const std::uint32_t sequence : Listed().Arrivals())
        bytes += StoredSize(PieceFile(sequence));
    return bytes;
}

void CBaseNode::ReleaseMemory()
{
    std::string().swap(m_records);
    m_recordsFront = 0;
    std::string().swap(m_raw);
    if (m_pieces)
        m_pieces->LetGoHeld();
}

bool CBaseNode::MoveToFile(bool write)
{
    CStorage* storage = OpenStorage();
    if (!storage)
        return false;
    // A node its server flags to be kept in the file is the file's already;
    // one flagged in memory only takes the file's room for such nodes, and
    // its folder goes into the run's list once, for the next start to drop.
    CNodeMemory* spill = m_context->spill.get();
    const bool spills = spill && !(m_NodeInfo.flags & NodeFlagPersistent);
    const std::size_t entry = spills && !m_enlisted ? node_spill::EntryBytes(m_folder) : 0;
    if (spills && !spill->HasRoom(m_charged + entry)) {
        TellFileFull(*spill);
        return false;
    }
    CStorage::CBatch batch(storage);
    if (entry != 0) {
        if (!node_spill::Enlist(*storage, m_folder))
            return false;
        m_enlisted = true;
        spill->Recharge(0, entry); // the entry stays to the end of the run
    }
    // A persistent node's file holds its data already.
    const bool fileHolds = Has(NodeFlagPersistent) && !Has(NodeFlagInfoOnly);
    const Mode mode = ModeOf(m_NodeInfo.flags);
    const std::size_t size = m_NodeInfo.datasize;
    std::optional<std::int32_t> newest;
    if (mode == Mode::Record && size >= 4 && Records().size() >= size && Records().size() % size == 0)
        newest = KeyAt(Records(), Records().size() - size);
    m_inFile = true;
    decodeFlags();
    bool stored = true;
    if (write && !fileHolds) {
        stored = EnsureFolder() && WriteInfo();
        if (mode == Mode::Piece) {
            for (const std::uint32_t sequence : Listed().Arrivals())
                if (const auto piece = Listed().Held(sequence); stored && piece)
                    stored = WriteFile(PieceFile(sequence), *piece, true);
            if (stored)
                WriteSeqList(0, true);
        } else if (stored) {
            stored = WriteFile(m_dataFile, mode == Mode::Record ? Records() : std::string_view(m_raw), true);
        }
    }
    if (mode == Mode::Record) {
        m_storedKeyKnown = true;
        m_storedKey = newest;
    }
    ReleaseMemory();
    // What it wrote may pass the room its memory promised (its NodeInfo).
    KeepFileWithinBound();
    // Data the file could not take is not claimed: the node holds what the file holds.
    if (CommitOrReload(batch, storage, "CBaseNode::MoveToFile") && !stored)
        Reload();
    return true;
}

void CBaseNode::LetGo()
{
    std::lock_guard lock(m_nodeLock);
    if (m_inFile || !Has(NodeFlagInMemory))
        return;
    if (!OpenStorage() || !MoveToFile(true))
        Empty();
    Recharge();
}

void CBaseNode::loadData(bool first)
{
    if (!OpenStorage())
        return;
    std::string bytes;
    if (ReadFile(m_infoFile, bytes) != 1)
        return;
    auto info = NodeInfo::Parse(bytes);
    if (!info) {
        LOG_LINE("node %s: node.info of %zu bytes ignored", m_path.ToString().c_str(), bytes.size());
        return;
    }
    // Only a node that left memory for the file has a node.info there
    // without being flagged persistent: the file keeps its data for the run
    // that put it there. One the node finds as it is made is another run's.
    if (first && !(info->flags & NodeFlagPersistent)) {
        CSOLFS_FileAndDirUtils::SOLFS_DeleteDirectoryAllFileWithName("*.*", OpenStorage(), m_folder);
        return;
    }
    m_NodeInfo = *info;
    m_inFile = !(m_NodeInfo.flags & NodeFlagPersistent);
    decodeFlags();
    Mode mode = ModeOf(m_NodeInfo.flags);
    if (mode == Mode::Piece) {
        if (ReadFile(m_seqFile, bytes) != 1)
            return;
        ByteReader in(bytes);
        while (in.Remaining() >= 4)
            Pieces().Push(in.U32());
        m_seqFileWhole = Listed().Size() * 4 == bytes.size();
    }
    if (!Has(NodeFlagPersistent) || !Has(NodeFlagInMemory))
        return;
    if (mode == Mode::Piece) {
        for (const std::uint32_t sequence : Listed().Arrivals())
            if (ReadFile(PieceFile(sequence), bytes) == 1)
                Pieces().Hold(sequence, bytes);
        return;
    }
    m_recordsFront = 0;
    std::string& buffer = mode == Mode::Record ? m_records : m_raw;
    if (ReadFile(m_dataFile, buffer) != 1) {
        buffer.clear();
        m_NodeInfo.sequence = 0;
    }
}

// ---- storage steps -------------------------------------------------------

CStorage* CBaseNode::OpenStorage() const
{
    CStorage* storage = m_context ? m_context->storage.get() : nullptr;
    return storage && storage->IsOpen() ? storage : nullptr;
}

void CBaseNode::Notify(std::int32_t code)
{
    // A store closed by Release under a node still held elsewhere is not a
    // failure of the storage file: nothing to report.
    if (!OpenStorage()) {
        LOG_LINE("node %s: storage closed, step %d skipped", m_path.ToString().c_str(), code);
        return;
    }
    auto notice = StorageErrorNotice::Build(code, m_path);
    if (!notice || !m_context->sink)
        return;
    m_context->sink(*notice);
}

bool CBaseNode::EnsureFolder()
{
    CStorage* storage = OpenStorage();
    if (!storage)
        return false;
    if (m_folderReady)
        return true;
    if (CSOLFS_FileAndDirUtils::SOLFS_CheckAndCreateDir(m_folder, false, storage)) {
        m_folderReady = true;
        return true;
    }
    Notify(STORAGE_NOTICE_CREATE_FOLDER);
    return false;
}

bool CBaseNode::WriteFile(const std::string& path, std::string_view data, bool rewrite, std::size_t cap)
{
    CStorage* storage = OpenStorage();
    if (!storage)
        return false;
    // What a node that left memory writes counts against the file's bound.
    const bool spilled = Spilled();
    const std::size_t before = spilled ? StoredSize(path) : 0;
    SolfsFileOptions options{path, rewrite, cap};
    if (CSOLFS_FileAndDirUtils::WriteSOLFSFile(options, data, storage)) {
        if (spilled)
            ChargeSpill(m_spilled - std::min(before, m_spilled) + StoredSize(path));
        return true;
    }
    m_folderReady = false; // look again next time (the folder may be what failed)
    Notify(STORAGE_NOTICE_WRITE);
    return false;
}

bool CBaseNode::WriteInfo()
{
    return WriteFile(m_infoFile, m_NodeInfo.Serialize(), true);
}

void CBaseNode::DeleteFile(const std::string& path)
{
    CStorage* storage = OpenStorage();
    if (!storage)
        return;
    const std::size_t before = Spilled() ? StoredSize(path) : 0;
    // A file that is not there is already deleted: only a failing store is reported.
    const int rc = CSOLFS_FileAndDirUtils::DeleteSOLFFile(path, storage);
    if (rc == 0)
        Notify(STORAGE_NOTICE_DELETE);
    else if (rc == 1 && before != 0)
        ChargeSpill(m_spilled - std::min(before, m_spilled));
}

int CBaseNode::ReadFile(const std::string& path, std::string& data)
{
    CStorage* storage = OpenStorage();
    if (!storage) {
        data.clear();
        return 0;
    }
    int rc = CSOLFS_FileAndDirUtils::ReadSOLFSFile(SolfsFileOptions{path, false, 0}, data, storage);
    if (rc == 0)
        Notify(STORAGE_NOTICE_READ);
    return rc;
}

// ---- clearing ------------------------------------------------------------

void CBaseNode::clearData()
{
    std::lock_guard lock(m_nodeLock);
    if (Has(NodeFlagPersistent)) {
        if (CStorage* storage = OpenStorage()) {
            EnsureFolder();
            CSOLFS_FileAndDirUtils::SOLFS_DeleteDirectoryAllFileWithName("*.*", storage, m_folder);
        }
    }
    m_NodeInfo = NodeInfo{};
    m_raw.clear();
    m_records.clear();
    m_recordsFront = 0;
    ClearSeq();
    m_storedKeyKnown = true;
    m_storedKey.reset();
    // The next version is kept as its flags say, in memory when it has room.
    m_inFile = false;
    Recharge();
    ChargeSpill(0);
}

// ---- updates -------------------------------------------------------------

void CBaseNode::Accept(const NodeInfo& next, bool newVersion)
{
    if (newVersion)
        clearData();
    m_NodeInfo = next;
    decodeFlags();
}

int CBaseNode::addData(std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                       std::uint16_t maxRecords, std::uint16_t datasize, std::string_view data, bool packed)
{
    std::lock_guard lock(m_nodeLock);
    // The version change, the data and node.info reach the storage file together.
    CStorage* storage = (flags | m_decided) & NodeFlagPersistent ? OpenStorage() : nullptr;
    CStorage::CBatch batch(storage);
    const int result = addDataInBatch(version, sequence, flags, maxRecords, datasize, data, packed);
    KeepWithinBound(true);
    KeepFileWithinBound();
    if (!CommitOrReload(batch, storage, "CBaseNode::addData"))
        return 0;
    return result;
}

bool CBaseNode::CommitOrReload(CStorage::CBatch& batch, CStorage* storage, const char* operation)
{
    if (!storage)
        return true;
    const int rc = batch.Commit();
    if (rc == STORAGE_OK)
        return true;
    // Nothing of the update is in the storage file: report the failed write and
    // make the memory side what the file holds again.
    WriteStorageErrorLog("%s:commit of %s failed,err:%d, ErrorStrings:%s\r\n",
                         {operation, m_folder, rc, GetStorageErrorText(rc)});
    Notify(STORAGE_NOTICE_WRITE);
    Reload();
    return false;
}

void CBaseNode::Reload()
{
    m_NodeInfo = NodeInfo{};
    decodeFlags();
    m_raw.clear();
    m_records.clear();
    m_recordsFront = 0;
    ClearSeq();
    m_storedKeyKnown = false;
    m_storedKey.reset();
    m_folderReady = false;
    loadData();
    Recharge();
    // The file holds again what it held before the failed update.
    ChargeSpill(Spilled() ? FolderBytes() : 0);
}

int CBaseNode::addDataInBatch(std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                              std::uint16_t maxRecords, std::uint16_t datasize, std::string_view data,
                              bool packed)
{
    const NodeInfo next{version, sequence, flags, maxRecords, datasize};
    const bool newVersion = version != m_NodeInfo.version;
    if (data.empty()) {
        Accept(next, newVersion);
        return 1;
    }
    if (ModeOf(flags) != Mode::Record)
        return addNonStructedData(data, next, newVersion);

    if (!packed || !(flags & NodeFlagDeltaPacked))
        return addStructedData(data, next, newVersion);
    if (datasize == 0) {
        LOG_LINE("node %s: packed records without a record size refused", m_path.ToString().c_str());
        return 0;
    }
    std::string records = CCompressManage::UnCompressData(data, true);
    if (records.empty() || records.size() % datasize != 0) {
        LOG_LINE("STRUCT DATA, datalength:%d datasize:%d error %s, LINE:%d", static_cast<int>(records.size()),
                 datasize, "CBaseNode::addData", __LINE__);
        return 0;
    }
    // Undo the delta chain front to back: record i was sent XORed with record i - 1.
    for (std::size_t at = datasize; at < records.size(); at += datasize)
        XorBlock(datasize, records.data() + at - datasize, records.data() + at);
    return addStructedData(records, next, newVersion);
}

std::optional<std::int32_t> CBaseNode::NewestKey()
{
    const std::size_t size = m_NodeInfo.datasize;
    if (Has(NodeFlagInMemory)) {
        std::string_view kept = Records();
        if (size < 4 || kept.size() < size || kept.size() % size)
            return std::nullopt;
        return KeyAt(kept, kept.size() - size);
    }
    if (!Has(NodeFlagPersistent) || Has(NodeFlagInfoOnly))
        return std::nullopt;
    if (!m_storedKeyKnown) {
        std::string stored;
        int rc = ReadFile(m_dataFile, stored);
        if (rc == 0)
            return std::nullopt;
        m_storedKeyKnown = true;
        if (rc == 1 && size >= 4 && stored.size() >= size && stored.size() % size == 0)
            m_storedKey = KeyAt(stored, stored.size() - size);
    }
    return m_storedKey;
}

int CBaseNode::addStructedData(std::string_view records, const NodeInfo& next, bool newVersion)
{
    const std::size_t size = next.datasize;
    if (size == 0) {
        LOG_LINE("error m_NodeInfo.datasize = 0.");
        return 0;
    }
    if (records.size() % size != 0) {
        LOG_LINE("%s", kTextBadLength);
        return 0;
    }
    if (records.empty() || size < 4) {
        LOG_LINE("%s", kTextBadCount);
        return 0;
    }
    // Keys never go back: a first key older than the newest kept one is older
    // data and is refused whole. An equal key is new data (several ticks share
    // one second).
    if (!newVersion) {
        if (auto newest = NewestKey(); newest && KeyAt(records, 0) < *newest)
            return 0;
    }

    const NodeInfo before = newVersion ? NodeInfo{} : m_NodeInfo;
    Accept(next, newVersion);
    if (Has(NodeFlagInMemory)) {
        std::size_t keep = static_cast<std::size_t>(next.maxRecords) * size;
        // Room for the kept records and as many dropped ones, so that the
        // buffer is allocated once rather than on the first update after a fill.
        if (next.maxRecords != 0 && m_records.capacity() < 2 * keep + records.size())
            m_records.reserve(2 * keep + records.size());
        m_records.append(records);
        if (next.maxRecords != 0 && m_records.size() - m_recordsFront > keep)
            m_recordsFront = m_records.size() - keep;
        // Dropped records are cut off once they fill half the buffer: each byte moves at most once.
        if (m_recordsFront > m_records.size() / 2) {
            m_records.erase(0, m_recordsFront);
            m_recordsFront = 0;
        }
    }
    if (Has(NodeFlagPersistent)) { // a closed store keeps nothing either
        bool stored = EnsureFolder();
        if (stored && !Has(NodeFlagInfoOnly)) {
            if (next.maxRecords != 0 && Has(NodeFlagInMemory))
                stored = WriteFile(m_dataFile, Records(), true);
            else
                stored =
                    WriteFile(m_dataFile, records, false, static_cast<std::size_t>(next.maxRecords) * size);
            if (stored) {
                m_storedKeyKnown = true;
                m_storedKey = KeyAt(records, records.size() - size);
            }
        }
        if (stored)
            stored = WriteInfo();
        if (!stored && !Has(NodeFlagInMemory)) {
            // Nothing kept the records: the node must not claim them.
            m_NodeInfo = before;
            decodeFlags();
            return 0;
        }
    }
    OnData(m_NodeInfo, records);
    return 1;
}

int CBaseNode::addNonStructedData(std::string_view data, const NodeInfo& next, bool newVersion)
{
    return ModeOf(next.flags) == Mode::Growing ? addGrowing(data, next, newVersion)
                                               : addPiece(data, next, newVersion);
}

int CBaseNode::addGrowing(std::string_view data, const NodeInfo& next, bool newVersion)
{
    // A growing node's sequence is its total length: only the piece that ends
    // exactly there follows on; anything else is a gap or a repeat.
    const std::uint64_t end = static_cast<std::uint32_t>(next.sequence);
    // A new version is kept in memory again when it is flagged so.
    const std::uint32_t kept = newVersion ? next.flags : KeptFlags(next.flags);
    const bool inMemory = kept & NodeFlagInMemory;
    const bool persistent = (kept & NodeFlagPersistent) && !(kept & NodeFlagInfoOnly);
    if (inMemory) {
        std::uint64_t length = newVersion ? 0 : m_raw.size();
        if (end != length + data.size()) {
            LOG_LINE("Raw data length error\r\n");
            return 0;
        }
    } else if (persistent && OpenStorage()) {
        std::int64_t length = 0;
        if (!newVersion) {
            int rc = CSOLFS_FileAndDirUtils::GetSOLFSFileSize(m_dataFile, length, OpenStorage());
            if (rc == 0) {
                Notify(STORAGE_NOTICE_READ);
                return 0;
            }
        }
        if (end != static_cast<std::uint64_t>(length) + data.size()) {
            LOG_LINE("SOLFS:Write Raw data, length error\r\n");
            return 0;
        }
    }

    const NodeInfo before = newVersion ? NodeInfo{} : m_NodeInfo;
    Accept(next, newVersion);
    if (inMemory)
        m_raw.append(data);
    if (Has(NodeFlagPersistent)) { // a closed store keeps nothing either
        bool stored = EnsureFolder();
        if (stored && persistent)
            stored = WriteFile(m_dataFile, data, false);
        if (stored)
            stored = WriteInfo();
        if (!stored && !inMemory) {
            m_NodeInfo = before;
            decodeFlags();
            return 0;
        }
    }
    OnData(m_NodeInfo, data);
    return 1;
}

int CBaseNode::addPiece(std::string_view data, const NodeInfo& next, bool newVersion)
{
    const NodeInfo before = newVersion ? NodeInfo{} : m_NodeInfo;
    Accept(next, newVersion);
    const auto sequence = static_cast<std::uint32_t>(next.sequence);
    // The sequence list decides what the node keeps: its trim drops a piece
    // from memory, the files and the list together, so the memory never holds
    // more than the list names.
    addSeq(sequence);
    if (Has(NodeFlagInMemory))
        Pieces().Hold(sequence, data);
    if (Has(NodeFlagPersistent)) { // a closed store keeps nothing either
        bool stored = EnsureFolder();
        if (stored)
            stored = WriteInfo();
        if (stored && !Has(NodeFlagInfoOnly))
            stored = WriteFile(PieceFile(sequence), data, true);
        if (!stored && !Has(NodeFlagInMemory)) {
            m_NodeInfo = before;
            decodeFlags();
            return 0;
        }
    }
    OnData(m_NodeInfo, data);
    return 1;
}

void CBaseNode::DropPieceFile(std::uint32_t sequence)
{
    if (Has(NodeFlagPersistent) && !Has(NodeFlagInfoOnly))
        DeleteFile(PieceFile(sequence));
}

CPieceRing& CBaseNode::Pieces()
{
    if (!m_pieces)
        m_pieces = std::make_unique<CPieceRing>();
    return *m_pieces;
}

const CPieceRing& CBaseNode::Listed() const
{
    static const CPieceRing empty;
    return m_pieces ? *m_pieces : empty;
}

void CBaseNode::ClearSeq()
{
    if (m_pieces)
        m_pieces->Clear();
    m_seqFileWhole = false;
}

void CBaseNode::WriteSeqList(std::uint32_t appended, bool whole)
{
    if (!Has(NodeFlagPersistent) || !OpenStorage() || !EnsureFolder())
        return;
    // A list that only grew takes its new entry at the end of the file.
    if (!whole && m_seqFileWhole) {
        ByteWriter entry(4);
        entry.U32(appended);
        m_seqFileWhole = WriteFile(m_seqFile, entry.Data(), false);
        return;
    }
    ByteWriter list(Listed().Size() * 4);
    for (const std::uint32_t sequence : Listed().Arrivals())
        list.U32(sequence);
    m_seqFileWhole = WriteFile(m_seqFile, list.Data(), true);
}

int CBaseNode::addSeq(std::uint32_t sequence)
{
    // The list decides what the node keeps: a piece leaves memory (also when
    // the newest flags keep nothing there), its file and the list together.
    bool removed = false;
    if (!Pieces().Push(sequence)) { // sent again: the newest arrival now
        DropPieceFile(sequence);
        removed = true;
    }
    const std::size_t limit = m_NodeInfo.maxRecords;
    while (limit != 0 && Pieces().Size() > limit) {
        const auto oldest = Pieces().Oldest();
        if (!oldest)
            break;
        Pieces().Erase(*oldest);
        DropPieceFile(*oldest);
        removed = true;
    }
    WriteSeqList(sequence, removed);
    return 1;
}

void CBaseNode::DropPiecesThrough(std::uint32_t sequence)
{
    std::lock_guard lock(m_nodeLock);
    if (ModeOf(m_NodeInfo.flags) != Mode::Piece || Listed().Empty() || Listed().SequenceAt(0) > sequence)
        return;
    CStorage* storage = Has(NodeFlagPersistent) ? OpenStorage() : nullptr;
    CStorage::CBatch batch(storage);
    for (std::size_t i = 0; i < Listed().Size() && Listed().SequenceAt(i) <= sequence; ++i)
        DropPieceFile(Listed().SequenceAt(i));
    // The applied pieces are the smallest sequences: they leave from the front
    // of the list, and their memory stays for the pieces to come.
    Pieces().EraseThrough(sequence);
    WriteSeqList(0, true);
    CommitOrReload(batch, storage, "CBaseNode::DropPiecesThrough");
    Recharge();
}

void CBaseNode::setSyncData(std::int32_t version, std::int32_t sequence, std::uint32_t flags,
                            std::uint16_t maxRecords, std::uint16_t datasize, std::string_view data,
                            bool packed)
{
    std::lock_guard lock(m_nodeLock);
    addData(version, sequence, flags, maxRecords, datasize, data, packed);
    m_synced = true;
    if (Has(NodeFlagClearAfterSync)) {
        CStorage* storage = Has(NodeFlagPersistent) ? OpenStorage() : nullptr;
        CStorage::CBatch batch(storage);
        clearData();
        m_watched = nullptr;
        m_watchedValue = 0;
        m_synced = false;
        CommitOrReload(batch, storage, "CBaseNode::setSyncData");
    }
}

// ---- reads ---------------------------------------------------------------

int CBaseNode::getData(NodeInfo& reader, std::string& out, int, bool packed)
{
    std::lock_guard lock(m_nodeLock);
    int complete = readLocked(reader, out);
    if (packed && ModeOf(m_NodeInfo.flags) == Mode::Record && Has(NodeFlagDeltaPacked)) {
        const std::size_t size = reader.datasize;
        if (size == 0) {
            out.clear();
            return kComplete;
        }
        // The packed transfer form: each record XORed with its predecessor, back to front.
        std::size_t count = out.size() / size;
        for (std::size_t i = count; i-- > 1;)
            XorBlock(static_cast<int>(size), out.data() + (i - 1) * size, out.data() + i * size);
        out = CCompressManage::CompressData(out);
    }
    return complete ? kComplete : kMoreRemains;
}

int CBaseNode::readData(NodeInfo& reader, std::string& out)
{
    std::lock_guard lock(m_nodeLock);
    return readLocked(reader, out);
}

int CBaseNode::readLocked(NodeInfo& reader, std::string& out)
{
    const bool sameVersion = reader.version == m_NodeInfo.version || Has(NodeFlagGrowingAnyVersion);
    const std::uint32_t position = sameVersion ? static_cast<std::uint32_t>(reader.sequence) : 0;
    if (m_kind != NodeKindSingleItem && position >= static_cast<std::uint32_t>(m_NodeInfo.sequence)) {
        out.clear();
        reader = m_NodeInfo;
        return 1;
    }
    if (ModeOf(m_NodeInfo.flags) != Mode::Piece)
        return readRecordsOrRaw(reader, out, position);
    if (Has(NodeFlagInMemory))
        return readPiecesInMemory(reader, out, position);
    return readPiecesFromFiles(reader, out, position);
}

int CBaseNode::readRecordsOrRaw(NodeInfo& reader, std::string& out, std::uint32_t position)
{
    const bool record = ModeOf(m_NodeInfo.flags) == Mode::Record;
    if (!record && !Has(NodeFlagInMemory) && Has(NodeFlagPersistent))
        return readGrowingFromFile(reader, out, position);
    std::string stored;
    std::string_view source;
    if (Has(NodeFlagInMemory)) {
        source = record ? Records() : std::string_view(m_raw);
    } else if (Has(NodeFlagPersistent)) {
        if (ReadFile(m_dataFile, stored) != 1)
            return 1; // failed (reported) or missing: the reader keeps what it has
        source = stored;
    } else {
        out.clear();
        reader = m_NodeInfo;
        return 1;
    }
    if (source.empty()) {
        out.clear();
        reader = m_NodeInfo;
        return 1;
    }
    if (!record) {
        if (position < source.size())
            out.assign(source.substr(position)); // into the caller's buffer as it stands
        else
            out.clear();
        reader = m_NodeInfo;
        if (!Has(NodeFlagGrowing) && !out.empty())
            reader.sequence = static_cast<std::int32_t>(source.size());
        return 1;
    }
    const std::size_t size = m_NodeInfo.datasize;
    if (size == 0) {
        out.clear();
        return 1;
    }
    int count = static_cast<int>(source.size() / size);
    int first = FindRecordAfter(count, source, static_cast<std::int32_t>(position), static_cast<int>(size));
    if (first < 0)
        out.clear();
    else if (m_kind == NodeKindSingleItem)
        out.assign(
            source.substr(static_cast<std::size_t>(first) * size, RunLength(source, first, size) * size));
    else
        out.assign(source.substr(static_cast<std::size_t>(first) * size, (count - first) * size));
    reader = m_NodeInfo;
    return 1;
}

int CBaseNode::readGrowingFromFile(NodeInfo& reader, std::string& out, std::uint32_t position)
{
    // Only what follows the reader's position is read, however long the file.
    CStorage* storage = OpenStorage();
    if (!storage)
        return 1;
    std::string tail;
    std::int64_t size = 0;
    const int rc = CSOLFS_FileAndDirUtils::ReadSOLFSFileFrom(m_dataFile, position, tail, size, storage);
    if (rc == 0)
        Notify(STORAGE_NOTICE_READ);
    if (rc != 1)
        return 1; // failed (reported) or missing: the reader keeps what it has
    out = std::move(tail);
    reader = m_NodeInfo;
    if (!Has(NodeFlagGrowing) && !out.empty())
        reader.sequence = static_cast<std::int32_t>(size);
    return 1;
}

int CBaseNode::readPiecesInMemory(NodeInfo& reader, std::string& out, std::uint32_t position)
{
    if (!Listed().AnyHeld()) {
        out.clear();
        reader = m_NodeInfo;
        return 1;
    }
    if (m_kind == NodeKindSingleItem) {
        if (auto piece = Listed().Held(position)) {
            out.assign(*piece);
            reader = m_NodeInfo;
            reader.sequence = static_cast<std::int32_t>(position);
        }
        return 1;
    }
    const auto found = Listed().HeldAfter(position);
    if (!found) {
        out.clear();
        return 1;
    }
    out.assign(found->piece);
    reader = m_NodeInfo;
    reader.sequence = static_cast<std::int32_t>(found->sequence);
    return found->last ? 1 : 0;
}

int CBaseNode::readPiecesFromFiles(NodeInfo& reader, std::string& out, std::uint32_t position)
{
    // Pieces are delivered in sequence order, whatever order they arrived in.
    if (m_kind == NodeKindSingleItem) {
        out.clear();
        if (Listed().Contains(position) && ReadFile(PieceFile(position), out) == 1) {
            reader = m_NodeInfo;
            reader.sequence = static_cast<std::int32_t>(position);
        }
        return 1;
    }
    for (std::size_t i = Listed().IndexAfter(position); i < Listed().Size(); ++i) {
        const std::uint32_t sequence = Listed().SequenceAt(i);
        if (ReadFile(PieceFile(sequence), out) != 1)
            continue;
        reader = m_NodeInfo;
        reader.sequence = static_cast<std::int32_t>(sequence);
        return i + 1 == Listed().Size() ? 1 : 0;
    }
    out.clear();
    return 1;
}

// ---- manager support -----------------------------------------------------

NodeInfo CBaseNode::GetNodeInfo() const
{
    std::lock_guard lock(m_nodeLock);
    return m_NodeInfo;
}

void CBaseNode::SetSyncWatch(const std::atomic<std::int32_t>* counter)
{
    std::lock_guard lock(m_nodeLock);
    m_watched = counter;
    m_watchedValue = counter ? counter->load() : 0;
    m_synced = true;
}

void CBaseNode::ClearSyncWatch()
{
    std::lock_guard lock(m_nodeLock);
    m_watched = nullptr;
    m_watchedValue = 0;
    m_synced = false;
}

int FindRecordAfter(int count, std::string_view records, std::int32_t key, int recordSize)
{
    if (count <= 0 || recordSize < 4 || records.size() < static_cast<std::size_t>(count) * recordSize)
        return -1;
    // The first record whose key is greater: with keys that repeat, a search
    // that stops on an equal key could land anywhere inside its run.
    int lo = 0;
    int hi = count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (KeyAt(records, static_cast<std::size_t>(mid) * recordSize) > key)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo >= count ? -1 : lo;
}
