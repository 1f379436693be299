#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ProxyFreeEnvironment.h"
#include "support/ScopedEnv.h"
#include "vagent/common/ProxyManager.h"

using testsupport::ScopedEnv;
using vagent::common::HttpProxy;
using vagent::common::ProxyManager;

namespace {

struct ProxyCase {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string url;
    bool useEnvironment;
    std::vector<std::string> expected;
};

std::vector<std::string> Drain(HttpProxy& proxy) {
    std::vector<std::string> all;
    for (std::string next = proxy.GetProxy(); !next.empty(); next = proxy.GetProxy()) {
        all.push_back(next);
    }
    return all;
}

TEST(ProxyManagerTest, ProxiesComeFromTheExportedVariablesInTheirOrder) {
    const ProxyCase cases[] = {
        {"nothing exported", {}, "https://backend.example/status", true, {}},
        {"scheme added",
         {{"https_proxy", "proxy.corp:3128"}},
         "https://backend.example",
         true,
         {"http://proxy.corp:3128"}},
        {"order and duplicates",
         {{"vexlor_https_tls_proxy", "tls.corp:443"},
          {"vexlor_https_proxy", "http://a.corp:1"},
          {"https_proxy", "http://b.corp:2"},
          {"HTTPS_PROXY", "http://b.corp:2"},
          {"ALL_PROXY", "socks5h://c.corp:3"}},
         "https://backend.example",
         true,
         {"https://tls.corp:443", "http://a.corp:1", "http://b.corp:2", "socks5h://c.corp:3"}},
        {"https_port fills a missing port",
         {{"https_proxy", "proxy.corp"}, {"https_port", "8080"}},
         "https://backend.example",
         true,
         {"http://proxy.corp:8080"}},
        {"https_port before a path and after credentials",
         {{"https_proxy", "http://user:pw@proxy.corp/"}, {"https_port", "8080"}},
         "https://backend.example",
         true,
         {"http://user:pw@proxy.corp:8080/"}},
        {"explicit port wins over https_port",
         {{"https_proxy", "proxy.corp:3128"}, {"https_port", "8080"}},
         "https://backend.example",
         true,
         {"http://proxy.corp:3128"}},
        {"https_port that is not a port is ignored",
         {{"https_proxy", "proxy.corp"}, {"https_port", "80x"}},
         "https://backend.example",
         true,
         {"http://proxy.corp"}},
        {"https_port out of range is ignored",
         {{"https_proxy", "proxy.corp"}, {"https_port", "70000"}},
         "https://backend.example",
         true,
         {"http://proxy.corp"}},
        {"IPv6 proxy keeps its port",
         {{"https_proxy", "http://[::1]:3128"}, {"https_port", "8080"}},
         "https://backend.example",
         true,
         {"http://[::1]:3128"}},
        {"quoted as in /etc/environment",
         {{"https_proxy", "\"http://proxy.corp:3128\""}, {"vexlor_https_proxy", "'a.corp:1'"}},
         "https://backend.example",
         true,
         {"http://a.corp:1", "http://proxy.corp:3128"}},
        {"unbalanced quote kept",
         {{"https_proxy", "\"proxy.corp:3128"}},
         "https://backend.example",
         true,
         {"http://\"proxy.corp:3128"}},
        {"blank value is no proxy", {{"https_proxy", "   "}}, "https://backend.example", true, {}},
        {"no_proxy domain suffix",
         {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "localhost, .example"}},
         "https://backend.example/status",
         true,
         {}},
        {"no_proxy exact host, other letter case",
         {{"https_proxy", "proxy.corp:1"}, {"NO_PROXY", "BACKEND.example"}},
         "https://backend.example",
         true,
         {}},
        {"no_proxy suffix only at a dot",
         {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "example"}},
         "https://notexample",
         true,
         {"http://proxy.corp:1"}},
        {"no_proxy star", {{"https_proxy", "proxy.corp:1"}, {"no_proxy", "*"}}, "https://backend.example", true, {}},
        {"http URL takes http_proxy only",
         {{"https_proxy", "proxy.corp:1"}, {"http_proxy", "plain.corp:2"}},
         "http://backend.example",
         true,
         {"http://plain.corp:2"}},
        {"environment not used", {{"https_proxy", "proxy.corp:1"}}, "https://backend.example", false, {}},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ProxyFreeEnvironment proxyFree;
        std::vector<std::unique_ptr<ScopedEnv>> environment;
        for (const auto& variable : c.environment) {
            environment.push_back(std::make_unique<ScopedEnv>(variable.first, variable.second.c_str()));
        }
        ProxyManager manager(c.useEnvironment, true);
        std::unique_ptr<HttpProxy> proxy = manager.GetProxy(c.url);
        EXPECT_EQ(proxy->HasProxy(), !c.expected.empty());
        EXPECT_EQ(Drain(*proxy), c.expected);
        EXPECT_EQ(proxy->GetProxy(), "");
    }
}

TEST(ProxyManagerTest, MalformedUrlIsAnException) {
    ProxyManager manager(true, true);
    EXPECT_THROW(manager.GetProxy("https://[broken/status"), std::exception);
}

TEST(ProxyManagerTest, DirectRouteFlagIsKept) {
    EXPECT_TRUE(ProxyManager(true, true).IsDirectConnectionAllowed());
    EXPECT_FALSE(ProxyManager(true, false).IsDirectConnectionAllowed());
}

TEST(HttpProxyTest, CredentialsAreHiddenForDisplay) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://user:secret@proxy:3128", "http://user:****@proxy:3128"},
        {"http://user:p@ss@proxy:3128/x", "http://user:****@proxy:3128/x"},
        {"http://u6:S3cr/etF@proxy:3128", "http://u6:****@proxy:3128"},
        {"http://u:/@proxy:3128", "http://u:****@proxy:3128"},
        {"http://u:a/b?c#d:e@f@proxy:3128/", "http://u:****@proxy:3128/"},
        {"https://u:pw@[::1]:3128", "https://u:****@[::1]:3128"},
        {"user:secret@proxy:3128", "user:****@proxy:3128"},
        {"http://user@proxy:3128", "http://user@proxy:3128"},
        {"http://proxy:3128", "http://proxy:3128"},
        // Without a way to tell a path from a password, the address errs on the side of the secret.
        {"http://proxy:3128/a@b", "http://proxy:****@b"},
        {"", ""},
    };
    for (const auto& [proxy, shown] : cases) {
        EXPECT_EQ(HttpProxy::HideCredentials(proxy), shown) << proxy;
    }
}

}  // namespace
