// The portal web sign-in as the start gate sees it. The settings layer
// implements it over the program's HTTP client; the main window's start gate
// calls it and receives the verdict through the sink it passes.
#pragma once

#include <string>

struct ProxySettings;

class IPortalSignInSink
{
public:
    virtual ~IPortalSignInSink() = default;
    // The portal's verdict: `passed` 0 only when the portal refused the user,
    // with the reason to show; every failure to ask counts as passed.
    virtual void AuthFinished(int passed, const std::string& reason) = 0;
};

class IPortalSignIn
{
public:
    virtual ~IPortalSignIn() = default;
    // Starts the request with the user name and password (GBK, as typed) through
    // the proxy; the verdict reaches `sink` later on the user-interface thread.
    // Returns false when the request cannot be started (the gate then passes).
    virtual bool Start(const std::string& user, const std::string& password, const ProxySettings& proxy,
                       IPortalSignInSink& sink) = 0;
};
