#include "settings/CSettingsManager.h"

#include "foundation/CTimer.h"
#include "foundation/Log.h"
#include "foundation/NodePath.h"
#include "settings/CKeychainSecretStore.h"
#include "settings/ISettingsPeers.h"
#include "settings/LngResource.h"

#include <QLocale>

#include <unzip.h>

#include <cstring>

// The settings' 500 ms timer: the clock of the server-list download.
class CSettingsManager::CMyTimer : public CTimer
{
public:
    explicit CMyTimer(CSettingsManager& owner) : m_owner(owner) {}

protected:
    void OnTimer() override
    {
        if (m_owner.m_catalogue)
            m_owner.m_catalogue->OnSettingsTimer();
    }

private:
    CSettingsManager& m_owner;
};

namespace {

constexpr int kTimerPeriodMs = 500;
constexpr std::int32_t kProductRegional = 61;
constexpr std::int32_t kProductNoCatalogue = 66;
constexpr std::int32_t kProductNoEdgeHide = 171;
// A language table is a few tens of kilobytes; anything far larger is no table.
constexpr std::uint64_t kMaxLngEntryBytes = 16u << 20;

// The language zip read from memory through minizip's file interface.
struct MemoryFile
{
    std::string_view bytes;
    std::uint64_t position = 0;
};

voidpf ZCALLBACK MemoryOpen(voidpf opaque, const void*, int)
{
    return opaque;
}

uLong ZCALLBACK MemoryRead(voidpf, voidpf stream, void* buffer, uLong size)
{
    auto* file = static_cast<MemoryFile*>(stream);
    auto left = file->bytes.size() - file->position;
    auto n = size < left ? size : left;
    std::memcpy(buffer, file->bytes.data() + file->position, n);
    file->position += n;
    return static_cast<uLong>(n);
}

uLong ZCALLBACK MemoryWrite(voidpf, voidpf, const void*, uLong)
{
    return 0;
}

ZPOS64_T ZCALLBACK MemoryTell(voidpf, voidpf stream)
{
    return static_cast<MemoryFile*>(stream)->position;
}

long ZCALLBACK MemorySeek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<MemoryFile*>(stream);
    std::uint64_t base = 0;
    switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
        base = 0;
        break;
    case ZLIB_FILEFUNC_SEEK_CUR:
        base = file->position;
        break;
    case ZLIB_FILEFUNC_SEEK_END:
        base = file->bytes.size();
        break;
    default:
        return -1;
    }
    if (offset > file->bytes.size() - base)
        return -1;
    file->position = base + offset;
    return 0;
}

int ZCALLBACK MemoryClose(voidpf, voidpf)
{
    return 0;
}

int ZCALLBACK MemoryError(voidpf, voidpf)
{
    return 0;
}

