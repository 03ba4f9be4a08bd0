// Shared pieces of the archive and quick-download tests: an HTTP peer
// (tools/httpfixture in-process) serving files of a temporary folder, and the
// host tree and zip builders of the upgrade's tests.
#pragma once

#include "maintenance/tests/UpgradeTestSupport.h"
#include "testsupport/WaitFor.h"
#include "tools/httpfixture/FixtureTimers.h"
#include "tools/httpfixture/HttpFixtureServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace download_test {

using upgrade_test::FilesBelow;
using upgrade_test::HostTree;
using upgrade_test::MakeZip;
using upgrade_test::ReadFile;
using upgrade_test::WriteFile;
using upgrade_test::ZipEntry;

// An HTTP server on 127.0.0.1 answering from `script`, whose "file:" bodies
// lie in Files(). Runs on the test thread's event loop (WaitFor pumps it).
class HttpPeer
{
public:
    explicit HttpPeer(const std::string& script, const std::map<std::string, std::string>& files = {},
                      IFixtureTimers* timers = nullptr)
    {
        for (const auto& [name, bytes] : files)
            Put(name, bytes);
        HttpScript parsed;
        std::string error;
        EXPECT_TRUE(parsed.Parse(script, m_files.Path(), &error)) << error;
        HttpFixtureOptions options;
        options.logSink = [this](const std::string& line) {
            std::lock_guard lock(m_lock);
            m_log.push_back(line);
        };
        m_server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(parsed), timers);
        EXPECT_TRUE(m_server->Listen());
    }

    // Writes a file that a "file:" body names.
    void Put(const std::string& name, const std::string& bytes) { WriteFile(m_files / name, bytes); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_server->Port()); }
    HttpFixtureServer& Server() { return *m_server; }

    // The paths requested so far, in order.
    std::vector<std::string> Paths()
    {
        std::lock_guard lock(m_lock);
        std::vector<std::string> paths;
        for (const auto& line : m_log) {
            auto object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (object.value("event").toString() == "request")
                paths.push_back(object.value("path").toString().toStdString());
        }
        return paths;
    }

private:
    CTempFolder m_files;
    std::unique_ptr<HttpFixtureServer> m_server;
    std::mutex m_lock;
    std::vector<std::string> m_log;
};

} // namespace download_test
