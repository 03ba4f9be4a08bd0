#include "settings/CSettingsManager.h"

#include "foundation/codec/CUnzipper.h"
#include "foundation/core/Clock.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/store/NodePath.h"
#include "foundation/thread/CTimer.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/ProductIds.h"
#include "session/SessionTools.h"
#include "settings/CDownloadHttp.h"
#include "settings/CFuncs.h"
#include "settings/CKeychainSecretStore.h"
#include "settings/CStartManager.h"
#include "settings/ISettingsPeers.h"
#include "settings/LngResource.h"
#include "settings/SessionServices.h"

#include <QLocale>
#include <atomic>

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
constexpr std::int32_t kProductNoEdgeHide = 171;
// A language table is a few tens of kilobytes; anything far larger is no table.
constexpr std::uint64_t kMaxLngEntryBytes = 16u << 20;

// The entry whose name equals `name` exactly (case matters); false when the
// archive does not open, lacks the entry or the entry does not check out.
bool ReadZipEntry(std::string_view zip, const std::string& name, std::string& out)
{
    CUnzipper archive;
    if (!archive.OpenArchiveFromMemory(zip))
        return false;
    for (int more = archive.MoveToFirstEntry(); more; more = archive.MoveToNextEntry()) {
        CUnzipper::EntryInfo info;
        if (!archive.GetEntryInfo(info))
            return false;
        if (info.name != name)
            continue;
        return info.uncompressedSize <= kMaxLngEntryBytes && archive.ReadEntry(out);
    }
    return false;
}

// The language whose table stands in for texts missing in `language`'s.
std::string OtherLanguage(const std::string& language)
{
    if (language == "CHS")
        return "CHT";
    if (language == "CHT")
        return "CHS";
    return {};
}

} // namespace

namespace {

// The process object, once built: the error log asks it for its LOG flag.
std::atomic<CSettingsManager*> g_processInstance{nullptr};

} // namespace

CSettingsManager& CSettingsManager::GetInstance()
{
    static CSettingsManager instance;
    static const bool flagInstalled = [] {
        g_processInstance.store(&instance);
        // "\Log.inf" gets the error log's lines while the service list's LOG is set.
        SetErrorLogFlagSource(
            [] { return std::atomic_ref(instance.m_nLog).load(std::memory_order_relaxed) != 0; });
        return true;
    }();
    (void)flagInstalled;
    return instance;
}

CSettingsManager::CSettingsManager(std::string language)
{
    m_session.settings = this;
    m_session.catalogue = &m_serviceCatalogue;
    RegisterSessionServices(m_factory);
    SetLogEnabled(0);
    m_language = language.empty() ? SystemLanguage() : std::move(language);
    LoadLNGFile(m_language);
}

CSettingsManager::~CSettingsManager()
{
    // The types and servers go first: they refer to this object's context.
    m_mapServiceType.clear();
    m_mapServer.clear();
    // The process object leaves at exit: later error lines no longer ask it.
    CSettingsManager* self = this;
    if (g_processInstance.compare_exchange_strong(self, nullptr))
        SetErrorLogFlagSource({});
}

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
    if (m_otherLngTable.Empty() || !m_lngTable.Raw(section, key).empty())
        return m_lngTable.Find(section, key);
    std::string text = m_otherLngTable.Raw(section, key);
    if (text.empty())
        return std::string(key);
    NoteLngFallback(section, key);
    // The traditional table is Big5, the simplified one GBK.
    text = m_language == "CHT" ? GbkToBig5(text) : Big5ToGbk(text);
    ReplaceAll(text, "\\r\\n", "\r\n");
    return text;
}

void CSettingsManager::NoteLngFallback(std::string_view section, std::string_view key) const
{
    std::string name = CFuncs::ToUpper(section) + "/" + CFuncs::ToUpper(key);
    {
        CMutexLock lock(m_lngFallbackMutex);
        if (!m_lngFallbackLogged.insert(name).second)
            return;
    }
    const std::string other = OtherLanguage(m_language);
    LOG_LINE("the %s table has no text for %s; the %s table's text stands in", m_language.c_str(),
             name.c_str(), other.c_str());
}

int CSettingsManager::LoadLNGFile(const std::string& language)
{
    return LoadLNGFileFrom(LngResourceZip(), language);
}

