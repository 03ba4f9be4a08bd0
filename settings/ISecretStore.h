// Where saved passwords are kept: the desktop's secret store, never a file
// of the program folder. Tests install a fake.
#pragma once

#include <string>

enum class SecretResult
{
    Ok,
    NotFound,    // the store works but holds nothing under the name
    Unavailable, // no secret store on this desktop (or it did not answer)
    Failed,      // the store refused the operation
};

class ISecretStore
{
public:
    virtual ~ISecretStore() = default;
    // Names are ASCII; secrets are bytes (GBK text). Called on the
    // user-interface thread; an implementation may wait a bounded time.
    virtual SecretResult Read(const std::string& name, std::string& secret) = 0;
    virtual SecretResult Write(const std::string& name, const std::string& secret) = 0;
    virtual SecretResult Remove(const std::string& name) = 0;
};
