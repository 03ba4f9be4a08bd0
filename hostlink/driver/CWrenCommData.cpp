/*
 * Sorts each item into a host command or a storage-error notice and calls the matching method of
 * the sink. Link messages enter through TakeFromLink, which runs OnData within the call, while
 * storage notices are passed to SendData by PostStorageNotice. OnTick asks whether the host still
 * lives and calls the sink's quit when it does not. Exceptions derived from std::exception are
 * logged in OnTick and OnData and go no further.
 */
#include "hostlink/driver/CWrenCommData.h"

#include "foundation/core/ByteReader.h"
#include "foundation/log/Log.h"
#include "foundation/store/NodePath.h"
#include "hostlink/driver/CDefaultHostCommandSink.h"
#include "hostlink/wire/HostCommand.h"

#include <vector>

namespace {

enum ItemType : int
{
    kStorageError = CWrenCommData::kStorageNoticeItem,
};

// The storage-error messages (GBK).
const char* StorageErrorText(std::int32_t code)
{
    // Each text carries one %s, which OnStorageError fills with the node path.
    switch (code) {
    case 401:
        return "\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC, path: %s\r\n"; // 创建文件失败
    case 402:
        return "\xB6\xC1\xCA\xFD\xBE\xDD\xBD\xDA\xB5\xE3\xCA\xA7\xB0\xDC, path: %s\r\n"; // 读数据节点失败
    case 403:
        return "\xC9\xBE\xB3\xFD\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC, path: %s\r\n"; // 删除文件失败
    case 404:
        return "\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC, path: %s\r\n"; // 写入文件失败
    default:
        return nullptr;
    }
}

} // namespace

CWrenCommData& CWrenCommData::GetInstance()
{
    static CWrenCommData instance;
    return instance;
}

// Fetching the sink here completes it before this object, so the static instance is destroyed
// first and the default m_sink stays valid to the end.
CWrenCommData::CWrenCommData() : m_sink(&CDefaultHostCommandSink::GetInstance()) {}

CWrenCommData::~CWrenCommData()
{
    Uninitialize();
}

int CWrenCommData::PostStorageNotice(const std::string& notice)
{
    return SendData(kStorageNoticeItem, notice.data(), static_cast<int>(notice.size()));
}

void CWrenCommData::TakeFromLink(int fromSlot, const char* data, int len)
{
    // Messages that come before the window is initialized, or after it is taken down, are dropped.
    if (IsInitialized())
        OnData(fromSlot, len, data);
}

void CWrenCommData::OnTick()
{
    try {
        if (m_hostAlive && !m_hostAlive())
            m_sink->xStock_Quit(); // repeats every second until the driver ends
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CWrenCommData::OnData(int type, int len, const char* data)
{
    try {
        // A negative length is read as empty, since the cast would turn it into a huge size.
        std::string_view item(data, len > 0 ? static_cast<std::size_t>(len) : 0);
        // Slots and item types share one number range; the command test comes first.
        if (TakesCommandsFrom(type))
            OnHostCommand(item);
        else if (type == kStorageError)
            OnStorageError(item);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CWrenCommData::OnHostCommand(std::string_view message)
{
    auto parsed = ParseHostCommand(message);
    if (!parsed.command) {
        // Without a command or an error text the message is ignored in silence.
        if (!parsed.error.empty())
            LOG_ERROR("%s", parsed.error.c_str());
        return;
    }
    const HostCommand& c = *parsed.command;
    // A note does not stop the command: it is logged and the command still runs.
    if (!c.note.empty())
        LOG_ERROR("%s", c.note.c_str());
    IHostCommandSink& sink = *m_sink;
    switch (c.code) {
    case kCmdQuit:
        sink.xStock_Quit();
        return;
    case kCmdShowWindow:
        sink.xSetupReceiver(1);
        return;
    case kCmdHideWindow:
        sink.xSetupReceiver(0);
        return;
    case kCmdResetMarket:
        sink.xResetMarket(c.text);
        return;
    case kCmdPriorMarket:
        sink.SetPriorMkt(c.text);
        return;
    case kCmdHostInfo:
        sink.xSetWtInfo(c.hostInfo);
        return;
    case kCmdMarketList:
        sink.xSetMarketLst(c.record);
        return;
    case kCmdInfoDirs:
        sink.xSetInfoDirLst(c.record);
        return;
    case kCmdUserPass:
    case kCmdUserPass2:
        sink.xSetInfoUserPass(c.user, c.password);
        return;
    case kCmdDeleteData:
        sink.xStock_deleteDataDir();
        return;
    case kCmdShowInfoWindow:
        sink.xShowInfoWnd();
        return;
    case kCmdQueryStarted:
        sink.xQueryStarted();
        return;
    case kCmdQueryDownloading:
        sink.xQueryDownloading();
        return;
    case kCmdAppSubNameKey:
        // A key is handed on only when first is 0; other values are dropped without a line.
        if (c.first == 0)
            sink.xSetAppSubNameKey(c.text);
        return;
    case kCmdTradeData:
        sink.xGetTradeData(c.text, c.first);
        return;
    case kCmdReSend:
        sink.xReSend(c.first, c.record);
        return;
    case kCmdInfoMine:
        sink.xGetInfoMine(c.text, c.first, c.second);
        return;
    default:
        return; // 2 and 203: accepted, nothing to do
    }
}

void CWrenCommData::OnStorageError(std::string_view notice)
{
    // int32 1, int32 code, the node path: uint16 count then up to 9 components.
    ByteReader reader(notice);
    reader.Skip(4);
    std::int32_t code = reader.I32();
    std::uint16_t count = reader.U16();
    // The fields before the path's components take 10 bytes, so nine 2-byte components end at byte
    // 28.
    if (!reader.Ok() || count > 9) {
        LOG_ERROR("storage-error notice of %zu bytes dropped", notice.size());
        return;
    }
    std::vector<std::uint16_t> ids;
    for (std::uint16_t i = 0; i < count && reader.Ok(); ++i)
        ids.push_back(reader.U16());
    // A 12-byte notice with count 3 holds one component; the second read fails and the notice ends
    // here.
    if (!reader.Ok()) {
        LOG_ERROR("storage-error notice of %zu bytes dropped: path cut short", notice.size());
        return;
    }
    const char* text = StorageErrorText(code);
    // An unknown code ends here, with neither a report nor a call to the sink.
    if (!text)
        return;
    std::string path = NodePath(std::span<const std::uint16_t>(ids)).ToString();
    WriteErrorReport(TP_LOG_WHERE, __LINE__, text, path.c_str());
    m_sink->xGetNodeInfo();
}
