// The settings object: what the driver knows about its user, proxy, special
// rules and language texts, the settings files of the program folder, and the
// small services every part calls (texts, log and status lines, product id).
// One per process, built on first use; used on the user-interface thread
// except for the language lookups, which only read.
#pragma once

#include "foundation/core/CMutex.h"
#include "foundation/net/ProxySettings.h"
#include "session/CServiceCatalogue.h"
#include "session/SessionPeers.h"
#include "settings/CLngTable.h"
#include "settings/CServiceFactory.h"
#include "settings/HostControlPeers.h"
#include "settings/IHostCommandSettings.h"
#include "settings/IHostControl.h"
#include "settings/ISettingsPeers.h"
#include "settings/SettingsFile.h"
#include "settings/UserSetFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CLinkWindowSystem;
class CServer;
class CServiceType;
class CStartManager;
class IClock;
class ISecretStore;
class NodePath;
struct ServiceListDoc;

// The settings object is also the keeper of the service catalogue
// (ISettingsCatalogue; it owns and fills the sessions' CServiceCatalogue),
// the sessions' settings (ISessionSettings), the control of the host program
// and of the node store's file (IHostControl) and what the host's command
// handlers use (IHostCommandSettings).
class CSettingsManager : public ISessionSettings,
                         public ISettingsCatalogue,
                         public IHostControl,
                         public IHostCommandSettings
{
public:
    // The server-list downloader (settings/CDownloadHttp.h).
    class CDownloadHttp;

    // The process's object, built on the first call (which loads the language
    // table of the system's language) and destroyed at exit.
    static CSettingsManager& GetInstance();

    // Every default of a first start; the log switch off; the language table
    // of `language` ("CHS" or "CHT"; empty: the system's language) loaded.
    explicit CSettingsManager(std::string language = {});
    ~CSettingsManager() override;
    CSettingsManager(const CSettingsManager&) = delete;
    CSettingsManager& operator=(const CSettingsManager&) = delete;

    // --- parts above, installed by their owners (not owned; null: steps skipped)
    void SetUi(ISettingsUi* ui) { m_ui = ui; }
    ISettingsUi* Ui() const { return m_ui; }
    // The catalogue is this object unless a test installs another (null: this).
    void SetCatalogue(ISettingsCatalogue* catalogue) { m_catalogue = catalogue ? catalogue : this; }
    void SetRuntime(ISettingsRuntime* runtime) { m_runtime = runtime; }
    // The secret store for saved passwords (not owned); null: the desktop's store.
    void SetSecretStore(ISecretStore* store) { m_secretStore = store; }
    // The start manager (not owned; null: none): the sessions' and services'
    // start manager, and the one whose run order a new service list rebuilds
    // (without it the runtime's RebuildRunList is called).
    void SetStartManager(CStartManager* manager);
    CStartManager* StartManager() const { return m_startManager; }
    // What the host stop, restart and data-store reset work on (defaults: the
    // start-up's facts and the process's node store).
    void SetHostControlPeers(HostControlPeers peers) { m_hostPeers = std::move(peers); }
    HostControlPeers& HostPeers() { return m_hostPeers; }
    // The host's windows are the link's peers: the close request goes over the link.
    void UseHostLinkWindows(CLinkWindowSystem& windows);

    // --- language texts
    // The text of the key in the section of the process's table (building the
    // object on first use). A key the table lacks takes the other language's
    // text, converted to this table's encoding (logged once per key); the key
    // itself when neither table has a text.
    static std::string GetLngText(std::string_view section, std::string_view key);
    std::string FindLngText(std::string_view section, std::string_view key) const;
    // Loads "TPDRVCHS.XML" or "TPDRVCHT.XML" from the language zip compiled
    // into the program, and the other of the two as the stand-in for missing
    // texts; returns 1 when the table was loaded, else 0 (both tables empty).
    int LoadLNGFile(const std::string& language);
    // The same from a given zip (the compiled-in one is LngResourceZip()).
    int LoadLNGFileFrom(std::string_view zip, const std::string& language);
    void ClearLngTable()
    {
        m_lngTable.Clear();
        m_otherLngTable.Clear();
    }
    const std::string& GetLanguage() const { return m_language; }
    // "CHT" when the system's language is Chinese (Taiwan), else "CHS".
    static std::string SystemLanguage();

    // --- start and stop
    // Reads the settings files and starts the 500 ms timer; returns what the
    // catalogue read returns, 1 for product 66, 0 without host information.
    int Init() override;
    // Saves the settings files, then stops and frees everything in order.
    void StopAll() override;

    // --- host information (host command 101 and its neighbours)
    void SetHostInfo(std::int32_t productId, std::string hostName, std::string record = {}) override;
    bool HasHostInfo() const { return m_hostInfo != nullptr; }
    // The host's build number as text (the record's 40-byte field at byte
    // 48, up to its first zero); empty without host information.
    std::string GetHostBuildText() const;
    void SetMarketListRecord(std::string record) override { m_marketListRecord = std::move(record); }
    void SetInfoDirRecord(std::string record) override { m_infoDirRecord = std::move(record); }
    const std::string& MarketListRecord() const { return m_marketListRecord; }
    const std::string& InfoDirRecord() const { return m_infoDirRecord; }
    // The regional edition's sub-product key (host command 109).
    void SetAppSubNameKey(std::string key) override { m_strAppSubNameKey = std::move(key); }
    // The start manager's priority market (host command 22); nothing without one.
    void SetPriorMarket(const std::string& label) override;
    // 0 while no host information is held.
    std::int32_t GetProductID() const override;
    // The host product name; "WrenTrader" while no host information is held.
    std::string GetHostName() const;

    // --- user settings ("\user.set", older "\tickpump.xml")
    void SaveUserSet();
    // The proxy page's save: the proxy settings into "\user.set" (and the
    // secret store) at once. False when refused or the file was not written;
    // for a file not written, `fault` (when given) gets SaveFaultText's words.
    bool SaveProxySettings(const ProxySettings& proxy, std::string* fault = nullptr);
    int ReadUserSet();
    int ParseOldUserSet();
    // The longest password kept (bytes): the sign-in and proxy pages refuse
    // longer ones at input, so nothing typed is silently cut.
    static constexpr std::size_t kMaxPasswordBytes = UserSetFile::kMaxText;
    static bool IsPasswordAccepted(std::string_view password) { return password.size() <= kMaxPasswordBytes; }
    // Sets the user name and password handed over by the host; refuses (false,
    // nothing changed) a password longer than kMaxPasswordBytes.
    bool SetUserPassword(const std::string& userName, const std::string& password) override;
    // Takes the proxy page's choice; refuses (false, nothing changed) a proxy
    // password longer than kMaxPasswordBytes.
    bool SetProxySettings(const ProxySettings& proxy);
    ProxySettings GetProxySettings() const { return m_user.proxy; }
    // The older stored form of saved passwords: Base64 of the DES encryption
    // keyed with the matching user name. Only read now, to import old files.
    static std::string EncryptText(const std::string& text, const std::string& key);
    static std::string DecryptText(const std::string& text, const std::string& key);

    // --- chosen servers and ports
    // Each writes its file of the program folder; nothing (and no line) for a
    // user who may only read the folder (MayWriteProgramFolder). False when
    // the file was not written (SaveOnlyServer: true when no server is
    // chosen, nothing to write); `fault` (when given) then gets
    // SaveFaultText's words, for the page whose save it was.
    bool SaveOnlyServer(std::string* fault = nullptr);
    bool SaveOnlyPort(std::string* fault = nullptr);
    // False when the start-up found that this user may only read the program
    // folder (CStartupFacts), which it has said once: the folder's files (the
    // server list, the market information, the chosen servers and ports, the
    // Kelvanor files, the saved sign-in, a user's record) are then not written
    // (their writer, WriteSettingsFile, refuses them) and nothing says more.
    static bool MayWriteProgramFolder();
    // The words of a save that the user asked for and that was not written:
    // the file and why, in the table's language and code page ("设置没有保存：
    // 无法写入文件<path>（没有写入权限）。"); `systemText` (GBK) is the
    // system's word, used when the user may write the folder and the write
    // failed all the same.
    std::string SaveFaultText(const std::string& path, const std::string& systemText) const;
    // The log page's one line of a user who may only read the program folder
    // `folder`: settings and data are not kept (the start says it once).
    void TellNothingKept(const std::string& folder);
    void SaveServerAndPort();
    // kind 0 "\SettingServer.ini" into `ids`, kind 1 "\SettingPort.ini"; 1 when read.
    int ReadIdListIni(int kind, std::set<std::int32_t>& ids);
    // Fills `ids` from "name=v1;v2;..." with every value above 0; returns the count.
    static int ParseIdList(const std::string& text, std::set<std::int32_t>& ids);

    // --- other files
    void ReadSpecialRule();
    bool IsRestartEnabled() const;
    std::string GetKPQRegisterURL() const;

    // --- small services
    void ShowServerState(int serviceTypeId, int serverId, const std::string& state,
                         const std::string& remark) override;
    // The log page's line; while no page takes it, it waits (the newest
    // kMaxWaitingLogLines lines) for TakeWaitingLog.
    void ShowLog(const std::string& text) override;
    struct WaitingLogLine
    {
        std::int64_t seconds = 0; // when it was shown, in the clock's seconds
        std::string text;
    };
    static constexpr std::size_t kMaxWaitingLogLines = 100;
    // The lines that no log page took, oldest first; none wait afterwards.
    std::vector<WaitingLogLine> TakeWaitingLog();
    static std::string PathToString(const NodePath& path);
    bool IsTrackSpot(std::uint16_t market, const std::string& stock) const override;
    void OnServerStopped() override;

    // --- the service catalogue: lookups (none creates anything), each a
    // forward to the sessions' catalogue
    CServiceCatalogue& Catalogue() { return m_serviceCatalogue; }
    CServiceType* GetServiceType(int typeId) { return FindServiceType(typeId); }
    CServer* GetServer(int serverId) { return FindServer(serverId); }
    // The first service, in ascending type id and then service id, whose label
    // equals `label` byte for byte; the second form only among running services.
    CBaseService* GetServiceByLabel(std::string_view label) override
    {
        return m_serviceCatalogue.GetServiceByLabel(label);
    }
    CBaseService* GetStartedServiceByLabel(std::string_view label) override
    {
        return m_serviceCatalogue.GetStartedServiceByLabel(label);
    }

    // --- the service factory: the start-up registers the service classes here
    CServiceFactory& ServiceFactory() { return m_factory; }
    // A new service of the id's class; null when none can be made.
    std::unique_ptr<CBaseService> CreateService(int serviceId);

    // --- "\service.xml" and the downloaded lists
    // 1 when "\service.xml" (or once the older "\tickpump.xml") was read.
    int ReadServiceXML() override;
    // Why the list file last read gave no catalogue, in the language's words:
    // the file and where it is broken, that it names no service, or that it
    // could not be read and why; empty once a list was read or merged.
    const std::string& ServiceListFault() const { return m_strServiceListFault; }
    // The list file is there and this process could not read it (this user
    // may not, for one): the fault is the file's, not the network's.
    bool ServiceListUnreadable() const { return m_bServiceListUnreadable; }
    // 1 when `text` is a list of either form and the catalogue holds a type afterwards.
    int ParseServiceXML(const std::string& text);
    int ParseNewServiceXML(const std::string& text);
    int ParseOldServiceXML(const std::string& text);
    void SaveServiceXML() override;
    // The external quote library's markets ("\kelvanor.xml") and servers ("\kelservice.xml").
    int ReadKelvanorSettings() override;
    void SaveKelvanorSettings();
    // `text`: a newly downloaded directory list, or empty for the file's own.
    int ReadKelvanorServices(const std::string& text) override;
    void SaveKelvanorServerList(const std::string& text);
    bool IsKelvanorMarket(std::string_view label);
    std::vector<int> ServiceTypeIds() override { return m_serviceCatalogue.ServiceTypeIds(); }
    void DeleteServiceTypes() override;
    void DeleteServers() override;
    // The catalogue changed other than through this object: lookups rebuild their index.
    void CatalogueChanged() { m_serviceCatalogue.Changed(); }

    // --- the server-list download (user-interface thread)
    // user 1: the status page's update command; 0 everywhere else. 1 when a
    // request was started or nothing was to be done, 0 when it could not start.
    int DownloadServiceXML(int user) override;
    void OnServerListAnswer(const std::string& text);
    void OnReceiveServiceXML(const std::string& text);
    // What the downloader reports: a server-list answer, a failed server-list
    // request, a directory list (empty after a failure).
    void OnServiceListText(const std::string& text);
    void OnDownServerListFailed(int result, int error);
    void OnDirectoryListText(const std::string& text);
    // The settings' 500 ms timer: retry, time-outs, then the state-2 steps.
    void OnSettingsTimer() override;
    CDownloadHttp& Http();
    // The retry counter of the server list is one for the whole process: it
    // starts at 1 and is never reset, so a process retries twice in its life.
    static std::int32_t RetryCounter();
    // Tests only: a fresh process's counter.
    static void ResetRetryCounterForTests();

    // --- the host program and the node store's file (user-interface thread; each blocks)
    // Asks the host to close (its windows on the link get the close request;
    // without one it gets SIGTERM), waits for it to end, then kills it; 1 when
    // it has ended, 0 when it still runs after every attempt.
    int StopWrenTrader() override;
    // Starts the host's program again (the path noted at start-up, no arguments,
    // no shell).
    void ReStartWrenTrader() override;
    // After a storage failure: stops the services of every server's types,
    // releases the store, deletes "\data\data.st" when it is corrupted or
    // cannot be opened (an intact store is kept), opens the store again and
    // starts the types again on their servers with their last requests.
    // A call while one runs returns at once.
    void DeleteDataFile() override;
    // The storage file of the node store.
    static std::string DataFilePath();

    // --- the market-info update
    // The labels of the catalogue's services, each once, joined by ";".
    std::string CreateMktUpdateInfo();
    // Brings "\marketinfoupdate.xml" up to date with the catalogue.
    void UpdateMktInfo();

    // --- the sessions' view (the catalogue maps are owned here)
    // The context that every session and service type of this object shares;
    // the upper layers install their parts in it.
    SessionContext& Session() { return m_session; }
    CServer* FindServer(int serverId) { return m_serviceCatalogue.FindServer(serverId); }
    CServiceType* FindServiceType(int typeId) { return m_serviceCatalogue.FindServiceType(typeId); }
    // The service with the id in the first type (ascending id) that holds it.
    CBaseService* GetService(int serviceId) override { return m_serviceCatalogue.GetService(serviceId); }
    std::set<int>& RunServers() { return m_serviceCatalogue.RunServers(); }
    int PreferredNetType() const override { return m_nNetType; }
    void GetProductTexts(std::string& first, std::string& second) const override;
    std::string StoredUser() const override { return m_user.userName; }
    std::string StoredPassword() const override { return m_user.password; }
    ProxySettings GetProxy() const override { return m_user.proxy; }
    bool IsAutoDownEnabled() const override
    {
        return m_nAutoDownHisEnable != 0 || m_nAutoDownSplitEnable != 0;
    }
    bool IsWarrantFilterOn() const override { return m_user.filterVarrant != 0; }
    bool IsSerialSignIn() const override { return m_bSignedIn; }
    int SignInState() const override { return m_nSignInProgress; }
    void SetSignInState(int state) override { m_nSignInProgress = state; }
    std::set<int>& SignInWaiting() override { return m_setSignInWaiting; }
    void SetGroupName(int serviceId, int groupId, const std::string& name) override;
    int RaiseConnectedServers() override { return ++m_nConnectedServers; }
    std::string LngText(std::string_view section, std::string_view key) const override
    {
        return FindLngText(section, key);
    }
    // Big5 for the traditional table ("CHT"), else GBK.
    CodePage LngPage() const override { return m_language == "CHT" ? CodePage::Big5 : CodePage::Gbk; }
    // The language text of (section, key) with its code page: a box's text.
    CodedText LngCoded(std::string_view section, std::string_view key) const
    {
        return CodedText(FindLngText(section, key), LngPage());
    }

    // --- settings by role (read and written on the user-interface thread)
    UserSettings m_user;             // "\user.set" fields, proxy included
    std::int32_t m_nListVersion = 0; // "V" of "\service.xml"
    std::int32_t m_nNetType = 1;     // "NT" of "\service.xml"
    std::int32_t m_nLog = 0;         // "LOG" of "\service.xml"
    std::int32_t m_nMan = 0;         // "MAN" of "\service.xml"
    std::string m_strUrl;            // "Url" of "\service.xml"
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> m_mapGroupNames;
    bool m_bSignedIn = false;
    std::int32_t m_nSignInProgress = -1;
    std::set<std::int32_t> m_setSignInWaiting;
    std::set<std::int32_t> m_setChosenServers; // "\SettingServer.ini"
    std::set<std::int32_t> m_setChosenPorts;   // "\SettingPort.ini"
    std::set<std::int32_t> m_setCurrentPorts;  // the ports the service list names
    std::int32_t m_nDownStateAtReset = -1;
    std::int32_t m_nAutoDownHisEnable = 0;
    std::int32_t m_nAutoDownHisTime = 1630; // hours * 100 + minutes
    std::int32_t m_nAutoDownSplitEnable = 0;
    std::int32_t m_nAutoDownSplitTime = 900;
    std::uint16_t m_nTrackSpotMarket = 0;
    std::string m_strTrackSpotStock;
    std::string m_strMarketList;    // the last market-info list
    std::string m_strAppSubNameKey; // "AppSubNameKey" (regional)
    std::int32_t m_nServiceListState = 0;
    std::int32_t m_nConnectedServers = 0;
    // The catalogue: service types (owning their services) and servers by id,
    // and the ids of the servers whose session has been started. This object
    // owns it (its types and servers share this object's SessionContext) and
    // fills it from the service list; the sessions reach it through
    // SessionContext::catalogue. The three names below are the catalogue's
    // own maps. The catalogue operations change them; other code that enters
    // or removes a type or a service calls CatalogueChanged() (GetService
    // keeps an index of them).
    CServiceCatalogue m_serviceCatalogue;
    std::map<std::int32_t, std::unique_ptr<CServiceType>>& m_mapServiceType = m_serviceCatalogue.Types();
    std::map<std::int32_t, std::unique_ptr<CServer>>& m_mapServer = m_serviceCatalogue.Servers();
    std::set<std::int32_t>& m_setRunServer = m_serviceCatalogue.RunServers();

    // Server ids of the external quote library's servers from "\kelservice.xml".
    static constexpr int kKelvanorServerBase = 888800;
    // The server list's waits and limits.
    static constexpr std::int64_t kListTimeoutMs = 30000;
    static constexpr std::int64_t kMaxListBytes = std::int64_t{4} << 20;

private:
    class CMyTimer;
    struct HostInfo
    {
        std::int32_t productId = 0;
        std::string hostName;
        std::string record;
    };

    ISecretStore& SecretStore();
    // The file with empty password fields, in the layout of the product;
    // `error` (when given) gets the system's words of a failed write.
    SettingsWrite WriteUserSetFile(std::string* error = nullptr);
    // Writes a file of chosen ids (SaveOnlyServer, SaveOnlyPort).
    bool SaveIdList(const std::string& path, const std::string& text, std::string* fault);
    // Puts the passwords into the secret store, or forgets them there, as
    // "SaveUser" and "SavePass" say.
    void StorePasswords();
    void LoadPasswords();
    bool StoreSecret(const std::string& name, const std::string& secret);
    void NoteSecretStoreMissing();
    bool BlankOldPasswords(const std::string& path, const std::string& text);

    // --- catalogue steps
    IClock& Clock() const;
    // Empties the current port set, then the reading pass and merge of a list
    // already read: 1 when the catalogue holds a type afterwards, 0 when not
    // or when the merge failed part way.
    int MergeServiceList(const ServiceListDoc& list, const std::string& text);
    // Reading pass and merge of a list read into `doc`; the Part's result.
    int ApplyServiceList(const ServiceListDoc& doc, const std::string& text, const char* where);
    // True when the list names a type with a service that the merge would keep.
    bool NamesAType(const ServiceListDoc& doc);
    void RemoveService(CServiceType& type, int serviceId);
    void RemoveServiceType(int typeId);
    void RemoveServer(int serverId);
    // Starts a group through the start gate (directly without a main window).
    void StartServiceTypeVia(int typeId, int serverId);

    // Notes (and shows on the log page) why the list file `path` with `text` gave no catalogue.
    void NoteServiceListFault(const std::string& path, const std::string& text);
    void NoteUnreadableServiceList(const std::string& path, int error);

    // The key, missing in m_lngTable, took the other table's text: logged the first time.
    void NoteLngFallback(std::string_view section, std::string_view key) const;

    std::string m_strServiceListFault;
    bool m_bServiceListUnreadable = false;
    std::vector<WaitingLogLine> m_waitingLog;
    std::string m_language;
    CLngTable m_lngTable;
    // The other language's table (written with m_lngTable, then only read):
    // the stand-in for a text m_lngTable lacks.
    CLngTable m_otherLngTable;
    mutable CMutex m_lngFallbackMutex;
    // The keys that took the other language's text ("SECTION/KEY"); at most
    // one per key of the other table.
    mutable std::set<std::string> m_lngFallbackLogged TP_GUARDED_BY(m_lngFallbackMutex);
    std::unique_ptr<HostInfo> m_hostInfo;
    std::string m_marketListRecord;
    std::string m_infoDirRecord;
    std::unique_ptr<CMyTimer> m_timer;
    std::unique_ptr<CDownloadHttp> m_http;
    CServiceFactory m_factory;
    ISettingsUi* m_ui = nullptr;
    ISettingsCatalogue* m_catalogue = this;
    ISettingsRuntime* m_runtime = nullptr;
    ISecretStore* m_secretStore = nullptr;
    std::unique_ptr<ISecretStore> m_ownSecretStore;
    bool m_secretStoreMissingNoted = false;
    // What the secret store holds by name, as far as this run wrote or read it
    // ("" for nothing held).
    std::map<std::string, std::string> m_storedSecrets;
    SessionContext m_session;
    CStartManager* m_startManager = nullptr;
    HostControlPeers m_hostPeers;
    bool m_bResettingStore = false;
    bool m_bStoreBoxShown = false;
};
