/*
 * Compares a list from the server with the one held before, fetches what changed and passes the
 * result to the host as files or as one document. In the regional branch differing stamps fill
 * m_mapFetch, and each answer to the file asked for writes it and triggers the next request. In
 * the other branch the stock lists are requested together, and m_setNewBlocks holds the document
 * back until the new blocks are answered. A periodic timer ends either wait when answers stay out.
 * The stored list has to be read before the new one is requested, because it is the base of the
 * comparison.
 */
#include "services/content/CBKService.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "services/content/ContentFiles.h"
#include "services/content/ContentFrames.h"
#include "session/ProductIds.h"
#include "session/ServicePaths.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"

#include <charconv>
#include <exception>

namespace {

// The file id that a file node's path carries as its decimal label; false
// for a label that is no decimal number.
bool FileIdOfPath(const NodePath& path, std::int32_t& id)
{
    // The whole label must be digits: "12" gives 12, while "12a" fails because parsing stops
    // before the end. In that second case id has already been set to 12, so a caller must test the
    // result before using it.
    const auto label = GetLabelFromSyncPath(path);
    if (label.empty())
        return false;
    const auto* end = label.data() + label.size();
    auto [at, ec] = std::from_chars(label.data(), end, id);
    return ec == std::errc() && at == end;
}

// ".REG" in any letter case, from the name's last dot.
bool IsRegFile(std::string_view name)
{
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return false;
    // The extension keeps its dot, hence the length of 4: "a.reg" passes, "a.reg.txt" is judged by
    // ".txt" and fails.
    const auto ext = name.substr(dot);
    if (ext.size() != 4)
        return false;
    const char upper[] = ".REG";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = ext[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

} // namespace

CBKService::CBKService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps)), m_checkTimer([this] { CheckTimeOut(); })
{}

CBKService::~CBKService() = default;

// Without settings the answer is false, so the service then takes the block list branch.
bool CBKService::IsRegional() const
{
    return Context().settings && Context().settings->GetProductID() == kProductRegional;
}

NodePath CBKService::ListPath(std::uint16_t family) const
{
    return NodePath{static_cast<std::uint16_t>(m_nServiceID), family};
}

// Request stamps and the time-out check both take their time from here, which keeps them on one
// time base when a clock is passed in.
std::int64_t CBKService::Now() const
{
    return m_deps.clock ? m_deps.clock->TickMs() : Clock().TickMs();
}

std::string CBKService::HostDir() const
{
    return m_deps.hostDir.empty() ? CStartupFacts::Get().parentDir : m_deps.hostDir;
}

NodePath CBKService::FilePath(std::int32_t fileId) const
{
    // The id travels as the decimal label of the path; FileIdOfPath reads it back when the answer
    // arrives.
    return MakeSyncPath(std::to_string(fileId), m_nServiceID, kFileSyncType, 0);
}

CBKService::SectorKey CBKService::KeyOf(const NodePath& path)
{
    // Two bytes for the count and two for each component: a path of three components gives a key
    // of 8 bytes. BuildBlockDocument cuts off the first two bytes, so the width of the count must
    // not change on its own.
    ByteWriter key;
    key.U16(static_cast<std::uint16_t>(path.size()));
    for (auto id : path.ids())
        key.U16(id);
    return key.Take();
}

// ---------------------------------------------------------------------------
// Lifecycle and notices

void CBKService::OnStart()
{
    // Waits left from an earlier run are dropped before the timer starts, so that it cannot pass
    // requests of that run.
    m_setNewBlocks.clear();
    m_bDocumentDue = false;
    m_bFileAsked = false;
    m_checkTimer.Start(kCheckPeriodMs);
    if (IsRegional()) {
        LoadStoredFileList();
        RequestFileList();
    } else {
        ReadStoredBlockList();
        RequestBlockList();
    }
}

void CBKService::OnStop()
{
    m_checkTimer.Stop();
    m_setNewBlocks.clear();
    m_bDocumentDue = false;
    m_bFileAsked = false;
}

