#include <cstdlib>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "connectivity/ProxyEnvConfiguration.h"
#include "support/LogCapture.h"
#include "support/ProxyFreeEnvironment.h"
#include "support/ScopedEnv.h"
#include "support/ScratchDir.h"

using namespace localhealthcheck::connectivity;
using testsupport::ScopedEnv;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "<unset>" : value;
}

class ProxyEnvConfigurationTest : public ::testing::Test {
protected:
    testsupport::ProxyFreeEnvironment proxyFree_;
    testsupport::ScratchDir dir_;
};

TEST_F(ProxyEnvConfigurationTest, TheFourKeysAreExportedWhenNotEmpty) {
    ScopedEnv keep("vexlor_https_tls_proxy", "kept");
    LoadConfigFile(dir_.WriteFile("environment",
                                  "PATH=/usr/bin\n"
                                  "https_proxy=http://proxy.corp:3128\n"
                                  "https_port = 8443\n"
                                  "vexlor_https_proxy=\"quoted.corp:1\"\n"
                                  "vexlor_https_tls_proxy=\n"
                                  "http_proxy=http://ignored:1\n"));
    EXPECT_EQ(Env("https_proxy"), "http://proxy.corp:3128");
    EXPECT_EQ(Env("https_port"), "8443");
    EXPECT_EQ(Env("vexlor_https_proxy"), "\"quoted.corp:1\"");  // as read; the proxy manager unquotes
    EXPECT_EQ(Env("vexlor_https_tls_proxy"), "kept");           // empty value: left alone
    EXPECT_EQ(Env("http_proxy"), "<unset>");                    // not one of the keys
}

// A value cut at a NUL byte would leave the password without the "@" that masks it.
TEST_F(ProxyEnvConfigurationTest, ALineWithANulByteIsRefusedAndNoPasswordReachesTheLogOrTheProxies) {
    using namespace std::string_literals;
    const std::string lines[] = {
        "https_proxy=http://admin:S3cr3t\0\0@127.0.0.1:3128\n"s,
        "https_proxy=http://admin:S3cr3t@127.0.0.1:3128\0\n"s,
        "\0https_proxy=http://admin:S3cr3t@127.0.0.1:3128\n"s,
        "vexlor_https_proxy=admin:S3cr3t\0@proxy:1\n"s,
        "https_proxy=http://admin:S3cr3t\0"s,  // the last line, without its newline
    };
    for (const std::string& line : lines) {
        const testsupport::LogCapture log;
        LoadConfigFile(dir_.WriteFile("environment", "https_port=8443\n" + line + "vexlor_https_tls_proxy=t:1\n"));
        EXPECT_EQ(Env("https_proxy"), "<unset>");
        EXPECT_EQ(Env("vexlor_https_proxy"), "<unset>");
        EXPECT_EQ(Env("https_port"), "8443");  // the other lines are read
        EXPECT_EQ(log.Lines(4), std::vector<std::string>{"Corrupt line 2 of " + dir_.Sub("environment") +
                                                         " left out: it holds a NUL byte"});
        for (const std::string& logged : log.Lines()) {
            EXPECT_EQ(logged.find("S3cr3t"), std::string::npos) << logged;
        }
        ::unsetenv("https_port");
        ::unsetenv("vexlor_https_tls_proxy");
    }
}

TEST_F(ProxyEnvConfigurationTest, ALaterFileReplacesAnEarlierOneAndAMissingFileChangesNothing) {
    LoadConfigFile(dir_.WriteFile("first", "https_proxy=http://first:1\nhttps_port=1\n"));
    LoadConfigFile(dir_.Sub("missing"));
    LoadConfigFile(dir_.WriteFile("second", "https_proxy=http://second:2\n"));
    EXPECT_EQ(Env("https_proxy"), "http://second:2");
    EXPECT_EQ(Env("https_port"), "1");
}

TEST_F(ProxyEnvConfigurationTest, PathThatIsNoRegularFileIsLoggedAndSkipped) {
    const std::string fifo = dir_.Sub("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {dir_.Path(), fifo}) {
        SCOPED_TRACE(path);
        testsupport::LogCapture log;
        LoadConfigFile(path);  // would never return if read as a property file
        EXPECT_EQ(Env("https_proxy"), "<unset>");
        EXPECT_TRUE(log.Contains("Reading conf File" + path));
        // The exception's what(): its kind, not its message.
        EXPECT_TRUE(log.Contains("Error in retriving config values : Cannot open file"));
    }
}

TEST_F(ProxyEnvConfigurationTest, SetEnvVarFailureIsOnlyLogged) {
    testsupport::LogCapture log;
    SetEnvVar("bad=name", "x");
    EXPECT_TRUE(log.Contains("retValue: -1"));
    EXPECT_TRUE(log.Contains("cannot set environment variable: bad=name"));
    SetEnvVar("https_proxy", "http://set:1");
    EXPECT_EQ(Env("https_proxy"), "http://set:1");
    EXPECT_TRUE(log.Contains("Name https_proxy"));
    EXPECT_TRUE(log.Contains("Value http://set:1"));
    SetEnvVar("https_proxy", "http://user:secret@proxy:3128");
    EXPECT_EQ(Env("https_proxy"), "http://user:secret@proxy:3128");
    EXPECT_TRUE(log.Contains("Value http://user:****@proxy:3128"));
}

TEST(ProxyEnvironmentFiles, AreReadInTheirFixedOrder) {
    const std::vector<std::string> files = {"/etc/environment", "/etc/sysconfig/vexlor-cloud-agent",
                                            "/etc/default/vexlor-cloud-agent"};
    EXPECT_EQ(GetProxyEnvironmentFiles(), files);
}

}  // namespace
