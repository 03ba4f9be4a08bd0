// Asynchronous HTTP GET through the system's HTTP service with the system's
// proxy configuration; used for the server-list and directory downloads.
// The end of each download is reported once through OnFinished.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;
class QUrl;

class CWinHttpAsyncDown
{
public:
    // Opens the session on the calling thread; Download and OnFinished run there.
    CWinHttpAsyncDown();
    virtual ~CWinHttpAsyncDown();
    CWinHttpAsyncDown(const CWinHttpAsyncDown&) = delete;
    CWinHttpAsyncDown& operator=(const CWinHttpAsyncDown&) = delete;

    // Starts a GET of an http or https URL with "Accept:*/*"; a request still
    // running is dropped first (it reports nothing) and the body emptied.
    // Redirects are followed kMaxRedirects times at most and only to the same
    // scheme, host and port; another ends the download with kStatusNot200 and
    // the redirect's status.
    // Returns 1 once the request is under way, 0 for a URL that cannot be requested.
    int Download(const char* url);

    static constexpr int kMaxRedirects = 3;

    // Result codes of OnFinished.
    enum : int
    {
        kComplete = 0,        // the body holds the whole response body
        kReceiveResponse = 1, // no response came (the connection broke before it)
        kQueryData = 2,
        kReadData = 3, // the body could not be read whole
        kWriteData = 4,
        kSendRequest = 5, // the request could not be sent (no connection, name not found)
        kStatusUnreadable = 6,
        kStatusNot200 = 7, // the error is the HTTP status
        kBodyTooLarge = 8, // the body passed the limit of SetMaxBodyBytes (the error is the limit)
    };

    // The error of a download that ended otherwise than kStatusNot200 or
    // kBodyTooLarge: the system HTTP service's numbers, so that log lines read
    // the same everywhere.
    enum : int
    {
        kErrorTimeout = 12002,
        kErrorUnrecognizedScheme = 12006,
        kErrorNameNotResolved = 12007,
        kErrorOperationCancelled = 12017,
        kErrorCannotConnect = 12029,
        kErrorConnectionError = 12030,
        kErrorInvalidServerResponse = 12152,
        kErrorSecureFailure = 12175,
    };

    // Bodies larger than `bytes` are refused: the download ends with
    // kBodyTooLarge as soon as the announced or the received length passes the
    // limit, so such a body is never held whole, and its connection is closed.
    // 0 (the default): no limit.
    void SetMaxBodyBytes(std::int64_t bytes) { m_maxBody = bytes; }

    // Called once per download on the session's thread. The base version drops
    // the request and empties the body: an override that wants the body copies
    // it before calling the base.
    virtual void OnFinished(int code, int error);

protected:
    std::string m_body;

private:
    // Most body bytes the service holds for a download before they are taken.
    static constexpr std::int64_t kReplyReadBuffer = 64 * 1024;

    // Starts the GET of `target`; false when the service gave no reply.
    bool Request(const QUrl& target);
    // A 3xx answer: requests its target when it may be followed (true; the
    // download goes on or has been reported); false when it may not.
    bool FollowRedirect(QNetworkReply* reply, int status);

    void HandleFinished(QNetworkReply* reply);
    // Moves the bytes that have arrived into m_body; false (nothing moved)
    // when they would take it over the limit.
    bool TakeBody(QNetworkReply* reply);
    void Refuse(QNetworkReply* reply);
    void DropRequest();

    std::unique_ptr<QNetworkAccessManager> m_session;
    QNetworkReply* m_request = nullptr; // owned by the session until dropped
    std::int64_t m_maxBody = 0;
    bool m_bodyTooLarge = false;
    int m_redirects = 0; // followed in this download
};
