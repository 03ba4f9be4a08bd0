// What the download pages' tests share: a local HTTP peer (tools/httpfixture
// in-process) serving the files of a folder of its own, zip archives built in
// memory, and files written with their folders.
#pragma once

#include "testsupport/TempFolder.h"
#include "tools/httpfixture/HttpFixtureServer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>
#include <zip.h>

namespace page_test {

// A zip archive of the entries (name, bytes), deflated.
inline std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries)
{
    CTempFolder temp;
    const std::string path = temp / "a.zip";
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    for (const auto& [name, bytes] : entries) {
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 0);
        zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    return ReadFileBytes(path);
}

// Writes the file, making its folders.
inline void Put(const std::string& path, const std::string& bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// An HTTP server on 127.0.0.1 answering from `script`, whose "file:" bodies
// are `files` (name, bytes). Runs on the test thread's event loop; with
// `timers`, delays and trickle steps pass only when the test moves them.
class CHttpPeer
{
public:
    explicit CHttpPeer(const std::string& script, const std::map<std::string, std::string>& files = {},
                       IFixtureTimers* timers = nullptr)
    {
        for (const auto& [name, bytes] : files)
            Put(m_files / name, bytes);
        HttpScript parsed;
        std::string error;
        EXPECT_TRUE(parsed.Parse(script, m_files.Path(), &error)) << error;
        HttpFixtureOptions options;
        options.logSink = [this](const std::string& line) { m_log.push_back(line); };
        m_server = std::make_unique<HttpFixtureServer>(std::move(options), std::move(parsed), timers);
        EXPECT_TRUE(m_server->Listen());
    }

    std::string Base() const { return "http://127.0.0.1:" + std::to_string(m_server->Port()); }
    // The paths requested so far, in order.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const auto& line : m_log) {
            const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (object.value("event").toString() == "request")
                paths.push_back(object.value("path").toString().toStdString());
        }
        return paths;
    }

private:
    CTempFolder m_files;
    std::vector<std::string> m_log;
    std::unique_ptr<HttpFixtureServer> m_server;
};

} // namespace page_test
