// Helpers of the node store's tests: a private program folder per test, a
// scripted fault seam for the storage file, a prompt that records its texts,
// and a sink that collects storage error notices.
#pragma once

#include "foundation/core/Prompt.h"
#include "foundation/store/CStorage.h"
#include "testsupport/TempFolder.h"

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// Points TICKPUMP_HOME at a fresh empty folder for the test's lifetime.
class CTempHome
{
public:
    std::string Path() const { return m_home.Path(); }
    std::string StoreFile() const { return Path() + "/data/data.st"; }
    std::string ErrorLog() const { return Path() + "/solfslog/SOLFSWriteError.log"; }
    std::string ReadErrorLog() const { return ReadFileBytes(ErrorLog()); }

private:
    CTempProgramFolder m_home;
};

// Fails chosen storage steps and counts every step; installs itself while it lives.
class CScriptedFaults final : public IStorageFaults
{
public:
    CScriptedFaults() { CStorage::SetFaults(this); }
    ~CScriptedFaults() override { CStorage::SetFaults(nullptr); }

    int FailOperation(StorageOp op, std::string_view path) override
    {
        std::lock_guard lock(m_lock);
        ++m_counts[op];
        m_paths[op].emplace_back(path);
        auto it = m_failures.find(op);
        if (it == m_failures.end())
            return 0;
        if (!it->second.pathPart.empty() && path.find(it->second.pathPart) == std::string_view::npos)
            return 0;
        return it->second.code;
    }
    bool ReportCorrupted() override { return corrupted.load(); }
    bool ReportReadOnly() override { return readOnly.load(); }

    // Makes `op` fail with `code` for paths containing `pathPart` (any path when empty).
    void Fail(StorageOp op, int code, std::string pathPart = {})
    {
        std::lock_guard lock(m_lock);
        m_failures[op] = Failure{code, std::move(pathPart)};
    }
    void Clear()
    {
        std::lock_guard lock(m_lock);
        m_failures.clear();
        m_counts.clear();
        m_paths.clear();
    }
    int Count(StorageOp op)
    {
        std::lock_guard lock(m_lock);
        return m_counts[op];
    }
    std::vector<std::string> Paths(StorageOp op)
    {
        std::lock_guard lock(m_lock);
        return m_paths[op];
    }

    std::atomic<bool> corrupted{false};
    std::atomic<bool> readOnly{false};

private:
    struct Failure
    {
        int code;
        std::string pathPart;
    };
    std::mutex m_lock;
    std::map<StorageOp, Failure> m_failures;
    std::map<StorageOp, int> m_counts;
    std::map<StorageOp, std::vector<std::string>> m_paths;
};

// Records the texts of message boxes (the program's and the servers' apart)
// and answers questions as told; installs itself while it lives.
class CRecordingPrompt final : public IPrompt
{
public:
    CRecordingPrompt() { SetPrompt(this); }
    ~CRecordingPrompt() override { SetPrompt(nullptr); }
    bool AskYesNo(const CodedText& text) override
    {
        std::lock_guard lock(m_lock);
        questions.push_back(InCodePage(text, CodePage::Gbk));
        return answer;
    }
    void ShowMessage(const CodedText& text) override
    {
        std::lock_guard lock(m_lock);
        messages.push_back(InCodePage(text, CodePage::Gbk));
    }
    void ShowServerMessage(const CodedText& text) override
    {
        std::lock_guard lock(m_lock);
        serverMessages.push_back(InCodePage(text, CodePage::Gbk));
    }
    bool answer = true;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
    std::vector<std::string> serverMessages; // the texts a server chose

private:
    std::mutex m_lock;
};

// Collects the storage error notices of a tree.
class CNoticeCollector
{
public:
    auto Sink()
    {
        return [this](const std::string& notice) {
            std::lock_guard lock(m_lock);
            m_notices.push_back(notice);
        };
    }
    std::vector<std::string> Notices()
    {
        std::lock_guard lock(m_lock);
        return m_notices;
    }
    // The codes of the notices, in order.
    std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (auto& notice : Notices())
            if (notice.size() >= 8)
                codes.push_back(static_cast<unsigned char>(notice[4]) | static_cast<unsigned char>(notice[5])
                                                                            << 8);
        return codes;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_notices;
};
