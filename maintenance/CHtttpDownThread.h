// The quick history download's worker (host product 151): a thread of its own
// that takes the page's numbered work items and fetches, one at a time, the
// list file "downlist.xml", the archives of history data and the sector
// blocks "StkBlock.zip" from the history-data endpoint; each archive is
// unpacked into the program's "data/Temporary" folder and announced to the
// host with a QuickFileNotice.
//
// Page and worker share nothing: a work item carries a copy of the page's
// choices, the worker owns its queue, body and list, and reaches the page only
// through IQuickDownPage, whose calls the page turns into queued messages to
// its own thread (nothing waits for the page). The page's destructor stops the
// worker and waits for it.
//
// Every file has a lifetime, so that a server that trickles cannot hold a run;
// a file that does not arrive whole, cannot be written or unpacked, or names
// no date joins the names not fetched and the run goes on. Plain HTTP, and
// nothing authenticates the archives: they are only kept inside their folders.
#pragma once

#include "foundation/core/CodedText.h"
#include "foundation/net/CAsyncHttp3.h"
#include "foundation/thread/CWndThread.h"
#include "maintenance/CArchiveStage.h"
#include "maintenance/CBodyFile.h"
#include "maintenance/CMaintenanceJob.h"
#include "maintenance/DownList.h"
#include "maintenance/QuickDownloadPlan.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// What the worker tells the page; called on the worker thread.
class IQuickDownPage
{
public:
    virtual ~IQuickDownPage() = default;
    // The list file has been handled (0x4C8 with wParam 0): the page posts the run's item.
    virtual void OnListHandled() = 0;
    // The run has ended with `text` for the status line (0x4C8 with wParam 3).
    virtual void OnRunEnded(const std::string& text) = 0;
    // A box with an OK button.
    virtual void ShowMessage(const CodedText& text) = 0;
    virtual void EnableStart(bool on) = 0;
    virtual void EnableStop(bool on) = 0;
    virtual void ShowProgress(std::int32_t total, std::int32_t pos) = 0;
};

struct QuickDownSettings
{
    std::string baseUrl;    // the history-data endpoint, "http://host[:port]/History/data"
    std::string programDir; // the body files and "data/Temporary"
    std::string parentDir;  // the host's folder, whose "StkBlock" holds the block files
    // Sends a frame to the host (dropped while the link is down).
    std::function<int(const std::string&)> sendToHost;
    IClock* clock = nullptr;
    int timeoutS = 10;
    int lifetimeS = 10 * 60;
    std::uint64_t maxBody = std::uint64_t{512} << 20;
    std::uint64_t maxList = kMaxDownListBytes;
    ArchiveLimits limits;
};

class CHtttpDownThread : public CWndThread
{
public:
    enum WorkItem : int
    {
        kFetchList = 0,
        kDefaultRun = 1,
        kRangeRun = 2,
        kStop = 4,
        kBlocksOnly = 5,
    };

    // The downloader: fetches one URL at a time and handles each finished
    // file. Lives on the worker thread (tests drive it on their own).
    class CDownloadHttp : public CAsyncHttp3
    {
    public:
        explicit CDownloadHttp(QuickDownSettings settings);
        ~CDownloadHttp() override;

        void SetPage(IQuickDownPage* page) { m_page = page; }
        void OnWorkItem(int item, const QuickChoices& choices);

        void OnProcessData(const char* data, int len) override;
        void OnFinishedDownload(int reason, int error) override;

        bool ParseDownList(const std::string& body);
        // Fetches the queue's first URL; a URL that cannot be fetched joins the
        // names not fetched and the next is tried.
        void StartNextFile();
        // The file step of an archive that arrived whole (or not: `complete`).
        void UnzipAll(bool complete);
        // Unpacks the block archive into the host's "StkBlock" and, when it
        // came out whole, puts its files in place of the block files there
        // (the user's own list "自选股.SBK" is kept unless the archive holds
        // one). False with the reason in *why; nothing is changed then.
        bool ReplaceBlockFiles(const std::string& zipPath, std::string* why);

        const QuickQueue& Queue() const { return m_queue; }
        const std::vector<std::string>& NotFound() const { return m_notFound; }
        const DownList& List() const { return m_list; }
        std::int32_t Total() const { return m_total; }
        std::int32_t Pos() const { return m_pos; }
        int WorkType() const { return m_workType; }

    private:
        void Fetch(const std::string& url);
        void ResetRun();
        void EndRun(const std::string& text);
        void StartRun();
        void ListEnded(bool complete);
        void BlocksEnded(bool complete);
        // The archive of the file that arrived moved into its place, under the
        // program folder's job lock (CMaintenanceJob).
        bool HandleArchive(std::string* why);
        bool MoveInArchive(std::string* why);
        std::string NotFoundText() const;
        std::optional<platform::FolderHandle> TemporaryFolder(std::string* why) const;

        QuickDownSettings m_settings;
        IQuickDownPage* m_page = nullptr;
        CBodyFile m_body;
        CMaintenanceJob m_job{CMaintenanceJob::WhenBusy::Dropped};
        bool m_bodyRefused = false;
        int m_workType = -1;
        std::string m_fileName;
        std::int32_t m_fileWeight = 0;
        QuickQueue m_queue;
        std::int32_t m_total = 0;
        std::int32_t m_pos = 0;
        std::vector<std::string> m_notFound;
        DownList m_list;
    };

    CHtttpDownThread(QuickDownSettings settings, IQuickDownPage* page);
    ~CHtttpDownThread() override;

    // Posts a work item with a copy of the choices; 1 when queued.
    int Post(int item, const QuickChoices& choices);

protected:
    void OnThreadInit() override;
    void OnThreadExit() override;
    void OnThreadData(int type, int len, const char* data) override;

private:
    QuickDownSettings m_settings;
    IQuickDownPage* m_page;
    std::unique_ptr<CDownloadHttp> m_http; // worker thread only
    std::mutex m_lock;
    std::uint64_t m_nextId = 0;
    std::map<std::uint64_t, QuickChoices> m_choices; // by the id a posted item carries
};
