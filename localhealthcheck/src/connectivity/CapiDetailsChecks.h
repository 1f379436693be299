#pragma once

#include <string>
#include <vector>

#include "healthcommon/ErrorContext.h"
#include "vagent/common/SqlStorage.h"

namespace localhealthcheck::connectivity {

// The agent's last configuration-API exchange as stored in Settings group 209.
// Reads at construction; judges nothing.
class CapiDetailsChecks {
public:
    // storage must outlive the object. Exceptions of the read pass through.
    explicit CapiDetailsChecks(vagent::common::SqlStorage& storage);

    // Reads group 209 into the values; a missing group adds an error record. Always true.
    bool LoadDB();
    // Reads again. Always true.
    bool ProcessInfo();
    // Stores value in the member the item selects (1, 3, 4, 5, 6); ignores other items.
    bool SetCapiDetails(int item, const std::string& value);

    const std::string& GetLastCapi() const { return lastCapi_; }
    const std::string& GetLastCapiErrorCode() const { return lastCapiErrorCode_; }
    const std::string& GetLastHttpCode() const { return lastHttpCode_; }
    const std::string& GetCapiInterval() const { return capiInterval_; }
    const std::string& GetCapiSequenceRetry() const { return capiSequenceRetry_; }
    const std::vector<healthcommon::ErrorContext>& GetErrorMsgs() const { return errors_; }

private:
    std::string lastCapi_;
    std::string lastCapiErrorCode_;
    std::string lastHttpCode_;
    std::string capiInterval_;
    std::string capiSequenceRetry_;
    vagent::common::SqlStorage& storage_;
    std::vector<healthcommon::ErrorContext> errors_;
};

}  // namespace localhealthcheck::connectivity
