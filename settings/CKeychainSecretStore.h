// The desktop secret store (Secret Service, KWallet, …) through QtKeychain,
// used synchronously with a bounded wait.
#pragma once

#include "settings/ISecretStore.h"

class CKeychainSecretStore : public ISecretStore
{
public:
    // service: the store's folder name for this program's secrets;
    // waitMs: how long one operation may take before it counts as unavailable.
    explicit CKeychainSecretStore(std::string service = "TICKPUMP", int waitMs = 5000);

    SecretResult Read(const std::string& name, std::string& secret) override;
    SecretResult Write(const std::string& name, const std::string& secret) override;
    SecretResult Remove(const std::string& name) override;

private:
    std::string m_service;
    int m_waitMs;
};