int CSettingsManager::LoadLNGFileFrom(std::string_view zip, const std::string& language)
{
    try {
        ClearLngTable();
        if (zip.empty()) {
            LOG_ERROR("FindResource %s failed.", "LNGFILE");
            return 0;
        }
        auto entry = "TPDRV" + language + ".XML";
        std::string xml;
        if (!ReadZipEntry(zip, entry, xml)) {
            LOG_ERROR("language archive holds no readable %s.", entry.c_str());
            return 0;
        }
        if (!m_lngTable.Load(xml)) {
            LOG_ERROR("%s does not parse.", entry.c_str());
            return 0;
        }
        // The other table only fills gaps: without it the keys show, as before.
        const std::string other = OtherLanguage(language);
        std::string otherXml;
        if (!other.empty() &&
            (!ReadZipEntry(zip, "TPDRV" + other + ".XML", otherXml) || !m_otherLngTable.Load(otherXml)))
            LOG_LINE("the %s table is not there to stand in for texts missing in the %s table", other.c_str(),
                     language.c_str());
        return 1;
    } catch (const std::exception& e) {
        ClearLngTable();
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
        if (product == kProductNoServerList)
            return 1;
        if (!m_hostInfo)
            return 0;
        if (!m_catalogue)
            return 0;
        m_catalogue->ReadKelvanorSettings();
        m_catalogue->ReadKelvanorServices({});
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
        if (m_catalogue != this)
            DeleteServiceTypes(); // what another installed catalogue left

        if (m_runtime) {
            m_runtime->StopHostLink();
            m_runtime->ShutHostCommandWindow();
            m_runtime->ReleaseNodeStore();
        }

        if (m_catalogue)
            m_catalogue->DeleteServers();
        if (m_catalogue != this)
            DeleteServers();

        m_hostInfo.reset();
        m_marketListRecord.clear();
        m_infoDirRecord.clear();

        if (m_ui)
            m_ui->DestroyPages();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CSettingsManager::SetStartManager(CStartManager* manager)
{
    m_startManager = manager;
    m_session.startManager = manager;
}

void CSettingsManager::SetPriorMarket(const std::string& label)
{
    if (m_startManager)
        m_startManager->SetPriorMkt(label);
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
    // A row and its tip show the head of a long text that a server sent.
    if (m_ui)
        m_ui->SetStatusText(serviceTypeId, serverId, CutServerText(*this, CodedText(state, LngPage())).bytes,
                            CutServerText(*this, CodedText(remark, LngPage())).bytes);
}

void CSettingsManager::ShowLog(const std::string& whole)
{
    // A line that holds a server's long text shows and keeps its head.
    std::string text = CutServerText(*this, CodedText(whole, LngPage())).bytes;
    if (m_ui && m_ui->HasLogPage()) {
        m_ui->ShowLogInfo(text);
        return;
    }
    // What the start notes before the window made its pages (a broken list
    // file) reaches the page once it is there.
    if (m_waitingLog.size() >= kMaxWaitingLogLines)
        m_waitingLog.erase(m_waitingLog.begin());
    m_waitingLog.push_back({Clock().NowSeconds(), std::move(text)});
}

std::vector<CSettingsManager::WaitingLogLine> CSettingsManager::TakeWaitingLog()
{
    return std::exchange(m_waitingLog, {});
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

// --- the sessions' view -------------------------------------------------

namespace {

// A host-information text: the bytes of its field up to the first zero byte.
std::string HostInfoText(const std::string& record, std::size_t offset, std::size_t width)
{
    if (offset >= record.size())
        return {};
    auto field = std::string_view(record).substr(offset, width);
    return std::string(field.substr(0, field.find('\0')));
}

} // namespace

void CSettingsManager::GetProductTexts(std::string& first, std::string& second) const
{
    first.clear();
    second.clear();
    if (!m_hostInfo)
        return;
    // The record's product texts are 20-byte fields at bytes 28 and 8.
    first = HostInfoText(m_hostInfo->record, 28, 20);
    second = HostInfoText(m_hostInfo->record, 8, 20);
}

std::string CSettingsManager::GetHostBuildText() const
{
    return m_hostInfo ? HostInfoText(m_hostInfo->record, 48, 40) : std::string();
}

void CSettingsManager::SetGroupName(int serviceId, int groupId, const std::string& name)
{
    m_mapGroupNames[{serviceId, groupId}] = name;
}

ISecretStore& CSettingsManager::SecretStore()
{
    if (m_secretStore)
        return *m_secretStore;
    if (!m_ownSecretStore)
        m_ownSecretStore = std::make_unique<CKeychainSecretStore>();
    return *m_ownSecretStore;
}
