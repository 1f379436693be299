/*
 * Derives one HMAC-SHA256 key from three identifiers and signs messages with it, for a single
 * module. UpdateKeyStoreHmac has to succeed before SignHmac can produce a signature; without a
 * key, signing returns an empty string instead of throwing. The key bytes and the flag that marks
 * them usable change together, and Wipe resets both.
 */
#include "util/KeyStore.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace util {

namespace {

const char* const KEY_DERIVATION_LABEL = "VEXLOR-HMAC-V1\n";

std::string ToHex(const unsigned char* bytes, unsigned int length) {
    std::string hex;
    hex.reserve(length * 2U);
    // Two digits plus the terminator snprintf writes; byte 10 becomes "0a".
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
        hex.append(pair, 2);
    }
    return hex;
}

}  // namespace

KeyStore::~KeyStore() {
    Wipe();
}

void KeyStore::Wipe() {
    // Unlike a plain memset, this call is not optimized away when the buffer is about to die.
    OPENSSL_cleanse(agentHealthKey_.data(), agentHealthKey_.size());
    hasAgentHealthKey_ = false;
}

void KeyStore::UpdateKeyStoreHmac(const std::string& agentId, const std::string& activationId,
                                  const std::string& customerId) {
    // The old key goes first, so neither the early return nor the throw below can leave it in use.
    Wipe();
    if (agentId.empty() || activationId.empty() || customerId.empty()) {
        return;
    }
    // activationId is the HMAC key and this text the message. Newlines separate customer from
    // agent: "ab" and "c" differ from "a" and "bc". Changing the label or the order changes the
    // derived key.
    std::string data =
        std::string(KEY_DERIVATION_LABEL) + std::to_string(MODULE_AGENT_HEALTH) + "\n" + customerId + "\n" + agentId;
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), activationId.data(), static_cast<int>(activationId.size()),
             reinterpret_cast<const unsigned char*>(data.data()), data.size(), agentHealthKey_.data(),
             &length) == nullptr ||
        length != agentHealthKey_.size()) {
        Wipe();
        throw std::runtime_error("KeyStore: HMAC key derivation failed");
    }
    hasAgentHealthKey_ = true;
}

bool KeyStore::HasHmacKey(ModuleIdentifier module) const {
    return module == MODULE_AGENT_HEALTH && hasAgentHealthKey_;
}

std::string KeyStore::SignHmac(ModuleIdentifier module, const std::string& message) const {
    if (!HasHmacKey(module)) {
        return std::string();
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), agentHealthKey_.data(), static_cast<int>(agentHealthKey_.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length) == nullptr) {
        throw std::runtime_error("KeyStore: HMAC signing failed");
    }
    std::string signature = ToHex(mac, length);
    OPENSSL_cleanse(mac, sizeof(mac));
    return signature;
}

}  // namespace util
