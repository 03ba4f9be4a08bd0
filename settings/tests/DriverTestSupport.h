// Helpers of the host-command handler tests: services of each kind that record
// every request they get as short events ("513 hist 600000 61442 100"), a
// settings object and a main window that record what the handlers ask of them,
// and a driver wired to them with a registry in a temporary folder.
#pragma once

#include "foundation/core/Prompt.h"
#include "hostlink/wire/HostCommand.h"
#include "platform/Registry.h"
#include "session/CBaseService.h"
#include "session/ContentRequests.h"
#include "session/ServiceKinds.h"
#include "session/SessionPeers.h"
#include "settings/CWrenStockDriver.h"
#include "settings/IHostCommandSettings.h"
#include "settings/IMainWindow.h"
#include "testsupport/SessionTestSupport.h"
#include "testsupport/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace drivertest {

using Events = std::vector<std::string>;

// Builds a comma-separated list with no leading comma: {600000, 1} becomes "600000,1". An empty
// vector gives an empty string, so an event built from it keeps a blank where the list would
// stand.
inline std::string Join(const std::vector<std::int32_t>& values)
{
    std::string text;
    for (auto v : values)
        text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// A service that records the base requests it is handed; each request that
// reaches its dispatcher is recorded and finished at once, so queued ones follow.
class CPlainService : public CBaseService
{
public:
    // The event list is held by reference and has to outlive the service. The harness declares its
    // list ahead of the settings object that owns the services.
    CPlainService(SessionContext& context, Events& events) : CBaseService(context), m_events(events) {}

    // The service id is read when the event is written, not at construction, so it must be
    // assigned before the first request. With id 513, the text "zjl" is stored as "513 zjl".
    void Note(const std::string& text) { m_events.push_back(std::to_string(m_nServiceID) + " " + text); }
    // Fills both lookups together: code to stock details, and label to code. Adding the same code
    // again under another key replaces the details but leaves the earlier key pointing at that
    // code.
    void AddStock(const std::string& key, std::int32_t code, const std::string& name = "N")
    {
        StkInfo info;
        info.code = code;
        info.label = key;
        info.name = name;
        m_mapStkInfo[code] = info;
        m_mapLabelCode[key] = code;
    }

    // Records at the entry point and does not call the base version, so the request goes no
    // further. The same holds for the other overrides here that only call Note.
    void SetTraceList(std::vector<std::int32_t>& codes, std::int32_t value) override
    {
        Note("trace " + Join(codes) + " value " + std::to_string(value));
    }
    void AddHistRequest(std::int32_t code, std::int32_t kind, std::int32_t from) override
    {
        Note("hist " + std::to_string(code) + " " + std::to_string(kind) + " " + std::to_string(from));
    }
    void AddLinkedHistRequest(std::int32_t code, std::int32_t kind, std::int32_t value) override
    {
        Note("linked " + std::to_string(code) + " " + std::to_string(kind) + " " + std::to_string(value));
    }
    // Writes "setmulti", while RequestMultiHist writes "addmulti". The two words let a test tell a
    // map handed over directly from one that came through the dispatcher.
    void SetMultiHistRequest(MultiHistMap codes, std::int32_t kind) override
    {
        Note("setmulti " + std::to_string(kind) + " " + Map(codes));
    }
    // The event puts the code ahead of the values, the reverse of the parameter order: values {1,
    // 2} with code 5 give "list 5 1,2".
    void SetListRequest(std::vector<std::int32_t> values, std::int32_t code) override
    {
        Note("list " + std::to_string(code) + " " + Join(values));
    }
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override
    {
        Note("host " + std::to_string(kind) + " " + std::to_string(value));
    }
    // The value comes from the member m_nMinTick, as there is no argument. It is noted before
    // FinishRequest, so the event stands ahead of anything that finishing lets through.
    void RequestMinTick() override
    {
        Note("mintick " + std::to_string(m_nMinTick));
        FinishRequest();
    }
    void RequestLinkedMinTick(std::int32_t code) override
    {
        Note("linkedmintick " + std::to_string(code));
        FinishRequest();
    }
    // Kind and codes are read from the members that hold the current request, and are written down
    // before FinishRequest can let another request take their place.
    void RequestMultiHist() override
    {
        Note("addmulti " + std::to_string(m_nMultiHistKind) + " " + Map(m_mapMultiHist));
        FinishRequest();
    }

    // Each entry is written as code@start, so code 600000 starting at 100 reads "600000@100", and
    // further entries follow after a comma.
    static std::string Map(const MultiHistMap& codes)
    {
        std::string text;
        for (const auto& [code, start] : codes)
            text += (text.empty() ? "" : ",") + std::to_string(code) + "@" + std::to_string(start);
        return text;
    }

protected:
    // Not owned. The list is shared with the other recorders of a harness, which is what gives
    // events from different objects one common order.
    Events& m_events;
};

// Joins the recording base with the ISHServiceHisSyns interface, so one object can be handled as a
// CBaseService and also take the requests declared by that interface. Each of them is only noted,
// never queued or finished.
class CMainlandService final : public CPlainService, public ISHServiceHisSyns
{
public:
    using CPlainService::CPlainService;
    void AddL2BigOrderRequest(std::int32_t code, std::int32_t time) override
    {
        Note("l2big " + std::to_string(code) + " " + std::to_string(time));
    }
    void AddL2OrderStatRequest(std::int32_t code, std::int32_t time) override
    {
        Note("l2order " + std::to_string(code) + " " + std::to_string(time));
    }
    void AddL2TransactStatRequest(std::int32_t code, std::int32_t time) override
    {
        Note("l2transact " + std::to_string(code) + " " + std::to_string(time));
    }
    void AddCCLRequest(std::int32_t code, std::int32_t date) override
    {
        Note("ccl " + std::to_string(code) + " " + std::to_string(date));
    }
};

// Requests with a slot work in two steps: the caller fills the slot it gets by reference, then
// calls the matching Start method, which records the slot's content through Mark. Requests without
// a slot are noted straight from their arguments.
class CRegionalService : public CPlainService, public ITWServiceSync
{
public:
    using CPlainService::CPlainService;
    RegionalRequestSlot& BestAskBidSlot() override { return m_slots[0]; }
    RegionalRequestSlot& HisTickSlot() override { return m_slots[1]; }
    RegionalRequestSlot& TradeStatSlot() override { return m_slots[2]; }
    RegionalRequestSlot& L2OrderQueueSlot() override { return m_slots[3]; }
    void StartBestAskBidRequest() override { Mark("bestaskbid", m_slots[0]); }
    void StartHisTickRequest() override { Mark("histick", m_slots[1]); }
    void StartTradeStatRequest() override { Mark("tradestat", m_slots[2]); }
    void StartL2OrderQueueRequest() override { Mark("orderqueue", m_slots[3]); }
    // Uses the same "chips" wording as CCompanionService, so the service id at the front of the
    // event is what shows which of the two received the request.
    void AddChipRequest(const ChipRequestList& requests, std::int32_t code) override
    {
        Note("chips " + std::to_string(code) + " " + Pairs(requests));
    }
    void AddTFInstRequest(std::int32_t kind, std::int32_t value, const std::string& name) override
    {
        Note("tfinst " + std::to_string(kind) + " " + std::to_string(value) + " " + name);
    }
    void RequestZJLData() override { Note("zjl"); }
    std::int32_t CompanionServiceId() const override { return companion; }

    // Writes kind:value pairs, so {1, 500} and {2, 300} become "1:500,2:300". It is static so that
    // CCompanionService can use the same format without being a regional service.
    static std::string Pairs(const ChipRequestList& requests)
    {
        std::string text;
        for (const auto& [kind, value] : requests)
            text += (text.empty() ? "" : ",") + std::to_string(kind) + ":" + std::to_string(value);
        return text;
    }

    // Indices 0 to 3 are used by this class and 4 to 6 by CRegionalL2Service. Every slot accessor
    // and its Start method must name the same index, or the event would show another request's
    // values.
    RegionalRequestSlot m_slots[7];
    // Returned by CompanionServiceId. It stays 0 until a test sets it, for instance to the id
    // under which it added a CCompanionService.
    std::int32_t companion = 0;

protected:
    // Code, kind and time must be in the slot before this runs. For service 513, a "histick" slot
    // holding 600000, 2 and 930 gives "513 start histick 600000 2 930".
    void Mark(const char* what, RegionalRequestSlot& slot)
    {
        Note(std::string("start ") + what + " " + std::to_string(slot.code) + " " +
             std::to_string(slot.kind) + " " + std::to_string(slot.time));
        // The slot is left marked as in flight, unlike the CPlainService dispatchers, which finish
        // at once. Nothing in this class resets it, so a test that wants the slot free again has
        // to clear the mark itself.
        slot.inFlight = 1;
    }
};

// Extends the regional service with the three remaining slots and with notice, zbwt and ccl
// requests, which carry their values as arguments and are noted directly.
class CRegionalL2Service final : public CRegionalService, public ITWServiceSyncForL2
{
public:
    using CRegionalService::CRegionalService;
    RegionalRequestSlot& L2BigOrderSlot() override { return m_slots[4]; }
    RegionalRequestSlot& L2OrderStatSlot() override { return m_slots[5]; }
    RegionalRequestSlot& L2TransactStatSlot() override { return m_slots[6]; }
    void StartL2BigOrderRequest() override { Mark("l2big", m_slots[4]); }
    void StartL2OrderStatRequest() override { Mark("l2order", m_slots[5]); }
    void StartL2TransactStatRequest() override { Mark("l2transact", m_slots[6]); }
    void AddNoticeRequest(std::int32_t sequence) override { Note("notice " + std::to_string(sequence)); }
    void AddZbwtRequest(std::int32_t code, std::int32_t time) override
    {
        Note("zbwt " + std::to_string(code) + " " + std::to_string(time));
    }
    void AddCCLRequest(std::int32_t code, std::int32_t date) override
    {
        Note("ccl " + std::to_string(code) + " " + std::to_string(date));
    }
};

class CCompanionService final : public CPlainService, public IDummyService
{
public:
    using CPlainService::CPlainService;
    void AddChipRequest(const ChipRequestList& requests, std::int32_t code) override
    {
        Note("chips " + std::to_string(code) + " " + CRegionalService::Pairs(requests));
    }
};

// Every content request interface in one recording service (the refusals use
// a plain service).
class CContentService final : public CPlainService,
                              public IInfoMineRequests,
                              public IExtDataRequests,
                              public IRankingRequests,
                              public ILimitUpIndicatorRequests,
                              public IServerCalcRequests,
                              public IIndexHistoryRequests
{
public:
    using CPlainService::CPlainService;
    // This overload takes a label and is noted as "mine"; the one with two numbers is noted as
    // "zt4current". The different words show which of them a handler picked.
    void SetCurrentStock(std::int32_t item, std::int32_t agent, std::string_view label) override
    {
        Note("mine " + std::to_string(item) + " " + std::to_string(agent) + " " + std::string(label));
    }
    void AddExtDataRequest(std::int32_t agent, std::int32_t dataType, std::string_view label,
                           std::int32_t version, std::int32_t sequence) override
    {
        Note("ext " + std::to_string(agent) + " " + std::to_string(dataType) + " " + std::string(label) +
             " " + std::to_string(version) + " " + std::to_string(sequence));
    }
    void RequestStockList(std::int32_t from, std::int32_t to) override
    {
        Note("stocklist " + std::to_string(from) + " " + std::to_string(to));
    }
    // Each stock is written as label=market:code, so label A with market 1 and code 600000 gives
    // "sorrel4 A=1:600000". An empty map still leaves an event, with nothing after the blank.
    void AddSorrel4(const StockMap& stocks) override
    {
        std::string text;
        for (const auto& [label, stock] : stocks)
            text += (text.empty() ? "" : ",") + label + "=" + std::to_string(stock.market) + ":" +
                    std::to_string(stock.code);
        Note("sorrel4 " + text);
    }
    void SetCurrentStock(std::int32_t code, std::int32_t market) override
    {
        Note("zt4current " + std::to_string(code) + " " + std::to_string(market));
    }
    void SetTextRequest(const std::string& key) override { Note("text " + key); }
    void AddNwpcRequest(const std::string& label, std::int32_t kind, std::int32_t lastTime) override
    {
        Note("nwpc " + label + " " + std::to_string(kind) + " " + std::to_string(lastTime));
    }
    void AddIndexHistRequest(std::int32_t marketSelector, std::int32_t code, std::int32_t from) override
    {
        Note("indexhist " + std::to_string(marketSelector) + " " + std::to_string(code) + " " +
             std::to_string(from));
    }
};

// The settings object as the handlers see it: a catalogue of the services
// added, and every other call recorded.
class CDriverSettings final : public IHostCommandSettings
{
public:
    explicit CDriverSettings(Events& events) : m_events(events) {}

    // The event shows the product id and host name but not the record, which is kept in keptRecord
    // for a separate check. The id is stored as well, so GetProductID answers with it from then
    // on.
    void SetHostInfo(std::int32_t productId, std::string hostName, std::string record) override
    {
        product = productId;
        keptRecord = std::move(record);
        m_events.push_back("hostinfo " + std::to_string(productId) + " " + hostName);
    }
    std::int32_t GetProductID() const override { return product; }
    // This setter and the next two add no event; they keep the latest value in a public field, so
    // a test has to look there rather than in the event list.
    void SetMarketListRecord(std::string record) override { marketList = std::move(record); }
    void SetInfoDirRecord(std::string record) override { infoDirs = std::move(record); }
    void SetAppSubNameKey(std::string key) override { subNameKey = std::move(key); }
    // The event names only the user, and the password goes to storedPassword. Both are recorded
    // even when acceptPassword is false, so a test of a refused password can still see what was
    // handed over.
    bool SetUserPassword(const std::string& user, const std::string& password) override
    {
        m_events.push_back("user " + user);
        storedPassword = password;
        return acceptPassword;
    }
    int Init() override
    {
        m_events.push_back("init");
        return 1;
    }
    int ReadServiceXML() override
    {
        m_events.push_back("read list");
        return 1;
    }
    int DownloadServiceXML(int user) override
    {
        m_events.push_back("download list " + std::to_string(user));
        return 1;
    }
    void StopAll() override { m_events.push_back("stop all"); }
    void DeleteDataFile() override { m_events.push_back("delete data file"); }
    void SetPriorMarket(const std::string& label) override { m_events.push_back("prior " + label); }
    // Returns the first service added with this id, or null when there is none. The pointer does
    // not pass ownership and is valid only while the service stays in the list.
    CBaseService* GetService(int serviceId) override
    {
        for (auto& service : services)
            if (service->m_nServiceID == serviceId)
                return service.get();
        return nullptr;
    }
    CBaseService* GetServiceByLabel(std::string_view label) override
    {
        for (auto& service : services)
            if (service->m_strLabel == label)
                return service.get();
        return nullptr;
    }
    // Skips services that are not running. If two services share a label and the first is stopped,
    // this returns the second, whereas GetServiceByLabel returns the first.
    CBaseService* GetStartedServiceByLabel(std::string_view label) override
    {
        for (auto& service : services)
            if (service->m_bRunning && service->m_strLabel == label)
                return service.get();
        return nullptr;
    }

    // Owns the services. CDriverHarness::Add appends to it, and the lookups search it from the
    // front, so the order of adding decides between duplicates.
    std::vector<std::unique_ptr<CBaseService>> services;
    std::int32_t product = 0;
    std::string keptRecord, marketList, infoDirs, subNameKey, storedPassword;
    bool acceptPassword = true;

private:
    Events& m_events;
};

// Actions become events, while the two queries answer from the public fields started and
// downloading, which a test sets beforehand to choose the state the driver sees.
class CDriverWindow final : public IMainWindow
{
public:
    explicit CDriverWindow(Events& events) : m_events(events) {}
    void UpdateTitle(const std::string& hostName) override { m_events.push_back("title " + hostName); }
    void CreateTabs() override { m_events.push_back("tabs"); }
    int GetStartedFlag() const override { return started; }
    void ShowMainWindow(bool show) override { m_events.push_back(show ? "show window" : "hide window"); }
    void ShowMessageWindow() override { m_events.push_back("message window"); }
    void ShowDownloadTicks() override { m_events.push_back("download ticks"); }
    void ShowDownloadHistory() override { m_events.push_back("download history"); }
    void ShowDownloadPage() override { m_events.push_back("download page"); }
    int IsDownloading() const override { return downloading; }
    void DeleteDownloadedData() override { m_events.push_back("delete downloaded data"); }
    // As in CDriverSettings::SetUserPassword, the password is kept in a field of its own and left
    // out of the event text.
    void SignInWithHostUser(const std::string& user, const std::string& password) override
    {
        m_events.push_back("sign in " + user);
        signInPassword = password;
    }
    void SetNoticePlacement(int placement) override
    {
        m_events.push_back("placement " + std::to_string(placement));
    }

    int started = 0;
    int downloading = 0;
    std::string signInPassword;

private:
    Events& m_events;
};

// Answers yes to every question without recording it. Message texts are stored as GBK bytes, so a
// test must compare them with text in that code page.
class CRecordingPrompt final : public IPrompt
{
public:
    bool AskYesNo(const CodedText&) override { return true; }
    void ShowMessage(const CodedText& text) override { boxes.push_back(InCodePage(text, CodePage::Gbk)); }
    std::vector<std::string> boxes;
};

// The driver with its recording neighbours; the program folder is a
// temporary folder whose path is longer than seven characters.
class CDriverHarness
{
public:
    // The initialisers rely on folder being declared before registry and m_programFolder, because
    // members are built in declaration order. A given programFolder changes only the folder the
    // driver is told; the registry stays in the temporary one.
    explicit CDriverHarness(std::string programFolder = {})
        : registry(folder.Path()), m_programFolder(programFolder.empty() ? folder.Path() : programFolder)
    {
        context.settings = &sessionSettings;
        context.catalogue = &sessionSettings.catalogue;
        context.host = &host;
        CWrenStockDriver::Peers peers;
        // Messages to the host go to their own list and not into events, so their order relative
        // to the events is not kept. The result 1 is the same for every message.
        peers.sendToHost = [this](const std::string& message) {
            sent.push_back(message);
            return 1;
        };
        peers.registry = &registry;
        peers.programFolder = m_programFolder;
        peers.quit = [this] { events.push_back("quit"); };
        // The driver is created once the members it is wired to exist. Being declared after them,
        // it is also destroyed before them.
        driver = std::make_unique<CWrenStockDriver>(settings, peers);
        driver->SetMainWindow(&window);
        driver->SetLogObserver([this](const std::string& line) { log.push_back(line); });
        SetPrompt(&prompt);
    }
    ~CDriverHarness()
    {
        // Withdraws the pointer set in the constructor while the prompt still exists; otherwise it
        // would be left pointing at a destroyed member.
        SetPrompt(nullptr);
        // Deletes the services while the driver, the context and the event list are all still
        // alive, since the services hold references to the last two.
        settings.services.clear();
    }

    // T needs a constructor taking the context and the event list. Passing false for running gives
    // a service that GetService finds but GetStartedServiceByLabel does not.
    template <class T> T& Add(std::int32_t id, const std::string& label, bool running = true)
    {
        auto service = std::make_unique<T>(context, events);
        service->m_nServiceID = id;
        service->SetLabel(label);
        service->m_bRunning = running ? 1 : 0;
        // Taken before the move, which leaves the local pointer null. The reference stays valid as
        // the list grows, because growth moves the owning pointers and not the services.
        auto& ref = *service;
        settings.services.push_back(std::move(service));
        return ref;
    }

    CTempFolder folder;
    Events events;
    std::vector<std::string> sent;
    std::vector<std::string> log;
    // Serves the services through the context, while the member settings is the object the driver
    // calls. A value set in one does not show up in the other.
    CFakeSettings sessionSettings;
    CRecordingHostSender host;
    SessionContext context;
    CDriverSettings settings{events};
    CDriverWindow window{events};
    CRecordingPrompt prompt;
    platform::Registry registry;
    std::unique_ptr<CWrenStockDriver> driver;

private:
    std::string m_programFolder;
};

} // namespace drivertest
