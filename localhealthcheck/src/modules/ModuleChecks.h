#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "healthcommon/ErrorContext.h"
#include "modules/ModuleHealthData.h"
#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::modules {

// Judges every scan-based module from the Manifests table. All work happens in the
// constructor; afterwards the object is read-only.
class ModuleChecks {
public:
    // Seconds since the epoch, the moment the health rule compares against.
    using Clock = std::function<int64_t()>;

    // Reads the manifests and judges the modules against the current time.
    // storage must outlive the object. Exceptions of the read pass through.
    explicit ModuleChecks(vagent::common::SqlStorage& storage);
    // The same, judged against the time the clock gives.
    ModuleChecks(vagent::common::SqlStorage& storage, Clock clock);

    // Loads the manifests and settles every listed module. Always true.
    bool ProcessInfo();
    // Reads the Manifests table into the map, row by row; false when it has no readable
    // row. An unreadable row is left out: the first MAX_UNREADABLE_ROWS_NAMED with an error
    // record and a log line each, all others with one record and one line together.
    bool LoadDB();
    // Applies the health rule to one module's record in place. Always true.
    bool updateHealthStatus(ModuleHealthData& record);

    const std::unordered_map<std::string, ModuleHealthData>& GetModuleHealthDataMap() const {
        return moduleHealthDataMap_;
    }
    const std::vector<healthcommon::ErrorContext>& GetErrorMsgs() const { return errors_; }

    static constexpr std::size_t MAX_UNREADABLE_ROWS_NAMED = 10;

private:
    std::vector<std::string> scanModuleNames_;
    std::unordered_map<std::string, ModuleHealthData> moduleHealthDataMap_;
    vagent::common::SqlStorage& storage_;
    std::vector<healthcommon::ErrorContext> errors_;
    Clock clock_;
};

}  // namespace localhealthcheck::modules
