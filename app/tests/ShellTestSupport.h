// Helpers of the application shell's tests: timers fired by hand, a recording
// main window, the group-information service, and screens with the task bar on
// each side (GBK text and the rest come from AppTestSupport.h).
#pragma once

#include "app/IShellOwner.h"
#include "app/TimerSet.h"
#include "app/WorkAreaPlacement.h"
#include "app/tests/AppTestSupport.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"

#include <map>
#include <memory>
#include <string>

namespace app_test {

// Timers that run only when the test fires them.
class CFakeTimerSet final : public ITimerSet
{
public:
    void Start(int id, int periodMs) override { running[id] = periodMs; }
    void Stop(int id) override { running.erase(id); }
    bool IsActive(int id) const override { return running.count(id) != 0; }
    // The period of a running timer; -1 when it does not run.
    int Period(int id) const
    {
        auto found = running.find(id);
        return found == running.end() ? -1 : found->second;
    }

    std::map<int, int> running;
};

// The main window as the tray and the notices see it.
class CRecordingOwner final : public IShellOwner
{
public:
    bool IsMainWindowVisible() const override { return visible; }
    QRect MainWindowArea() const override { return visible ? area : QRect(); }
    void ShowMainWindow() override
    {
        visible = true;
        ++shown;
    }
    void HideMainWindow() override
    {
        visible = false;
        ++hidden;
    }
    void ShowMessageWindow() override { ++messageWindowShown; }

    bool visible = false;
    QRect area; // where it stands while visible
    int shown = 0;
    int hidden = 0;
    int messageWindowShown = 0;
};

// Puts the group-information service (2049) into the catalogue; returns it, not running.
inline CBaseService* AddGroupInfoService(CSettingsManager& settings)
{
    auto type = std::make_unique<CServiceType>(settings.Session());
    type->m_nID = 7;
    auto service = std::make_unique<CBaseService>(settings.Session());
    service->m_nServiceID = kGroupInfoServiceId;
    CBaseService* added = type->AddService(std::move(service));
    settings.m_mapServiceType[7] = std::move(type);
    return added;
}

// A 1024 x 768 screen with a 40-pixel task bar on the given side.
inline ScreenAreas ScreenWithTaskbar(TaskbarSide side)
{
    const QRect screen(0, 0, 1024, 768);
    switch (side) {
    case TaskbarSide::Top:
        return {screen, QRect(0, 40, 1024, 728)};
    case TaskbarSide::Left:
        return {screen, QRect(40, 0, 984, 768)};
    case TaskbarSide::Right:
        return {screen, QRect(0, 0, 984, 768)};
    case TaskbarSide::Bottom:
        break;
    }
    return {screen, QRect(0, 0, 1024, 728)};
}

} // namespace app_test