void CBKService::OnReceiveNodeData(const NodePath& path, const NodeInfo& /*before*/,
                                   const NodeInfo& /*after*/)
{
    // Exceptions from reading, unpacking or sending end here as a log line and do not reach the
    // caller of the notice.
    try {
        if (IsRegional()) {
            if (path == ListPath(kFileListFamily))
                OnFileListData();
            else if (!path.empty() && path[path.size() - 1] == kFileSyncType)
                OnFileData(path);
            return;
        }
        // Any other path is handed on as a possible block answer; OnBlockAnswered ignores the ones
        // it is not waiting for.
        if (path == ListPath(kListFamily))
            OnBlockListData();
        else
            OnBlockAnswered(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: node %s: %s", m_nServiceID, path.ToString().c_str(), e.what());
    }
}

void CBKService::OnReceiveInvalidNode(const NodePath& path)
{
    try {
        if (IsRegional()) {
            if (path == ListPath(kFileListFamily)) {
                m_bBasicLoaded = 1;
                // The file list reported invalid also drops the first queued file.
                if (!m_mapFetch.empty()) {
                    LOG_LINE("file list invalid: file %d leaves the queue", m_mapFetch.begin()->first);
                    m_mapFetch.erase(m_mapFetch.begin());
                }
                // With the flag down the time-out check leaves the remaining queue alone.
                // UpdateFileList starts it again when the next file list arrives.
                m_bFileAsked = false;
                return;
            }
            std::int32_t id = 0;
            if (!path.empty() && path[path.size() - 1] == kFileSyncType && FileIdOfPath(path, id)) {
                // Dropped; the files still queued wait for the next file list.
                LOG_LINE("file %d reported invalid: dropped", id);
                m_mapFetch.erase(id);
                if (m_bFileAsked && m_nFileAsked == id)
                    m_bFileAsked = false;
            }
            return;
        }
        if (path == ListPath(kListFamily)) {
            m_bBasicLoaded = 1;
            LOG_LINE("block list %s reported invalid", path.ToString().c_str());
            // The answer to the list's request: the list held from the last
            // arrival (kept across a restart) goes out once nothing else is awaited.
            if (m_setNewBlocks.empty())
                BuildBlockDocument();
            else
                m_bDocumentDue = true;
            return;
        }
        // An invalid block counts as answered; otherwise the document would be held back until the
        // time-out.
        OnBlockAnswered(path);
    } catch (const std::exception& e) {
        LOG_LINE("service %d: invalid node %s: %s", m_nServiceID, path.ToString().c_str(), e.what());
    }
}

void CBKService::CheckTimeOut()
{
    try {
        const auto now = Now();
        if (m_bFileAsked && !m_mapFetch.empty() && IsAnswerLate(m_nFileSince, now, kAnswerTimeoutMs)) {
            const auto id = m_nFileAsked;
            LOG_LINE("file %d: no answer after %lld ms; passed (fetched again with the next file list)", id,
                     static_cast<long long>(kAnswerTimeoutMs));
            // Without its entry the file's held stamp counts as 0, so the next file list queues it
            // again if its stamp there is not 0. DropQueuedFile then moves on to the next file.
            m_mapFiles.erase(id);
            DropQueuedFile(id);
        }
        // One time stamp serves all new blocks and is renewed by each answer, so the limit runs
        // from the last progress and not per block. If three blocks are asked for at 0 s and one
        // answers at 20 s, the other two are passed at about 50 s at the earliest.
        if (!m_setNewBlocks.empty() && IsAnswerLate(m_nBlocksSince, now, kAnswerTimeoutMs)) {
            for (const auto& path : m_setNewBlocks)
                LOG_LINE("block %s: no stock list after %lld ms; passed", path.ToString().c_str(),
                         static_cast<long long>(kAnswerTimeoutMs));
            m_setNewBlocks.clear();
            // The document goes out although stock lists are lacking; AddBlockStocks leaves a
            // block without data in it, just without stocks.
            if (m_bDocumentDue) {
                m_bDocumentDue = false;
                BuildBlockDocument();
            }
        }
    } catch (const std::exception& e) {
        LOG_LINE("service %d: time-out check: %s", m_nServiceID, e.what());
    }
}

// ---------------------------------------------------------------------------
// The regional branch

void CBKService::LoadStoredFileList()
{
    // These stamps are what UpdateFileList compares with, so after a restart unchanged files are
    // not fetched again.
    ParseFileList(ReadNode(Store(), ListPath(kFileListFamily)), m_mapFiles);
}

void CBKService::RequestFileList()
{
    const auto path = ListPath(kFileListFamily);
    RequestNodeData(path, 0, 0, 1);
    AddPushPath(m_vecPushPaths, path);
}

void CBKService::ParseFileList(std::string_view bytes, FileList& list)
{
    // A tail shorter than one entry is ignored: 80 bytes give two entries of 38 bytes and leave 4
    // unread.
    for (std::size_t at = 0; at + SectorFileEntry::kSize <= bytes.size(); at += SectorFileEntry::kSize) {
        ByteReader reader(bytes.substr(at, SectorFileEntry::kSize));
        SectorFileEntry entry;
        entry.name = reader.FixedString(SectorFileEntry::kNameWidth);
        entry.stamp = reader.I32();
        entry.fileId = reader.I32();
        list[entry.fileId] = std::move(entry);
    }
}

void CBKService::OnFileListData()
{
    m_bBasicLoaded = 1;
    const auto data = ReadNode(Store(), ListPath(kFileListFamily));
    // An empty node changes neither the held list nor the queue.
    if (data.empty())
        return;
    // Parsed into a list of its own, because the old stamps in m_mapFiles are still needed for the
    // comparison.
    FileList received;
    ParseFileList(data, received);
    UpdateFileList(received);
}

void CBKService::UpdateFileList(const FileList& received)
{
    // Any difference in the stamp queues the file, a lower stamp too, and an id not held counts as
    // stamp 0. With 7 held at stamp 5, a list of 7 at 6, 8 at 0 and 9 at 3 queues files 7 and 9,
    // but not 8.
    for (const auto& [id, entry] : received) {
        const auto stored = m_mapFiles.find(id);
        const std::int32_t storedStamp = stored != m_mapFiles.end() ? stored->second.stamp : 0;
        if (entry.stamp != storedStamp)
            m_mapFetch[id] = FilePath(id);
    }
    // The new stamps are taken over before the files have arrived. That is why a failed write and
    // a time-out erase the file's entry again: left in place, it would make the file look up to
    // date.
    m_mapFiles = received;
    if (m_mapFetch.empty())
        return;
    // The first queued file (again), without the completion messages.
    while (!m_mapFetch.empty() && m_mapFetch.begin()->second.empty())
        m_mapFetch.erase(m_mapFetch.begin());
    if (!m_mapFetch.empty()) {
        // The queue is a map, so the lowest file id goes first.
        const auto& [id, path] = *m_mapFetch.begin();
        const auto info = StoredNodeInfo(Store(), path);
        m_nFileAsked = id;
        m_bFileAsked = true;
        m_nFileSince = Now();
        RequestNodeData(path, info.version, info.sequence, 0);
    }
}

void CBKService::RequestNextFile()
{
    while (!m_mapFetch.empty() && m_mapFetch.begin()->second.empty())
        m_mapFetch.erase(m_mapFetch.begin());
    // Reached through DropQueuedFile when the last file awaited is done, refused or passed. A file
    // list that changes nothing does not come here and so sends neither message. The order, 1030
    // before 1032, is fixed by these two calls.
    if (m_mapFetch.empty()) {
        m_bFileAsked = false;
        SendToHost(Context(), EmptyFrame(kSubTypeFilesWritten), HostPost::Other());
        SendToHost(Context(), EmptyFrame(kSubTypeFilesDone), HostPost::Other());
        return;
    }
    const auto& [id, path] = *m_mapFetch.begin();
    const auto info = StoredNodeInfo(Store(), path);
    m_nFileAsked = id;
    m_bFileAsked = true;
    m_nFileSince = Now();
    RequestNodeData(path, info.version, info.sequence, 0);
}

void CBKService::DropQueuedFile(std::int32_t fileId)
{
    // Only the loss of the file being waited for moves the queue on. Requesting after any other
    // removal would put a second request beside the outstanding one and overwrite m_nFileAsked.
    // The flag is read first because RequestNextFile changes it.
    const bool wasAsked = m_bFileAsked && m_nFileAsked == fileId;
    m_mapFetch.erase(fileId);
    if (wasAsked)
        RequestNextFile();
}

void CBKService::OnFileData(const NodePath& path)
{
    std::int32_t id = 0;
    if (!FileIdOfPath(path, id)) {
        LOG_LINE("file node %s: no file id in its path; ignored", path.ToString().c_str());
        return;
    }
    // The queue is the filter for answers: a file passed by the time-out has left it, so its late
    // answer writes nothing.
    if (!m_mapFetch.contains(id)) {
        LOG_LINE("file %d: not queued (an answer already passed or repeated); ignored", id);
        return;
    }
    SectorFileEntry entry;
    if (auto found = m_mapFiles.find(id); found != m_mapFiles.end())
        entry = found->second;
    std::string utf8, why;
    // A refused name keeps its entry in m_mapFiles, unlike a failed write. The same stamp in the
    // next file list therefore does not fetch the file again; a changed stamp does.
    if (!CheckHostFileName(entry.name, &utf8, &why)) {
        LOG_LINE("file %d: name refused (%s); nothing written", id, why.c_str());
        DropQueuedFile(id);
        return;
    }
    const auto data = ReadNode(Store(), path);
    if (data.empty())
        return; // nothing written; the queue waits (or its time-out passes the file)
    if (!WriteHostFile(entry, data))
        m_mapFiles.erase(id); // its stamp forgotten: the next file list fetches it again
    DropQueuedFile(id);
}

bool CBKService::WriteHostFile(const SectorFileEntry& entry, std::string_view data)
{
    std::string utf8, why;
    // Checked here as well because this call supplies the UTF-8 form used in the path; entry.name
    // itself is GBK.
    if (!CheckHostFileName(entry.name, &utf8, &why))
        return false;
    const auto target =
        std::filesystem::path(HostDir()) / (IsRegFile(entry.name) ? "DATA" : "StkBlock") / utf8;
    std::string error;
    if (!WriteFileReplacing(target, data, &error)) {
        LOG_ERROR("open %s failed. error message: %s.", target.c_str(), error.c_str());
        return false;
    }
    LOG_LINE("file %d written: %s (%zu bytes)", entry.fileId, target.c_str(), data.size());
    return true;
}

// ---------------------------------------------------------------------------
// The block list branch

void CBKService::ParseSectorRecords(std::string_view unpacked, SectorList& list)
{
    std::size_t at = 0;
    while (at < unpacked.size()) {
        const auto rest = unpacked.substr(at);
        // The fixed part is three 4-byte numbers, the 50-byte name and the 2-byte component count:
        // 12 + 50 + 2 = 64.
        if (rest.size() < SectorRecord::kFixedSize) {
            LOG_LINE("block list: %zu bytes after the last record ignored", rest.size());
            return;
        }
        ByteReader reader(rest);
        SectorRecord record;
        record.kind = reader.I32();
        record.inactive = reader.I32();
        record.version = reader.I32();
        record.name = reader.FixedString(SectorRecord::kNameWidth);
        const std::size_t count = reader.U16();
        // A record with three components takes 64 + 2 * 3 = 70 bytes.
        const std::size_t size = SectorRecord::kFixedSize + 2 * count;
        if (size > rest.size()) {
            LOG_LINE("block list: a record of %zu components runs past the end; the list ends there", count);
            return;
        }
        // The position moves on before the count is judged, so a dropped record is skipped by its
        // own size and the loop goes on with the next one. Moving it below the check would make
        // `continue` read the same record forever.
        at += size;
        if (count < 1 || count > SectorRecord::kMaxComponents) {
            LOG_LINE("block list: a record of %zu components dropped", count);
            continue;
        }
        for (std::size_t i = 0; i < count; ++i)
            record.path.push_back(reader.U16());
        // The key is built first, since the next line moves the record away.
        auto key = KeyOf(record.path);
        list.emplace(std::move(key), std::move(record)); // a path already present keeps its record
    }
}

void CBKService::ReadStoredBlockList()
{
    const auto data = ReadNode(Store(), ListPath(kListFamily));
    if (data.empty())
        return;
    // Blocks found here count as known later. If nothing is stored, each requested block is new
    // and the document waits for all of them.
    ParseSectorRecords(CCompressManage::UnCompressData(data, false), m_mapStored);
}

void CBKService::RequestBlockList()
{
    const auto path = ListPath(kListFamily);
    RequestNodeData(path, 0, 0, 1);
    AddPushPath(m_vecPushPaths, path);
}

void CBKService::OnBlockListData()
{
    m_bBasicLoaded = 1;
    const auto data = ReadNode(Store(), ListPath(kListFamily));
    if (data.empty())
        return;
    const auto unpacked = CCompressManage::UnCompressData(data, false);
    // Checked before the held list is cleared, so data that does not unpack cannot empty it.
    if (unpacked.empty()) {
        LOG_LINE("block list of %zu bytes does not unpack; the list stays as it was", data.size());
        return;
    }
    // Each arrival replaces the list: renamed and removed blocks go.
    m_mapReceived.clear();
    ParseSectorRecords(unpacked, m_mapReceived);
    // This fills m_setNewBlocks, so it must run before the test below. If no new block is awaited
    // the document goes out at once; otherwise the last answer or the time-out sends it.
    RequestBlockNodes();
    m_bDocumentDue = true;
    if (m_setNewBlocks.empty()) {
        m_bDocumentDue = false;
        BuildBlockDocument();
    }
}

void CBKService::RequestBlockNodes()
{
    for (const auto& [key, record] : m_mapReceived) {
        if (record.inactive != 0 || record.kind != 1)
            continue;
        const auto stored = m_mapStored.find(key);
        // Known blocks are requested but not waited for, so the document may go out with the
        // stocks the store already holds. An equal version is requested as well: with 5 stored, a
        // received 4 is skipped while 5 and 6 are asked for. m_mapStored is not updated on
        // arrival, so a block first seen in this run is treated as new by later lists too.
        if (stored != m_mapStored.end()) {
            if (record.version < stored->second.version)
                continue;
            const auto info = StoredNodeInfo(Store(), record.path);
            RequestNodeData(record.path, info.version, info.sequence, 1);
            AddPushPath(m_vecPushPaths, record.path);
            continue;
        }
        RequestNodeData(record.path, 0, 0, 1);
        AddPushPath(m_vecPushPaths, record.path);
        m_setNewBlocks.insert(record.path);
        m_nBlocksSince = Now();
    }
}

void CBKService::OnBlockAnswered(const NodePath& path)
{
    // Only new blocks' answers count: known blocks and later pushes change nothing.
    if (m_setNewBlocks.erase(path) == 0)
        return;
    // Each awaited answer gives the remaining blocks the full waiting time again.
    m_nBlocksSince = Now();
    if (m_bDocumentDue && m_setNewBlocks.empty()) {
        m_bDocumentDue = false;
        BuildBlockDocument();
    }
}

void CBKService::ResendStates(int target)
{
    CBaseService::ResendStates(target);
    if (m_bBlockListSent && !m_bDocumentDue && !IsRegional())
        BuildBlockDocument(target);
}

void CBKService::BuildBlockDocument(int target)
{
    // With no list held nothing is sent, not even an empty document.
    if (m_mapReceived.empty())
        return;
    // Ordered by the components' bytes, the count left out (a prefix first).
    std::map<std::string, const SectorRecord*> ordered;
    // Dropping the count puts a block right behind its parent: {7}, {7,1}, {8}. With the count in
    // front, all one-component paths would come before all longer ones. The pointers refer to
    // m_mapReceived, which must not change while the document is built.
    for (const auto& [key, record] : m_mapReceived)
        ordered.emplace(key.substr(2), &record);

    CBlockListDoc document;
    auto lastTop = CBlockListDoc::kRoot;
    std::size_t previousCount = 0;
    bool first = true;
    std::vector<std::uint32_t> leftOut; // past the document's room, with their stocks
    for (const auto& [key, record] : ordered) {
        const auto id = record->path[record->path.size() - 1];
        const auto count = record->path.size();
        // A block is a top block when it is the first or its path is shorter than the one before;
        // all others hang under the last top block, so the document has two levels. Path lengths
        // 1, 2, 3, 1, 2 give top, child, child, top, child. An equal length does not start a new
        // top block.
        const bool top = first || count < previousCount;
        const auto element = document.AddBlock(top ? CBlockListDoc::kRoot : lastTop, top, id, record->name);
        if (top && element)
            lastTop = *element;
        // The first block gets no stocks, whatever its kind. A block that does not fit is noted
        // and the loop goes on, so later, smaller blocks can still be taken.
        if (!element || (!first && record->kind == 1 && !AddBlockStocks(*record, document, *element)))
            leftOut.push_back(id);
        first = false;
        previousCount = count;
    }
    if (!leftOut.empty())
        LOG_LINE(
            "block list of service %d: %zu of %zu blocks left out from block %u on: their stocks would pass "
            "the %zu bytes one frame takes",
            m_nServiceID, leftOut.size(), ordered.size(), leftOut.front(), CBlockListDoc::MaxBytes());
    SendToHost(Context(), XmlFrame(kSubTypeBlockList, document.Text()), HostPost::State(), target);
    m_bBlockListSent = true;
}

bool CBKService::AddBlockStocks(const SectorRecord& record, CBlockListDoc& document,
                                CBlockListDoc::Element element)
{
    const auto data = ReadNode(Store(), record.path);
    // A block whose stock list is not in the store stays in the document without stocks; false is
    // kept for lack of room.
    if (data.empty())
        return true;
    return document.AddStocksOrRemove(
        element, CCompressManage::UnCompressData(data, false),
        {SectorStockEntry::kSize, SectorStockEntry::kNameOffset, SectorStockEntry::kNameWidth});
}
