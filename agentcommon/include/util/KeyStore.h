#pragma once

#include <array>
#include <string>

namespace util {

// Holds the agent's request-signing keys. The keys never leave the object: callers get
// signatures, never key bytes, and the bytes are wiped when replaced or destroyed.
//
// Signing scheme (version 1), for a module that has a key:
//   key       = HMAC-SHA256(key: activation id,
//                           data: "VEXLOR-HMAC-V1\n" + module number + "\n" + customer id +
//                                 "\n" + agent id)
//   message   = method + "\n" + request target (path and query) + "\n" + V-TIMESTAMP value +
//               "\n" + lower-case hex SHA-256 of the body
//   signature = lower-case hex HMAC-SHA256(key, message), sent as V-SIGNATURE, with
//               V-SIGNATURE-ALG "HMAC-SHA256-V1" and V-TIMESTAMP the Unix time in seconds.
// The backend knows the three identifiers and derives the same key.
class KeyStore {
public:
    enum ModuleIdentifier : int {
        MODULE_NONE = 0,           // never signed
        MODULE_CONFIGURATION = 1,  // not signed by this library
        MODULE_AGENT_HEALTH = 2,   // status uploads; signed once UpdateKeyStoreHmac had its ids
    };

    KeyStore() = default;
    ~KeyStore();
    KeyStore(const KeyStore&) = delete;
    KeyStore& operator=(const KeyStore&) = delete;

    // Derives the key of MODULE_AGENT_HEALTH from the three identifiers. When any of them is
    // empty the module has no key afterwards (its requests go out unsigned).
    void UpdateKeyStoreHmac(const std::string& agentId, const std::string& activationId, const std::string& customerId);

    bool HasHmacKey(ModuleIdentifier module) const;

    // Lower-case hex HMAC-SHA256 of message with the module's key; empty when it has none.
    std::string SignHmac(ModuleIdentifier module, const std::string& message) const;

private:
    void Wipe();

    std::array<unsigned char, 32> agentHealthKey_{};
    bool hasAgentHealthKey_ = false;
};

}  // namespace util
