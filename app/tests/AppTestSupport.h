// Shared helpers of the window tests: a screen with a chosen work area and
// cursor, recorders for links and services, a private program folder with a
// node store, GBK text, and the HTTP test peer on 127.0.0.1.
#pragma once

#include "app/IDesktop.h"
#include "app/IUrlOpener.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/store/CDataManager.h"
#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"
#include "services/content/ContentUiPeers.h"
#include "testsupport/GbkText.h"
#include "testsupport/ScopedVariable.h"
#include "testsupport/ScopedZone.h"
#include "testsupport/WaitFor.h"
#include "tools/httpfixture/FixtureTimers.h"
#include "tools/httpfixture/HttpFixtureServer.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMouseEvent>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QThread>
#include <QToolTip>
#include <QWidget>
#include <QtGlobal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace app_test {

// Spins the event loop until `done` holds or `boundMs` passes.
inline bool Spin(const std::function<bool()>& done, int boundMs = kWaitForBoundMs)
{
    return WaitFor(done, boundMs);
}

// Runs the deferred deletions that are due.
inline void RunDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class CFakeDesktop : public IDesktop
{
public:
    int ScreenWidth() const override { return screenWidth; }
    QRect WorkArea() const override { return workArea; }
    QPoint CursorPos() const override { return cursor; }

    int screenWidth = 800;
    QRect workArea{0, 0, 800, 600};
    QPoint cursor{-1000, -1000};
};

class CRecordingUrlOpener : public IUrlOpener
{
public:
    bool OpenUrl(const std::string& url) override
    {
        urls.push_back(url);
        return true;
    }
    std::vector<std::string> urls;
};

class CFakeMessageService : public IGroupMessageService
{
public:
    explicit CFakeMessageService(std::string name) : m_name(std::move(name)) {}
    std::string GetName() const override { return m_name; }
    void ShowMessage(std::int32_t groupId, std::int32_t number) override
    {
        shown.push_back({groupId, number});
    }
    void OnHtmlDlgClosed(IHtmlViewer& viewer) override
    {
        closed.push_back(&viewer);
        if (destroyOnClose)
            viewer.Destroy();
    }

    std::vector<std::pair<std::int32_t, std::int32_t>> shown;
    std::vector<IHtmlViewer*> closed;
    bool destroyOnClose = true;

private:
    std::string m_name;
};

class CFakeDirectory : public IMessageDirectory
{
public:
    IGroupMessageService* GetService(std::int32_t serviceId) override
    {
        auto it = services.find(serviceId);
        return it == services.end() ? nullptr : it->second;
    }
    std::string GetGroupName(std::int32_t serviceId, std::int32_t groupId) override
    {
        auto it = groupNames.find({serviceId, groupId});
        return it == groupNames.end() ? std::string() : it->second;
    }

    std::map<std::int32_t, IGroupMessageService*> services;
    std::map<std::pair<std::int32_t, std::int32_t>, std::string> groupNames;
};

// Local time in the zone of the Chinese markets (UTC+8, no summer time) for
// the life of the object, whatever zone the machine has.
class CShanghaiTime : public CScopedZone
{
public:
    CShanghaiTime() : CScopedZone("Asia/Shanghai") {}
};

// A private program folder (TICKPUMP_HOME) with an open node store.
class CProgramFolder
{
public:
    CProgramFolder() : m_home("TICKPUMP_HOME", m_dir.path().toStdString())
    {
        EXPECT_EQ(store.Initialize(), 1);
    }
    ~CProgramFolder() { store.Release(); }

    std::string Path() const { return m_dir.path().toStdString(); }
    std::string File(const std::string& name) const { return Path() + "/" + name; }

    CDataManager store;

private:
    QTemporaryDir m_dir;
    CScopedVariable m_home;
};

// One group-message index record as the service stores it.
struct IndexEntry
{
    std::int32_t number;
    std::int32_t withdrawn;
    std::uint32_t time;
    std::string title;
};

inline std::string MakeIndex(const std::vector<IndexEntry>& entries)
{
    ByteWriter out;
    for (const IndexEntry& entry : entries) {
        out.I32(entry.number).I32(entry.withdrawn).U32(entry.time);
        std::string title = entry.title.substr(0, 260);
        title.resize(260, '\0');
        out.Bytes(title.data(), title.size());
    }
    return out.Take();
}

// Replaces the group's index node by the records (numbers ascending), as a
// record-structured node of 272-byte records keyed by their number.
inline void StoreIndex(CDataManager& store, std::int32_t serviceId, std::int32_t groupId,
                       const std::string& data)
{
    NodePath path{static_cast<std::uint16_t>(serviceId), static_cast<std::uint16_t>(groupId), 0xF300};
    static std::int32_t version = 0;
    std::int32_t newest = 0;
    if (data.size() >= 272)
        std::memcpy(&newest, data.data() + (data.size() / 272 - 1) * 272, 4);
    store.SetDataByPath(path, ++version, newest, NodeFlagStructured | NodeFlagInMemory, 272u << 16, data, 0);
}

// The HTTP test peer on 127.0.0.1 in this thread, with a manual clock for
// delays, its requests parsed from its log; TICKPUMP_WEB_BASE points at it.
class CWebFixture
{
public:
    explicit CWebFixture(const std::string& scriptText)
    {
        HttpScript script;
        std::string error;
        EXPECT_TRUE(script.Parse(scriptText, ".", &error)) << error;
        HttpFixtureOptions options;
        options.logSink = [this](const std::string& line) { m_log.push_back(line); };
        server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(script), &timers);
        EXPECT_TRUE(server->Listen());
        m_base = std::make_unique<CScopedVariable>("TICKPUMP_WEB_BASE", Base());
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(server->Port()); }

    // The logged requests, parsed.
    std::vector<QJsonObject> Requests() const
    {
        std::vector<QJsonObject> requests;
        for (const std::string& line : m_log) {
            QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (json["event"] == "request")
                requests.push_back(json);
        }
        return requests;
    }
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const QJsonObject& request : Requests())
            paths.push_back(request["path"].toString().toStdString());
        return paths;
    }
    const std::vector<std::string>& Log() const { return m_log; }

    ManualFixtureTimers timers;
    std::unique_ptr<HttpFixtureServer> server;

private:
    std::vector<std::string> m_log;
    std::unique_ptr<CScopedVariable> m_base;
};

inline void SendMouse(QWidget* widget, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
                      Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(local), QPointF(global), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The size of the tip of `text` as Qt shows it on the screen (its label
// wraps a text too wide for the screen); empty when no tip shows.
inline QSize ShownTipSize(const QString& text)
{
    QToolTip::showText(QPoint(10, 10), text);
    QSize size;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            size = widget->size();
    QToolTip::hideText();
    return size;
}

} // namespace app_test
