// Helpers of the start-manager tests: services that record their start, stop
// and rights, a start gate and notice pop-ups that record what they are asked,
// and a settings object with a catalogue whose manager is ticked by hand on a
// fake clock. Everything the manager and the services do lands in one ordered
// list of short events.
#pragma once

#include "SettingsTestSupport.h"
#include "foundation/core/StringUtil.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "session/SessionPeers.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"
#include "settings/CStartManager.h"
#include "testsupport/CFakeClock.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Records "start N", "stop N" (when it runs) and "right N R"; with
// readyOnStart its first whole-market data "arrive" as it starts.
class CStartService : public CBaseService
{
public:
    CStartService(SessionContext& context, std::vector<std::string>& events, const bool& readyOnStart)
        : CBaseService(context), m_events(events), m_readyOnStart(readyOnStart)
    {}
    void Start() override
    {
        m_events.push_back("start " + std::to_string(m_nServiceID));
        CBaseService::Start();
    }
    void Stop() override
    {
        if (m_bRunning)
            m_events.push_back("stop " + std::to_string(m_nServiceID));
        CBaseService::Stop();
    }
    void OnStart() override { m_bBasicLoaded = m_readyOnStart ? 1 : 0; }
    void ProcessHostRequest(std::int32_t kind, std::int32_t value) override
    {
        m_events.push_back("right " + std::to_string(m_nServiceID) + " " + std::to_string(kind) + ":" +
                           std::to_string(value));
    }

private:
    std::vector<std::string>& m_events;
    const bool& m_readyOnStart;
};

// The main window as the manager sees it: the start gate's stop (the type
// stops; when no type runs any more the cycle closes and the manager resets)
// and the notice pop-ups.
class CStartGateUi : public ISettingsUi, public ISessionUi
{
public:
    CStartGateUi(CSettingsManager& settings, std::vector<std::string>& events)
        : m_settings(settings), m_events(events)
    {}
    CStartManager* manager = nullptr;

    // ISettingsUi
    bool ReadSignInPage(SignInPageValues&) override { return false; }
    void StartServiceType(int typeId, int serverId) override
    {
        m_events.push_back("starttype " + std::to_string(typeId) + " " + std::to_string(serverId));
    }
    void StopServiceType(int typeId) override
    {
        m_events.push_back("stoptype " + std::to_string(typeId));
        if (auto* type = m_settings.FindServiceType(typeId))
            type->Stop();
        bool anyStarted = false;
        for (auto& [id, type] : m_settings.m_mapServiceType)
            anyStarted = anyStarted || type->m_bStarted;
        if (!anyStarted && manager)
            manager->Reset();
    }
    void DestroyPages() override {}
    void ShowLogInfo(const std::string& text) override { logPage.push_back(text); }
    void SetStatusText(int typeId, int serverId, const std::string& state, const std::string& remark) override
    {
        rows.push_back(std::to_string(typeId) + "|" + std::to_string(serverId) + "|" + state + "|" + remark);
    }
    void NavigateAd() override {}

    // ISessionUi
    void ShowNotice(const std::string& text, int kind, int, int stayMs) override
    {
        m_events.push_back("notice " + std::to_string(kind) + " " + std::to_string(stayMs) + " " + text);
    }
    void HideNotices() override {}
    void OnSignedIn(int) override {}
    void ShowMessage(const CodedText& text) override { messages.push_back(InCodePage(text, CodePage::Gbk)); }
    void OpenUrl(const std::string&) override {}
    bool ReadSignInBoxes(std::string& user, std::string& password) override
    {
        user = "alice";
        password = "secret";
        return true;
    }
    void ShowServerSpeed(int) override {}
    void ShowAdPopup(const std::string&, int) override {}

    std::vector<std::string> logPage;
    std::vector<std::string> rows;
    std::vector<std::string> messages;

private:
    CSettingsManager& m_settings;
    std::vector<std::string>& m_events;
};

