// Asynchronous HTTP/1.1 GET over the program's own connector, so that it
// follows the user's proxy. Subclasses take the body in OnProcessData and the
// end, reported once per download, in OnFinishedDownload.
#pragma once

#include "foundation/net/CConnector3.h"
#include "foundation/net/CHttpResponseReader.h"
#include "foundation/net/ProxySettings.h"

#include <cstdint>
#include <string>

class CAsyncHttp3
{
public:
    // The connection of one download; everything runs on the thread that called Download.
    class CDownload : public CConnector3
    {
    public:
        explicit CDownload(IClock* clock = nullptr);

        // Starts a GET of an "http://host[:port]/path?query" URL: connect time-out
        // `timeoutS`, the same number of seconds without a received byte ends it,
        // lifetime `lifetimeS` (0 = none, negative = the time-out), one attempt.
        // Returns 1 when started, 0 for a URL that cannot be requested (https,
        // credentials, a host name with other than letters, digits, "-", "." and
        // "_", a bad port) or when the connector does not start.
        int Download(const char* url, int timeoutS, int lifetimeS = 0);
        // "GET <object> HTTP/1.1" with the Host, Accept, User-Agent and Connection lines.
        std::string BuildRequest() const;

        std::int32_t ExpectedLength() const { return m_reader.ExpectedLength(); }
        std::int32_t Received() const { return m_reader.Received(); }
        const std::string& Host() const { return m_host; }
        int Port() const { return m_port; }
        const std::string& Object() const { return m_object; }

        CAsyncHttp3* m_pOwner = nullptr; // set by the owner; without it nothing is requested

    protected:
        void OnStop(int reason) override;
        void OnClose(int state, int socketError) override;
        void OnConnect() override;
        void OnReceiveData(const char* data, int len) override;

    private:
        void Finish(int reason, int error);

        CHttpResponseReader m_reader;
        std::string m_host;
        int m_port = 80;
        std::string m_object;
        bool m_reported = true;
        unsigned m_generation = 0;
    };

    explicit CAsyncHttp3(IClock* clock = nullptr);
    // Stops a running download without reporting it.
    virtual ~CAsyncHttp3();
    CAsyncHttp3(const CAsyncHttp3&) = delete;
    CAsyncHttp3& operator=(const CAsyncHttp3&) = delete;

    // The proxy for the next downloads; call before Download.
    void SetProxy(const ProxySettings& proxy);

    // Body bytes as they arrive, in order, without the header.
    virtual void OnProcessData(const char* data, int len) { (void)data, (void)len; }
    // The download ended: HTTPEND_COMPLETE (-1) when the whole body arrived,
    // otherwise an HttpFinishReason (for HTTPEND_STATUS the error is the status).
    // Called once per download; the next download may be started from here.
    virtual void OnFinishedDownload(int reason, int error) { (void)reason, (void)error; }

    CDownload m_download;
};
