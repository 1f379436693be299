#include "connectivity/NetworkSupportArticle.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>

#include "util/SystemCalls.h"

// VEXLOR_NETWORK_GUIDE_RELATIVE_PATH (from the executable's directory) and
// VEXLOR_NETWORK_GUIDE_INSTALLED_PATH (under the configured install prefix) come from the build.

namespace localhealthcheck::connectivity {

namespace {

bool IsRegularFile(const std::string& path) {
    try {
        Poco::File file(path);
        return file.exists() && file.isFile();
    } catch (const Poco::Exception&) {
        return false;
    }
}

std::string BuildAddress() {
#ifdef VEXLOR_NETWORK_SUPPORT_ARTICLE_URL
    return VEXLOR_NETWORK_SUPPORT_ARTICLE_URL;
#else
    std::string executable;
    if (!util::OwnExecutablePath(executable)) {
        executable.clear();
    }
    return FileAddress(
        LocateNetworkGuide(executable, VEXLOR_NETWORK_GUIDE_RELATIVE_PATH, VEXLOR_NETWORK_GUIDE_INSTALLED_PATH));
#endif
}

}  // namespace

std::string LocateNetworkGuide(const std::string& executablePath, const std::string& relativeGuidePath,
                               const std::string& configuredGuidePath) {
    if (executablePath.empty()) {
        return configuredGuidePath;
    }
    try {
        // resolve() folds each ".." into the directory before it, and takes an absolute
        // guide path (a build with an absolute documentation directory) as it is.
        Poco::Path guide(Poco::Path(executablePath, Poco::Path::PATH_UNIX).parent());
        guide.resolve(Poco::Path(relativeGuidePath, Poco::Path::PATH_UNIX));
        const std::string candidate = guide.toString(Poco::Path::PATH_UNIX);
        if (guide.isAbsolute() && IsRegularFile(candidate)) {
            return candidate;
        }
    } catch (const Poco::Exception&) {
        // An executable path POCO cannot take apart: the configured location is all there is.
    }
    return configuredGuidePath;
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
