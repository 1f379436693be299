/*
 * Copies a fixed set of proxy keys from property files into the process environment, where later
 * proxy lookups can find them. Files are handled one by one in list order, and a Poco error in one
 * is logged without keeping the next from being read.
 */
#include "connectivity/ProxyEnvConfiguration.h"

#include <cstdlib>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include "healthcommon/PropertyFile.h"
#include "vagent/common/HttpProxy.h"
#include "vagent/common/LogLine.h"

namespace localhealthcheck::connectivity {

using vagent::common::LogTrace;

const std::vector<std::string>& GetProxyEnvironmentFiles() {
    static const std::vector<std::string> files = {
        "/etc/environment",
        "/etc/sysconfig/vexlor-cloud-agent",
        "/etc/default/vexlor-cloud-agent",
    };
    return files;
}

const std::vector<std::string>& GetProxyEnvironmentKeys() {
    static const std::vector<std::string> keys = {
        "https_proxy",
        "https_port",
        "vexlor_https_proxy",
        "vexlor_https_tls_proxy",
    };
    return keys;
}

void LoadProxyEnvConfiguration(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        LoadConfigFile(file);
    }
}

void LoadConfigFile(std::string path) {
    try {
        LogTrace("Reading conf File", path);
        Poco::File file(path);
        if (!file.exists()) {
            return;
        }
        const Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> properties =
            localhealthcheck::healthcommon::LoadPropertyFile(
                path, localhealthcheck::healthcommon::MAX_PROPERTY_FILE_BYTES, [&path](std::size_t line) {
                    vagent::common::LogWarning("Corrupt line ", line, " of ", path, " left out: it holds a NUL byte");
                });
        // All keys are read before the first is exported, so an exception while reading exports
        // nothing from this file. Index i pairs each value with its key.
        std::vector<std::string> values;
        for (const std::string& key : GetProxyEnvironmentKeys()) {
            values.push_back(properties->getString(key, ""));
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            // An absent or empty key must not wipe an earlier value: if the first file sets
            // https_proxy and the second lacks it, the first file's value stays.
            if (!values[i].empty()) {
                SetEnvVar(GetProxyEnvironmentKeys()[i], values[i]);
            }
        }
    } catch (const Poco::Exception& error) {
        LogTrace("Error in retriving config values : ", error.what());
    }
}

void SetEnvVar(const std::string& name, const std::string& value) {
    LogTrace("Name ", name);
    // A proxy's password stays out of the log.
    LogTrace("Value ", vagent::common::HttpProxy::HideCredentials(value));
    // The final 1 lets a file's value replace one the process inherited. setenv changes the whole
    // process and can race with other threads reading the environment, so call this before the
    // probe thread starts.
    const int result = ::setenv(name.c_str(), value.c_str(), 1);
    if (result != 0) {
        LogTrace("retValue: ", result);
        LogTrace("cannot set environment variable: ", name);
    }
}

}  // namespace localhealthcheck::connectivity
