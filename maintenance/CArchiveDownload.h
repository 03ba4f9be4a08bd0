// The archive downloads of the regional edition's download page: the F10
// company profiles ("f10.zip") and the monthly revenue ("sandpiper.zip"),
// fetched below the service list's base URL and unpacked into the host's DATA
// folder. Each is one object (CDownloadHttpF10, CDownloadHttpMonth) that the
// page's queue starts, pauses, resumes and stops and whose state and progress
// it reads (IArchiveDownload); the page is reached through IArchiveOwner. The body goes to a temporary file
// in the program folder as it arrives (capped); a complete 2xx body becomes the archive, which is unpacked
// through a staging folder (CArchiveStage) and moves in only whole. Plain HTTP, as the service list gives it:
// nothing authenticates the archives. User-interface thread only.
#pragma once

#include "foundation/net/CAsyncHttp3.h"
#include "maintenance/CArchiveStage.h"
#include "maintenance/CBodyFile.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/DownloadTypes.h"

#include <cstdint>
#include <string>

// The states of ArchiveDownState by their names in this file.
constexpr std::int32_t kArchiveIdle = ArchiveIdle;
constexpr std::int32_t kArchiveRunning = ArchiveRunning;
constexpr std::int32_t kArchivePaused = ArchivePaused;
constexpr std::int32_t kArchiveEnded = ArchiveEnded;
constexpr std::int32_t kArchiveComplete = ArchiveComplete;

class CArchiveDownload : public CAsyncHttp3, public IArchiveDownload
{
public:
    struct Setup
    {
        const char* urlTail;         // "/f10.zip"
        const char* fileName;        // "f10.zip"
        const char* emptyLine;       // "F10 Data is empty."
        const char* createFailLine;  // "open F10.zip failed. error message: %s."
        const char* serverCloseKey;  // "DownF10ServerClose"
        const char* timeCloseKey;    // "DownF10TimeClose"
        const char* userCloseKey;    // "DownF10UserClose"
        const char* completeKey;     // "DownF10Complete"
        const char* unpackFailedKey; // "DownF10UnzipFailed"
    };
    struct Folders
    {
        std::string programDir; // the body and the archive file
        std::string parentDir;  // the host's folder, whose "DATA" receives the entries
    };
    static constexpr int kTimeoutS = 60;
    // A download may last this long at most, so that a trickling server cannot hold it.
    static constexpr int kLifetimeS = 30 * 60;
    static constexpr std::uint64_t kMaxBody = std::uint64_t{512} << 20;
    static constexpr const char* kNotFoundTitle = "<TITLE>404 Not Found</TITLE>";
    // The archives' names in the program folder while they are unpacked.
    static constexpr const char* kF10FileName = "f10.zip";
    static constexpr const char* kMonthFileName = "sandpiper.zip";

    CArchiveDownload(const Setup& setup, IClock* clock);
    ~CArchiveDownload() override;

    // m_owner: null until the page's window is made; while null, received
    // data and endings are ignored.
    void SetOwner(IArchiveOwner* owner) { m_owner = owner; }
    void SetFolders(Folders folders) { m_folders = std::move(folders); }
    // Tests shorten these.
    void SetLifetime(int seconds) { m_lifetimeS = seconds; }
    void SetLimits(std::uint64_t maxBody, ArchiveLimits limits)
    {
        m_maxBody = maxBody;
        m_limits = limits;
    }

    // The page's start and resume: state 1, then the download of baseUrl +
    // the archive's tail, from its first byte. A download that cannot start
    // ends at once in state 3 with the server-failure text. True when started.
    bool Start(const std::string& baseUrl);
    // The page's pause and stop: the connection is stopped (the ending reports
    // reason 1), then state 2, or 0 unless the archive is complete.
    void Pause();
    void Stop();

    std::int32_t State() const { return m_downState; }
    void SetState(std::int32_t state) { m_downState = state; }
    const Setup& Names() const { return m_setup; }

    // --- IArchiveDownload: the download page's queue
    std::int32_t DownState() const override { return m_downState; }
    void SetDownState(std::int32_t state) override { m_downState = state; }
    // As Start, with the whole URL (the base and the archive's tail).
    bool StartDownload(const std::string& url, int timeoutSeconds) override;
    // The connection stops; the ending reports the user's stop.
    void StopDownload(int reason) override;
    std::int64_t ExpectedBytes() const override { return m_download.ExpectedLength(); }
    std::int64_t ReceivedBytes() const override { return m_download.Received(); }

    void OnProcessData(const char* data, int len) override;
    void OnFinishedDownload(int reason, int error) override;

private:
    bool StartUrl(const std::string& url, int timeoutS);
    void EndWith(const char* key, bool box);
    void Complete();
    void MoveInArchive();

    Setup m_setup;
    IArchiveOwner* m_owner = nullptr;
    Folders m_folders;
    CBodyFile m_body;
    CMaintenanceJob m_job{
        CMaintenanceJob::WhenBusy::Dropped}; // held while the archive is kept, unpacked and moved in
    std::int32_t m_downState = kArchiveIdle;
    int m_lifetimeS = kLifetimeS;
    std::uint64_t m_maxBody = kMaxBody;
    ArchiveLimits m_limits;
    std::string m_tail; // its last bytes, so that a title split across receives is found
    bool m_titleSeen = false;
    bool m_bodyRefused = false; // the body could not be kept: the download was stopped
};

class CDownloadHttpF10 final : public CArchiveDownload
{
public:
    explicit CDownloadHttpF10(IClock* clock = nullptr);
};

class CDownloadHttpMonth final : public CArchiveDownload
{
public:
    explicit CDownloadHttpMonth(IClock* clock = nullptr);
};
