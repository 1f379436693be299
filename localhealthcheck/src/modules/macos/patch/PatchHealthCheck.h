#pragma once

#include <memory>
#include <string>

#include "healthcommon/ModuleHealthCheckBase.h"
#include "modules/macos/CodeSignatureVerifier.h"
#include "modules/macos/patch/PatchHealthData.h"

namespace vagent::common {
class SqlStorage;
}

namespace platform {
class CodeSigning;
}

namespace localhealthcheck::modules::macos::patch {

// The patch module's catalogue folder.
extern const char* const PATCH_PREREQUISITE_DIR;

// Judges the patch module: enabled in the configuration database, catalogue folder
// fresh, code in the catalogue validly signed by the maker.
class PatchHealthCheck : public healthcommon::ModuleHealthCheckBase {
public:
    // Both references must outlive the check.
    PatchHealthCheck(vagent::common::SqlStorage& storage, PatchHealthData& data);
    // Validates signatures with the given service and looks at the given catalogue folder.
    PatchHealthCheck(vagent::common::SqlStorage& storage, PatchHealthData& data,
                     const platform::CodeSigning& codeSigning, const std::string& catalogFolder);
    ~PatchHealthCheck() override;

    bool RunChecks() override;
    bool IsModuleEnabled() const override { return enabled_; }

    // True when every Settings row of group 8, item 1 is exactly "1".
    bool CheckPatchModuleEnabled();
    // True when the folder was modified less than 15 days ago; 30 days or more also
    // judges the module bad.
    bool IsCatalogFolderModified(const std::string& folder);
    bool CheckPatchCatalogUpdated(const std::string& folder);
    // True when every library or bundle below the folder is validly signed.
    bool VerifySignatures(const std::string& folder);

private:
    vagent::common::SqlStorage& storage_;
    PatchHealthData& data_;
    std::unique_ptr<CodeSignatureVerifier> verifier_;
    bool enabled_ = false;
    std::string catalogFolder_;
};

}  // namespace localhealthcheck::modules::macos::patch
