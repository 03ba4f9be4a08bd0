// The portal's web sign-in: one GET of "/bglogin.aspx" with the user name and
// password, whose XML answer says whether the portal accepts the user. Only a
// real refusal (a whole answer, XML, top element ret, stat ok, text 0 or
// without digits) holds a start back; every failure to ask passes, with its
// reason logged. The query is percent-encoded, the password never reaches a
// log, and the answer is read up to kMaxBodyBytes.
//
// One per main window; user-interface thread only (the HTTP client delivers
// its callbacks on the thread that started the request).
#pragma once

#include "foundation/net/CAsyncHttp3.h"
#include "settings/IPortalSignIn.h"

#include <cstddef>
#include <string>
#include <string_view>

class CSettingsManager;
class IClock;

class CFreeUserAuthHttp final : public CAsyncHttp3, public IPortalSignIn
{
public:
    // The verdict of one request: passed, refused by the portal, or neither
    // (it could not be asked or read), with the reason to show.
    struct Verdict
    {
        bool passed = false;
        bool refused = false;
        std::string reason;
    };

    static constexpr int kTimeLimitS = 15;
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;

    // Texts come from `texts` (section "FreeUserAuthHttp").
    explicit CFreeUserAuthHttp(const CSettingsManager& texts, IClock* clock = nullptr);
    ~CFreeUserAuthHttp() override;

    // Starts the request through `proxy`; a request still running is replaced
    // (its bytes and verdict are dropped, and it reports nothing). False when
    // it cannot be started: the gate then passes the sign-in.
    bool Start(const std::string& user, const std::string& password, const ProxySettings& proxy,
               IPortalSignInSink& sink) override;

    void OnProcessData(const char* data, int len) override;
    void OnFinishedDownload(int endCode, int socketError) override;

    // Reads an answer: `endCode` as OnFinishedDownload gives it (HTTPEND_COMPLETE
    // for a whole body), `status` the HTTP status of a non-2xx answer.
    Verdict ParseXML(std::string_view body, int endCode, int status) const;

    // The request's address, and the same with the password masked (for logs).
    static std::string RequestUrl(std::string_view user, std::string_view password);
    static std::string UrlForLog(std::string_view user);

    const Verdict& LastVerdict() const { return m_verdict; }

private:
    std::string Text(std::string_view key) const;

    const CSettingsManager& m_texts;
    std::string m_body;
    bool m_bodyTooLarge = false;
    bool m_running = false;
    IPortalSignInSink* m_sink = nullptr;
    Verdict m_verdict;
};
