// Feeds arbitrary bytes as the agent's CA certificate file to the certificate check: every
// input must end in certificate details or in an error record, never in a crash or a hang.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "dbsqlstorage/ConfigDBSqlDataFormatter.h"
#include "healthcommon/ToolConfig.h"
#include "macos/BasicChecks.h"
#include "vagent/common/SqlStorage.h"

namespace {

struct Fixture {
    Fixture() {
        std::string pattern = "/tmp/vexlor-cert-fuzz-XXXXXX";
        directory = ::mkdtemp(pattern.data());
        std::ofstream(directory + "/Config.db");  // an empty file opens as an empty database
        certificate = directory + "/custom-ca.crt";
        config.SetConfigData(directory, directory, directory, directory, directory, directory, directory,
                             directory, certificate, directory);
        storage = std::make_unique<vagent::common::SqlStorage>(
            directory, "Config.db", std::make_unique<localhealthcheck::dbsqlstorage::ConfigDBSqlDataFormatter>(),
            nullptr, false);
    }
    std::string directory;
    std::string certificate;
    localhealthcheck::healthcommon::ToolConfig config;
    std::unique_ptr<vagent::common::SqlStorage> storage;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    {
        std::ofstream out(fixture.certificate, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    localhealthcheck::corehealth::BasicChecks checks(*fixture.storage, fixture.config);
    const bool read = checks.GetCertificateDetails();
    if (read != checks.GetErrorMsg().empty() || read != checks.GetCertData().GetInstalled()) {
        abort();  // a result without its record, or a record without the defaults
    }
    return 0;
}
