// Helpers of the download-page tests: a catalogue of market services that
// record the downloads they are asked for, the page's controls and the main
// window as recorders, and the host link as a recorder of its replies.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "maintenance/DownloadTypes.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "settings/CSettingsManager.h"
#include "settings/ISettingsPeers.h"
#include "testsupport/CFakeClock.h"
#include "testsupport/RecordingHostSender.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace download_test {

// A "DownloadDlg" text with its %s and %d filled in order.
inline std::string FillDown(const CSettingsManager& settings, const char* key,
                            const std::vector<std::string>& values)
{
    // The text is scanned once and the values go straight to the output, so a "%s" inside a value
    // is not filled again. A "%" before any other character is copied as it is.
    const std::string text = settings.FindLngText("DownloadDlg", key);
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 's' || text[i + 1] == 'd')) {
            // A placeholder with no value left is dropped: "%s of %d" with only "3" gives "3 of ".
            // Surplus values are ignored.
            if (next < values.size())
                out += values[next++];
            // Steps onto the letter after the "%"; the loop's own increment then passes it.
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A market service that records every download it issues and every clearing;
// with `answerAtOnce` each download request is answered at once (finished),
// otherwise it stays outstanding until Answer().
class CDownService : public CBaseService
{
public:
    // The log is held by reference and shared by the services of a catalogue, so it shows the
    // order of requests across them. It has to outlive the service.
    explicit CDownService(SessionContext& context, std::vector<std::string>& log)
        : CBaseService(context), m_log(log)
    {}
    void RequestDown() override
    {
        // Service 513 asked for code 1 and kind 61441 logs "513:1:61441". The entry is written
        // before the answer, so whatever the answer sets off is logged after it.
        m_log.push_back(std::to_string(m_nServiceID) + ":" + std::to_string(m_nDownCode) + ":" +
                        std::to_string(m_nDownKind));
        // The request finishes inside this call, before RequestDown returns to its caller.
        if (answerAtOnce)
            FinishRequest();
    }
    void ClearLocalData(std::int32_t code, std::int32_t kind) override
    {
        // The "clear " prefix sets these entries apart from downloads in the same log, so a test
        // can check which came first.
        m_log.push_back("clear " + std::to_string(m_nServiceID) + ":" + std::to_string(code) + ":" +
                        std::to_string(kind));
    }
    // The outstanding request's answer arrives.
    void Answer() { FinishRequest(); }

    // Set to false before a download starts to hold it outstanding, then call Answer() for each
    // step.
    bool answerAtOnce = true;

private:
    std::vector<std::string>& m_log;
};

// The page's controls and the main window.
class CRecordingView : public IDownloadView, public IDownloadOwner
{
public:
    void SetStatusText(const std::string& text) override { status = text; }
    void SetProgressRange(int low, int high) override { range = {low, high}; }
    void SetProgressPos(int pos) override { position = pos; }
    void ShowProgress(bool show) override { progressShown = show; }
    void SetDownloadButtonText(const std::string& text) override { button = text; }
    void EnableStopButton(bool enable) override { stopEnabled = enable; }
    void EnableChoices(bool enable) override { choicesEnabled = enable; }
    // Reads the same field that ShowKindBoxes writes, so a choice set by the code under test is
    // what it reads back later.
    DownloadKinds ReadKindBoxes() override { return boxes; }
    void ShowKindBoxes(const DownloadKinds& kinds) override { boxes = kinds; }
    int IsServiceChecked(int groupId) override { return checkedGroups.contains(groupId) ? 1 : 0; }
    void FillServiceList() override { ++listFills; }
    void ShowMessage(const CodedText& text, BoxIcon) override
    {
        // Messages and questions are kept as GBK bytes, so expected texts have to be in that code
        // page too. The icon is not recorded.
        messages.push_back(InCodePage(text, CodePage::Gbk));
    }
    bool AskYesNo(const CodedText& text, BoxIcon) override
    {
        questions.push_back(InCodePage(text, CodePage::Gbk));
        return answerYes;
    }

    bool IsSignedIn() const override { return signedIn; }
    void StopServiceType(int groupId) override
    {
        // Stopping any group also signs the view out, so a later IsSignedIn returns false until a
        // test sets signedIn again.
        stoppedGroups.push_back(groupId);
        signedIn = false;
    }
    void EndDriver() override
    {
        ++driverEnded;
        // With a list set, the end of the driver is also noted among the entries others write
        // there, which lets a test check its place in the order.
        if (events)
            events->push_back("end driver");
    }
    void ShowAdPopup(const std::string& html) override { popups.push_back(html); }

    std::string status;
    std::pair<int, int> range{0, 0};
    int position = 0;
    bool progressShown = false;
    std::string button;
    bool stopEnabled = false;
    bool choicesEnabled = true;
    DownloadKinds boxes{};
    std::set<int> checkedGroups;
    int listFills = 0;
    std::vector<std::string> messages;
    std::vector<std::string> questions;
    bool answerYes = true;
    bool signedIn = true;
    std::vector<int> stoppedGroups;
    int driverEnded = 0;
    std::vector<std::string> popups;
    // Not owned; null means that only the counter records the driver's end.
    std::vector<std::string>* events = nullptr;
};

// The log page: records the lines the settings object shows there.
class CRecordingUiLog : public ISettingsUi
{
public:
    // Registers itself with the settings object and takes itself out again when destroyed, so the
    // settings object has to outlive it.
    explicit CRecordingUiLog(CSettingsManager& settings) : m_settings(settings) { settings.SetUi(this); }
    ~CRecordingUiLog() override { m_settings.SetUi(nullptr); }
    bool ReadSignInPage(SignInPageValues&) override { return false; }
    void StartServiceType(int, int) override {}
    void StopServiceType(int) override {}
    void DestroyPages() override {}
    void ShowLogInfo(const std::string& text) override { lines.push_back(text); }
    void SetStatusText(int, int, const std::string&, const std::string&) override {}
    void NavigateAd() override {}

    std::vector<std::string> lines;

private:
    CSettingsManager& m_settings;
};

// A settings object with a catalogue of groups and market services.
class CCatalogue
{
public:
    explicit CCatalogue(int product)
    {
        settings.SetHostInfo(product, "Host");
        // The session gets plain pointers to this object's own members. A test may replace them
        // afterwards, for example with a real link.
        settings.Session().host = &host;
        settings.Session().clock = &clock;
    }
    ~CCatalogue()
    {
        // The services are marked as not running before the members, and the services with them,
        // are destroyed.
        for (auto& [id, type] : settings.m_mapServiceType)
            for (auto& [sid, service] : type->m_mapService)
                service->m_bRunning = 0;
    }

    CServiceType& Group(int id, const std::string& name)
    {
        // Looking up an unknown id inserts an empty slot, which is filled below. For a group that
        // exists the name passed in is ignored, so the first call decides it.
        auto& slot = settings.m_mapServiceType[id];
        if (!slot) {
            slot = std::make_unique<CServiceType>(settings.Session());
            slot->m_nID = id;
            slot->m_strTypeName = name;
            slot->m_bStarted = 1;
        }
        return *slot;
    }

    // A running service with its code table of `codes` (label "L<code>").
    CDownService& Service(int groupId, int id, const std::vector<std::int32_t>& codes,
                          const std::string& label = "SH")
    {
        auto service = std::make_unique<CDownService>(settings.Session(), log);
        service->m_nServiceID = id;
        service->m_nTypeID = groupId;
        service->m_strName = "svc" + std::to_string(id);
        service->SetLabel(label);
        service->m_bRunning = 1;
        // The table counts as loaded even when `codes` is empty.
        service->m_bCodeTableLoaded = 1;
        for (std::int32_t code : codes)
            AddStock(*service, code, std::to_string(code));
        // The pointer is taken before ownership moves to the group; it stays usable as long as the
        // group keeps the service.
        auto* raw = service.get();
        Group(groupId, "group" + std::to_string(groupId)).AddService(std::move(service));
        // Told only after the service is in its group, so that the settings object sees the
        // complete catalogue.
        settings.CatalogueChanged();
        return *raw;
    }

    static void AddStock(CBaseService& service, std::int32_t code, const std::string& label)
    {
        StkInfo info;
        info.code = code;
        info.name = "n" + label;
        info.label = label;
        // Both maps are filled together so that code and label lead to each other: code 600000
        // added by Service has label "600000" and name "n600000". Adding a code again replaces its
        // entry.
        service.m_mapStkInfo[code] = info;
        service.m_mapLabelCode[label] = code;
    }

    std::vector<std::string> log;
    CRecordingHostSender host;
    CFakeClock clock;
    // Declared last, so it is destroyed first: the services it holds refer to the log, and its
    // session points to the host and the clock.
    CSettingsManager settings{"CHS"};
};

} // namespace download_test