// A settings object with the catalogue `list`, its start manager installed
// and ticked by hand, on a fake clock.
class CStartHarness
{
public:
    explicit CStartHarness(const std::string& list, std::int32_t product = 2)
    {
        settings.SetSecretStore(&store);
        settings.Session().clock = &clock;
        settings.Session().ui = &ui;
        settings.SetUi(&ui);
        for (const char* name : {"CSHService", "COFService", "CSFService", "CSHServiceHisSyns", "CZTService",
                                 "CIMService", "CServerCalcService", "CMCService", "CTWService"})
            settings.ServiceFactory().Register(name, [this](SessionContext& context) {
                return std::make_unique<CStartService>(context, events, readyOnStart);
            });
        settings.SetHostInfo(product, "Host");
        EXPECT_EQ(settings.ParseServiceXML(list), 1);
        manager.SetClock(&clock);
        manager.Install();
        ui.manager = &manager;
        manager.SetLogObserver([this](const std::string& line) { OnLog(line); });
    }

    CBaseService& Service(int id) { return *settings.GetService(id); }
    CServiceType& Type(int id) { return *settings.FindServiceType(id); }
    // Starts the service and lets its first whole-market data arrive.
    void RunReady(int id)
    {
        Service(id).Start();
        Service(id).m_bBasicLoaded = 1;
    }
    void Grant(std::initializer_list<int> ids)
    {
        for (int id : ids)
            manager.AddStartList(id);
    }
    void Tick(int stepMs)
    {
        clock.Advance(stepMs);
        manager.OnCtrlTimer();
        ++ticks;
    }
    // Ticks until the manager is idle (at most maxTicks); the ticks taken.
    int Drive(int stepMs, int maxTicks = 200)
    {
        int taken = 0;
        while (manager.CurrentMarket() != -1 && taken < maxTicks) {
            Tick(stepMs);
            ++taken;
        }
        return taken;
    }
    std::string Lng(const char* section, const char* key) const { return settings.FindLngText(section, key); }

    TempProgramFolder folder;
    CMemorySecretStore store;
    CFakeClock clock;
    std::vector<std::string> events;
    bool readyOnStart = true;
    bool traceCurrent = false; // also the "current market" line of every tick
    int ticks = 0;
    CSettingsManager settings{"CHS"};
    CStartGateUi ui{settings, events};
    CStartManager manager{settings};

private:
    // The manager's log lines as short events ("add N", "seq A B", "cur N/S",
    // "stopped N", "timeout N after MS", "done N", "all done", "prior L").
    void OnLog(const std::string& line)
    {
        const std::string head = Gbk("启动管理 - ");
        if (line.rfind(head, 0) != 0) {
            events.push_back("log " + line);
            return;
        }
        const std::string rest = line.substr(head.size());
        auto starts = [&](const char* utf8) { return rest.rfind(Gbk(utf8), 0) == 0; };
        auto number = [&](const char* utf8) { return std::stoi(rest.substr(Gbk(utf8).size())); };
        if (starts("添加启动市场")) {
            events.push_back("add " + std::to_string(number("添加启动市场")));
        } else if (starts("设置优先市场")) {
            events.push_back("prior " + rest.substr(Gbk("设置优先市场").size()));
        } else if (starts("启动序列: ")) {
            std::string list = rest.substr(Gbk("启动序列: ").size());
            if (!list.empty() && list.back() == ' ')
                list.pop_back();
            events.push_back(list.empty() ? "seq" : "seq " + list);
        } else if (starts("当前市场:")) {
            if (traceCurrent) {
                int market = 0, state = 0;
                std::sscanf(rest.substr(Gbk("当前市场:").size()).c_str(), "%d", &market);
                state = std::stoi(rest.substr(rest.rfind(':') + 1));
                events.push_back("cur " + std::to_string(market) + "/" + std::to_string(state));
            }
        } else if (starts("开始启动市场")) {
            startedAt[number("开始启动市场")] = clock.TickMs();
        } else if (starts("停止启动市场")) {
            events.push_back("stopped " + std::to_string(number("停止启动市场")));
        } else if (starts("启动市场")) {
            const int id = number("启动市场");
            events.push_back("timeout " + std::to_string(id) + " after " +
                             std::to_string(clock.TickMs() - startedAt[id]));
        } else if (starts("完成启动市场")) {
            events.push_back("done " + std::to_string(number("完成启动市场")));
        } else if (starts("全部市场启动完成")) {
            events.push_back("all done");
        } else {
            events.push_back("log " + line);
        }
    }

    std::map<int, std::int64_t> startedAt;
};
