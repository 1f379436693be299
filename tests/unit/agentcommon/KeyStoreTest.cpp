/*
 * Covers which modules of a KeyStore get an HMAC key, what the key depends on and when it is
 * dropped. UpdateKeyStoreHmac has to come first with three non-empty identifiers; after that
 * SignHmac gives a signature for the agent health module, and without a key it gives an empty
 * string.
 */
#include <string>

#include <gtest/gtest.h>

#include "util/KeyStore.h"

namespace {

TEST(KeyStoreTest, OnlyTheAgentHealthModuleGetsAKeyAndOnlyFromThreeIdentifiers) {
    struct Case {
        const char* name;
        std::string agentId, activationId, customerId;
        bool keyed;
    };
    const Case cases[] = {
        {"all three", "agent", "activation", "customer", true},
        {"no agent id", "", "activation", "customer", false},
        {"no activation id", "agent", "", "customer", false},
        {"no customer id", "agent", "activation", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        util::KeyStore store;
        store.UpdateKeyStoreHmac(c.agentId, c.activationId, c.customerId);
        EXPECT_EQ(store.HasHmacKey(util::KeyStore::MODULE_AGENT_HEALTH), c.keyed);
        EXPECT_FALSE(store.HasHmacKey(util::KeyStore::MODULE_NONE));
        EXPECT_FALSE(store.HasHmacKey(util::KeyStore::MODULE_CONFIGURATION));
        // A signature is 64 characters long, and its absence shows as length 0 rather than as an
        // exception.
        EXPECT_EQ(store.SignHmac(util::KeyStore::MODULE_AGENT_HEALTH, "m").size(), c.keyed ? 64U : 0U);
        EXPECT_EQ(store.SignHmac(util::KeyStore::MODULE_CONFIGURATION, "m"), "");
    }
}

TEST(KeyStoreTest, EveryIdentifierAndTheMessageChangeTheSignature) {
    // Each call uses a fresh store, so a signature depends on these four arguments and not on a
    // key from an earlier call.
    auto sign = [](const std::string& agent, const std::string& activation, const std::string& customer,
                   const std::string& message) {
        util::KeyStore store;
        store.UpdateKeyStoreHmac(agent, activation, customer);
        return store.SignHmac(util::KeyStore::MODULE_AGENT_HEALTH, message);
    };
    const std::string base = sign("a", "b", "c", "m");
    // Equal input must give an equal signature, otherwise the inequalities below would prove
    // nothing.
    EXPECT_EQ(base, sign("a", "b", "c", "m"));
    EXPECT_NE(base, sign("x", "b", "c", "m"));
    EXPECT_NE(base, sign("a", "x", "c", "m"));
    EXPECT_NE(base, sign("a", "b", "x", "m"));
    EXPECT_NE(base, sign("a", "b", "c", "n"));
    // The separator keeps shifted identifiers apart.
    EXPECT_NE(sign("ab", "k", "c", "m"), sign("b", "k", "ca", "m"));
}

TEST(KeyStoreTest, UpdatingWithAMissingIdentifierDropsTheEarlierKey) {
    util::KeyStore store;
    store.UpdateKeyStoreHmac("agent", "activation", "customer");
    // Without a key at this point, its absence after the second update would say nothing about
    // dropping.
    ASSERT_TRUE(store.HasHmacKey(util::KeyStore::MODULE_AGENT_HEALTH));
    store.UpdateKeyStoreHmac("agent", "", "customer");
    EXPECT_FALSE(store.HasHmacKey(util::KeyStore::MODULE_AGENT_HEALTH));
    EXPECT_EQ(store.SignHmac(util::KeyStore::MODULE_AGENT_HEALTH, "m"), "");
}

}  // namespace
