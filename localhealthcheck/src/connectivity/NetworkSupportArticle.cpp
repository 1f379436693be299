#include "connectivity/NetworkSupportArticle.h"

#include <Poco/URI.h>

#include "healthcommon/InstalledFile.h"

// VEXLOR_NETWORK_GUIDE_RELATIVE_PATH (from the executable's directory) and
// VEXLOR_NETWORK_GUIDE_INSTALLED_PATH (under the configured install prefix) come from the build.

namespace localhealthcheck::connectivity {

namespace {

std::string BuildAddress() {
#ifdef VEXLOR_NETWORK_SUPPORT_ARTICLE_URL
    return VEXLOR_NETWORK_SUPPORT_ARTICLE_URL;
#else
    return FileAddress(
        healthcommon::LocateInstalledFile(VEXLOR_NETWORK_GUIDE_RELATIVE_PATH, VEXLOR_NETWORK_GUIDE_INSTALLED_PATH));
#endif
}

}  // namespace

std::string LocateNetworkGuide(const std::string& executablePath, const std::string& relativeGuidePath,
                               const std::string& configuredGuidePath) {
    return healthcommon::LocateInstalledFile(executablePath, relativeGuidePath, configuredGuidePath);
}

std::string FileAddress(const std::string& absolutePath) {
    // Encoded by hand rather than through URI::setPath, which would first decode "%".
    std::string address = "file://";
    Poco::URI::encode(absolutePath, "?#", address);
    return address;
}

const std::string& GetNetworkSupportArticleUrl() {
    static const std::string url = BuildAddress();
    return url;
}

}  // namespace localhealthcheck::connectivity