// The entry whose name equals `name` exactly; false when the archive does not
// open, lacks the entry or the entry does not inflate.
bool ReadZipEntry(std::string_view zip, const char* name, std::string& out)
{
    MemoryFile file{zip, 0};
    zlib_filefunc64_def functions{};
    functions.zopen64_file = MemoryOpen;
    functions.zread_file = MemoryRead;
    functions.zwrite_file = MemoryWrite;
    functions.ztell64_file = MemoryTell;
    functions.zseek64_file = MemorySeek;
    functions.zclose_file = MemoryClose;
    functions.zerror_file = MemoryError;
    functions.opaque = &file;
    unzFile archive = unzOpen2_64("LNGFILE", &functions);
    if (!archive)
        return false;
    bool found = false;
    bool ok = false;
    for (int step = unzGoToFirstFile(archive); step == UNZ_OK && !found; step = unzGoToNextFile(archive)) {
        unz_file_info64 info{};
        char entryName[256] = {};
        if (unzGetCurrentFileInfo64(archive, &info, entryName, sizeof entryName, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        if (std::strcmp(entryName, name) != 0)
            continue;
        found = true;
        if (info.uncompressed_size > kMaxLngEntryBytes || unzOpenCurrentFile(archive) != UNZ_OK)
            break;
        std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
        int n = bytes.empty() ? 0 : unzReadCurrentFile(archive, bytes.data(), static_cast<unsigned>(bytes.size()));
        ok = unzCloseCurrentFile(archive) == UNZ_OK && n == static_cast<int>(bytes.size());
        if (ok)
            out = std::move(bytes);
    }
    unzClose(archive);
    return ok;
}

} // namespace

CSettingsManager& CSettingsManager::GetInstance()
{
    static CSettingsManager instance;
    return instance;
}

CSettingsManager::CSettingsManager(std::string language)
{
    SetLogEnabled(0);
    m_language = language.empty() ? SystemLanguage() : std::move(language);
    LoadLNGFile(m_language);
}

CSettingsManager::~CSettingsManager() = default;

std::string CSettingsManager::SystemLanguage()
{
    // Language id 1028 is Chinese as written in Taiwan.
    auto system = QLocale::system();
    if (system.language() == QLocale::Chinese && system.territory() == QLocale::Taiwan)
        return "CHT";
    return "CHS";
}

// --- language texts -------------------------------------------------------

std::string CSettingsManager::GetLngText(std::string_view section, std::string_view key)
{
    return GetInstance().FindLngText(section, key);
}

std::string CSettingsManager::FindLngText(std::string_view section, std::string_view key) const
{
    return m_lngTable.Find(section, key);
}

int CSettingsManager::LoadLNGFile(const std::string& language)
{
    return LoadLNGFileFrom(LngResourceZip(), language);
}

int CSettingsManager::LoadLNGFileFrom(std::string_view zip, const std::string& language)
{
    try {
        m_lngTable.Clear();
        if (zip.empty()) {
            LOG_ERROR("FindResource %s failed.", "LNGFILE");
            return 0;
        }
        auto entry = "TPDRV" + language + ".XML";
        std::string xml;
        if (!ReadZipEntry(zip, entry.c_str(), xml)) {
            LOG_ERROR("language archive holds no readable %s.", entry.c_str());
            return 0;
        }
        if (!m_lngTable.Load(xml)) {
            LOG_ERROR("%s does not parse.", entry.c_str());
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        m_lngTable.Clear();
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// --- start and stop -------------------------------------------------------

int CSettingsManager::Init()
{
    try {
        auto product = GetProductID();
        if (product == kProductRegional)
            m_user.autoHide = 1; // before the files, so a stored value wins
        if (m_runtime)
            m_runtime->StartMarketInfoDownloader();
        ReadUserSet();
        ReadSpecialRule();
        if (product == kProductNoEdgeHide)
            m_user.interfaceDlgAutoHide = 0;
        if (!m_timer)
            m_timer = std::make_unique<CMyTimer>(*this);
        if (!m_timer->IsRunning())
            m_timer->Start(kTimerPeriodMs);
        ReadIdListIni(0, m_setChosenServers);
        ReadIdListIni(1, m_setChosenPorts);
        if (product == kProductNoCatalogue)
            return 1;
        if (!m_hostInfo)
            return 0;
        if (!m_catalogue)
            return 0;
        m_catalogue->ReadKelvanorSettings();
        m_catalogue->ReadKelvanorServices();
        return m_catalogue->ReadServiceXML();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

void CSettingsManager::StopAll()
{
    try {
        SaveUserSet();
        if (m_catalogue)
            m_catalogue->SaveServiceXML();
        SaveServerAndPort();

        if (m_timer)
            m_timer->Stop();
        m_timer.reset();

        if (m_runtime)
            m_runtime->StopMarketInfoDownloader();

        if (m_catalogue) {
            for (int typeId : m_catalogue->ServiceTypeIds())
                if (m_ui)
                    m_ui->StopServiceType(typeId);
            m_catalogue->DeleteServiceTypes();
        }

        if (m_runtime) {
            m_runtime->StopHostLink();
            m_runtime->ShutHostCommandWindow();
            m_runtime->ReleaseNodeStore();
        }

        if (m_catalogue)
            m_catalogue->DeleteServers();

        m_hostInfo.reset();
        m_marketListRecord.clear();
        m_infoDirRecord.clear();

        if (m_ui)
            m_ui->DestroyPages();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- host information -----------------------------------------------------

void CSettingsManager::SetHostInfo(std::int32_t productId, std::string hostName, std::string record)
{
    m_hostInfo = std::make_unique<HostInfo>(HostInfo{productId, std::move(hostName), std::move(record)});
}

std::int32_t CSettingsManager::GetProductID() const
{
    return m_hostInfo ? m_hostInfo->productId : 0;
}

std::string CSettingsManager::GetHostName() const
{
    return m_hostInfo ? m_hostInfo->hostName : std::string("WrenTrader");
}

// --- small services -------------------------------------------------------

void CSettingsManager::ShowServerState(int serviceTypeId, int serverId, const std::string& state,
                                       const std::string& remark)
{
    if (m_ui)
        m_ui->SetStatusText(serviceTypeId, serverId, state, remark);
}

void CSettingsManager::ShowLog(const std::string& text)
{
    if (m_ui)
        m_ui->ShowLogInfo(text);
}

std::string CSettingsManager::PathToString(const NodePath& path)
{
    return path.ToString();
}

bool CSettingsManager::IsTrackSpot(std::uint16_t market, const std::string& stock) const
{
    return market == m_nTrackSpotMarket && (stock.empty() || stock == m_strTrackSpotStock);
}

void CSettingsManager::OnServerStopped()
{
    --m_nConnectedServers;
    if (m_nConnectedServers > 0)
        return;
    if (GetProductID() == kProductRegional && m_ui)
        m_ui->NavigateAd();
    m_nConnectedServers = 0;
}

ISecretStore& CSettingsManager::SecretStore()
{
    if (m_secretStore)
        return *m_secretStore;
    if (!m_ownSecretStore)
        m_ownSecretStore = std::make_unique<CKeychainSecretStore>();
    return *m_ownSecretStore;
}
