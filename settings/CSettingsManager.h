// The settings object: what the driver knows about its user, proxy, special
// rules and language texts, the settings files of the program folder, and the
// small services every part calls (texts, log and status lines, product id).
// One per process, built on first use; used on the user-interface thread
// except for the language lookups, which only read.
#pragma once

#include "foundation/net/ProxySettings.h"
#include "session/SessionPeers.h"
#include "settings/CLngTable.h"
#include "settings/UserSetFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>

class CServer;
class CServiceType;
class ISecretStore;
class ISettingsCatalogue;
class ISettingsRuntime;
class ISettingsUi;
class NodePath;

class CSettingsManager : public ISessionSettings
{
public:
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
    void SetCatalogue(ISettingsCatalogue* catalogue) { m_catalogue = catalogue; }
    void SetRuntime(ISettingsRuntime* runtime) { m_runtime = runtime; }
    // The secret store for saved passwords (not owned); null: the desktop's store.
    void SetSecretStore(ISecretStore* store) { m_secretStore = store; }

    // --- language texts
    // The text of the key in the section of the process's table (building the
    // object on first use); the key itself when the text is missing or empty.
    static std::string GetLngText(std::string_view section, std::string_view key);
    std::string FindLngText(std::string_view section, std::string_view key) const;
    // Loads "TPDRVCHS.XML" or "TPDRVCHT.XML" from the language zip compiled
    // into the program; returns 1 when a table was loaded, else 0 (table empty).
    int LoadLNGFile(const std::string& language);
    // The same from a given zip (the compiled-in one is LngResourceZip()).
    int LoadLNGFileFrom(std::string_view zip, const std::string& language);
    void ClearLngTable() { m_lngTable.Clear(); }
    const std::string& GetLanguage() const { return m_language; }
    // "CHT" when the system's language is Chinese (Taiwan), else "CHS".
    static std::string SystemLanguage();

    // --- start and stop
    // Reads the settings files and starts the 500 ms timer; returns what the
    // catalogue read returns, 1 for product 66, 0 without host information.
    int Init();
    // Saves the settings files, then stops and frees everything in order.
    void StopAll();

    // --- host information (host command 101 and its neighbours)
    void SetHostInfo(std::int32_t productId, std::string hostName, std::string record = {});
    bool HasHostInfo() const { return m_hostInfo != nullptr; }
    void SetMarketListRecord(std::string record) { m_marketListRecord = std::move(record); }
    void SetInfoDirRecord(std::string record) { m_infoDirRecord = std::move(record); }
    // 0 while no host information is held.
    std::int32_t GetProductID() const override;
    // The host product name; "WrenTrader" while no host information is held.
    std::string GetHostName() const;

    // --- user settings ("\user.set", older "\tickpump.xml")
    void SaveUserSet();
    int ReadUserSet();
    int ParseOldUserSet();
    // The longest password kept (bytes): the sign-in and proxy pages refuse
    // longer ones at input, so nothing typed is silently cut.
    static constexpr std::size_t kMaxPasswordBytes = UserSetFile::kMaxText;
    static bool IsPasswordAccepted(std::string_view password) { return password.size() <= kMaxPasswordBytes; }
    // Sets the user name and password handed over by the host; refuses (false,
    // nothing changed) a password longer than kMaxPasswordBytes.
    bool SetUserPassword(const std::string& userName, const std::string& password);
    // Takes the proxy page's choice; refuses (false, nothing changed) a proxy
    // password longer than kMaxPasswordBytes.
    bool SetProxySettings(const ProxySettings& proxy);
    ProxySettings GetProxySettings() const { return m_user.proxy; }
    // The older stored form of saved passwords: Base64 of the DES encryption
    // keyed with the matching user name. Only read now, to import old files.
    static std::string EncryptText(const std::string& text, const std::string& key);
    static std::string DecryptText(const std::string& text, const std::string& key);

    // --- chosen servers and ports
    void SaveOnlyServer();
    void SaveOnlyPort();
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
    void ShowLog(const std::string& text) override;
    static std::string PathToString(const NodePath& path);
    bool IsTrackSpot(std::uint16_t market, const std::string& stock) const override;
    void OnServerStopped() override;

    // --- the sessions' view (the catalogue maps are owned here)
    // The context that every session and service type of this object shares;
    // the upper layers install their parts in it.
    SessionContext& Session() { return m_session; }
    CServer* FindServer(int serverId) override;
    CServiceType* FindServiceType(int typeId) override;
    CBaseService* GetService(int serviceId) override;
    std::set<int>& RunServers() override { return m_setRunServer; }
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
    // and the ids of the servers whose session has been started.
    std::map<std::int32_t, std::unique_ptr<CServiceType>> m_mapServiceType;
    std::map<std::int32_t, std::unique_ptr<CServer>> m_mapServer;
    std::set<std::int32_t> m_setRunServer;

private:
    class CMyTimer;
    struct HostInfo
    {
        std::int32_t productId = 0;
        std::string hostName;
        std::string record;
    };

    ISecretStore& SecretStore();
    // The file with empty password fields, in the layout of the product.
    bool WriteUserSetFile();
    // Puts the passwords into the secret store, or forgets them there, as
    // "SaveUser" and "SavePass" say.
    void StorePasswords();
    void LoadPasswords();
    bool StoreSecret(const std::string& name, const std::string& secret);
    void NoteSecretStoreMissing();
    bool BlankOldPasswords(const std::string& path, const std::string& text);

    std::string m_language;
    CLngTable m_lngTable;
    std::unique_ptr<HostInfo> m_hostInfo;
    std::string m_marketListRecord;
    std::string m_infoDirRecord;
    std::unique_ptr<CMyTimer> m_timer;
    ISettingsUi* m_ui = nullptr;
    ISettingsCatalogue* m_catalogue = nullptr;
    ISettingsRuntime* m_runtime = nullptr;
    ISecretStore* m_secretStore = nullptr;
    std::unique_ptr<ISecretStore> m_ownSecretStore;
    bool m_secretStoreMissingNoted = false;
    SessionContext m_session;
};
