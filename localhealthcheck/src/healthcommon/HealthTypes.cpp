/*
 * Turns the health enums into the text shown for them. Each function is a plain switch without
 * state, and its default supplies a string for every value that has no case of its own, so no
 * input fails.
 */
#include "healthcommon/HealthTypes.h"

namespace localhealthcheck::healthcommon {

// LOW has no case and gets its text from the default, which means a severity added without a case
// would also read as "LOW".
std::string GetSeverityString(HealthSeverity severity) {
    switch (severity) {
        case MEDIUM: return "MEDIUM";
        case HIGH: return "HIGH";
        case FATAL: return "FATAL";
        default: return "LOW";
    }
}

std::string GetStatusString(ManifestEventState state) {
    switch (state) {
        case READY_FOR_SCAN: return "Ready for scan";
        case READY_FOR_UPLOAD: return "Ready for upload";
        case WAITING_FOR_SNAPSHOT_CONFIRMATION: return "Waiting for server to confirm snapshot changelist";
        case SCAN_NOT_APPLICABLE: return "Scan event is not applicable";
        default: return "Inavalid event for scanning";
    }
}

// A status without a case reads as "Health BAD", so a new enumerator needs its own line here to
// avoid being shown as bad health.
std::string GetHealthStatusString(HealthStatus status) {
    switch (status) {
        case AGENT_NOT_INSTALLED: return "Agent not installed";
        case AGENT_INSTALLED: return "Agent is installed";
        case AGENT_NOT_PROVISIONED: return "Agent not provisioned";
        case TOOL_ERROR: return "Error in Tool for retriving health data";
        case HEALTH_GOOD: return "Health GOOD";
        case HEALTH_POOR: return "Health POOR";
        default: return "Health BAD";
    }
}

// A type without a case comes back as "INVALID", not as an empty string.
std::string GetManifestType(ManifestType type) {
    switch (type) {
        case DISCOVERY: return "DISCOVERY";
        case VM: return "VM";
        case PC: return "PC";
        case VMPC: return "VMPC";
        case FIM: return "FIM";
        case SCA: return "SCA";
        case UDC: return "UDC";
        case AUTODISCOVERY: return "AUTODISCOVERY";
        case MIDDLEWARE_PC: return "MIDDLEWARE_PC";
        case SWCA_SCAN: return "SWCA_SCAN";
        default: return "INVALID";
    }
}

}  // namespace localhealthcheck::healthcommon
