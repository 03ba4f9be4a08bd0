// The tests' secret store: the secrets in memory, the calls counted, and
// `available` false playing a desktop without a store.
#pragma once

#include "settings/ISecretStore.h"

#include <map>
#include <string>

// Keeps secrets in a map and lets a test set or inspect its public fields directly. Each call is
// counted before `available` is looked at, so refused calls count too. While `available` is false
// the map is neither read nor changed, and its secrets are there again once it is true.
class CMemorySecretStore : public ISecretStore
{
public:
    SecretResult Read(const std::string& name, std::string& secret) override
    {
        ++reads;
        if (!available)
            return SecretResult::Unavailable;
        auto it = secrets.find(name);
        if (it == secrets.end())
            return SecretResult::NotFound;
        // Reached only on success; on the other results the caller's string keeps its old value.
        secret = it->second;
        return SecretResult::Ok;
    }
    SecretResult Write(const std::string& name, const std::string& secret) override
    {
        ++writes;
        if (!available)
            return SecretResult::Unavailable;
        secrets[name] = secret;
        return SecretResult::Ok;
    }
    SecretResult Remove(const std::string& name) override
    {
        ++removes;
        if (!available)
            return SecretResult::Unavailable;
        return secrets.erase(name) ? SecretResult::Ok : SecretResult::NotFound;
    }

    bool available = true;
    int reads = 0;
    int writes = 0;
    int removes = 0;
    std::map<std::string, std::string> secrets;
};
