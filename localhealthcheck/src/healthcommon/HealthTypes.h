/*
 * Defines the numeric codes the health checks share for severities, verdicts, manifest states,
 * manifest types and errors. Text conversions are declared for four of the five enums;
 * HealthErrorCode has none here. The enums are unscoped, so their names land directly in the
 * namespace and no enumerator name may be used twice across them.
 */
#pragma once

#include <cstdint>
#include <string>

namespace localhealthcheck::healthcommon {

enum HealthSeverity : int32_t { LOW = 0, MEDIUM = 1, HIGH = 2, FATAL = 3 };

enum HealthStatus : int32_t {
    AGENT_NOT_INSTALLED = 0,
    AGENT_INSTALLED = 1,
    AGENT_NOT_PROVISIONED = 2,
    TOOL_ERROR = 3,
    HEALTH_GOOD = 4,
    HEALTH_BAD = 5,
    HEALTH_POOR = 6,
};

// The values jump from 2 to 11, and a cast from int32_t can yield a number with no enumerator.
enum ManifestEventState : int32_t {
    READY_FOR_SCAN = 0,
    READY_FOR_UPLOAD = 1,
    WAITING_FOR_SNAPSHOT_CONFIRMATION = 2,
    SCAN_NOT_APPLICABLE = 11,
};

enum ManifestType : int32_t {
    DISCOVERY = 0,
    VM = 1,
    PC = 2,
    VMPC = 3,
    FIM = 4,
    SCA = 5,
    UDC = 6,
    AUTODISCOVERY = 7,
    MIDDLEWARE_PC = 8,
    SWCA_SCAN = 17,
};

enum HealthErrorCode : int32_t {
    AGENT_COMMAND_FAILED = 2,
    CPU_USAGE_COMMAND_FAILED = 4,
    NOT_PROVISIONED = 7,
    CERTIFICATE_UNREADABLE = 8,
    LOG_CONFIG_MISSING = 9,
    LOGGER_INIT_FAILED = 10,
    WORKING_DIRECTORY_FAILED = 11,
    CONFIG_DB_NOT_ACCESSIBLE = 12,
    CONF_FILE_UNREADABLE = 13,
    CONFIG_DB_COPY_FAILED = 14,
    DB_READ_FAILED = 16,
    PROXY_FETCH_FAILED = 18,
    BACKEND_CONNECTION_FAILED = 19,
    DATA_RETRIEVAL_FAILED = 21,
    PATCH_MODULE_NOT_ENABLED = 22,
    PATCH_CATALOG_OUTDATED = 23,
    CODE_SIGNATURE_INVALID = 24,
};

std::string GetSeverityString(HealthSeverity severity);
// Takes a ManifestEventState; the text of a HealthStatus comes from GetHealthStatusString.
std::string GetStatusString(ManifestEventState state);
std::string GetHealthStatusString(HealthStatus status);
std::string GetManifestType(ManifestType type);

}  // namespace localhealthcheck::healthcommon
