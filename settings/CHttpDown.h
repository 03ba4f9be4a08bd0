// The market-info downloader: fetches "\marketinfoupdate.xml" from the
// provider's market-info endpoint on a thread of its own, where its HTTP
// connection lives, and tells the host when the file changed. Requests arrive
// as thread messages (SendThreadData from any thread); a failing endpoint is
// tried three times in a row, an HTML page or an oversized answer once.
#pragma once

#include "foundation/net/CAsyncHttp3.h"
#include "foundation/thread/CWndThread.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class ISettingsRuntime;

class CHttpDown : public CAsyncHttp3, public CWndThread
{
public:
    // Thread messages (the `type` of SendThreadData).
    enum Message : int
    {
        kStartRequest = 1, // start the current request
        kRequestEnded = 2, // int32 reason, int32 download number: the current download ended
        kStopConnection = 3,
        kQueueRequest = 4, // an MktInfoRequest record
    };
    // Request kinds of the table; only the market-info request exists.
    static constexpr int kMarketInfo = 4;
    // Request states.
    enum RequestState : std::int32_t
    {
        kWaiting = 0,
        kRunning = 1,
        kDone = 2,
        kFailed = 3,   // for good
        kRetryDue = 4, // failed, another attempt to come
    };
    static constexpr std::int32_t kMaxAttempts = 3;
    // Limits of one fetch: seconds to connect and between received bytes, and
    // the most bytes an answer may have.
    static constexpr int kTimeoutS = 30;
    static constexpr std::size_t kMaxBodyBytes = std::size_t{4} << 20;

    struct Request
    {
        std::int32_t state = kWaiting;
        std::int32_t attempts = 0;
        std::int32_t maxAttempts = kMaxAttempts;
    };

    // The process's downloader, built on first use.
    static CHttpDown& GetInstance();

    explicit CHttpDown(IClock* clock = nullptr);
    // Ends the thread (its connection stopped there first), then the connection goes.
    ~CHttpDown() override;

    // Where the host notice goes (not owned; set before Start). Null: no notice.
    void SetRuntime(ISettingsRuntime* runtime) { m_runtime.store(runtime); }
    // Starts the thread without a periodic tick.
    void Start();
    // Stops the connection with reason 1 on the downloader thread, then the thread.
    void StopAll();

    // A copy of the request entry of `kind` (state -1 when there is none); any thread.
    Request RequestOf(int kind) const;

protected:
    void OnThreadData(int type, int len, const char* data) override;
    void OnProcessData(const char* data, int len) override;
    void OnFinishedDownload(int reason, int error) override;

private:
    void QueueRequest(std::string_view record);
    void StartNextRequest();
    void DownMktUpdateInfo();
    void FinishDownMktUpdateInfo(int reason);
    bool CheckMktUpdateInfo();
    void SendNotice();

    std::atomic<ISettingsRuntime*> m_runtime{nullptr};
    // Downloader thread only, except the table, which RequestOf reads under m_tableLock.
    std::string m_body;
    bool m_bodyTooLarge = false;
    std::int32_t m_generation = 0; // of the current download: a late end of an earlier one is ignored
    std::int32_t m_productId = 0;
    int m_currentKind = 0;
    std::string m_marketList;
    // Set when StopAll's stop reaches the thread: the end it reports (and a
    // start already queued) starts no other download, so none is left running
    // when the thread ends. Cleared by Start, before the thread runs.
    bool m_stopping = false;
    mutable std::mutex m_tableLock;
    std::map<int, Request> m_requests;
};
