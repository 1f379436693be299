#include "healthcommon/InstalledFile.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "util/SystemCalls.h"

namespace localhealthcheck::healthcommon {

namespace {

bool IsRegularFile(const std::string& path) {
    try {
        Poco::File file(path);
        return file.exists() && file.isFile();
    } catch (const Poco::Exception&) {
        return false;
    }
}

}  // namespace

std::string LocateInstalledFile(const std::string& executablePath, const std::string& relativePath,
                                const std::string& configuredPath) {
    if (executablePath.empty()) {
        return configuredPath;
    }
    try {
        // resolve() folds each ".." into the directory before it, and takes an absolute
        // path (a build with an absolute installation directory) as it is.
        Poco::Path installed(Poco::Path(executablePath, Poco::Path::PATH_UNIX).parent());
        installed.resolve(Poco::Path(relativePath, Poco::Path::PATH_UNIX));
        const std::string candidate = installed.toString(Poco::Path::PATH_UNIX);
        if (installed.isAbsolute() && IsRegularFile(candidate)) {
            return candidate;
        }
    } catch (const Poco::Exception&) {
        // An executable path POCO cannot take apart: the configured location is all there is.
    }
    return configuredPath;
}

std::string LocateInstalledFile(const std::string& relativePath, const std::string& configuredPath) {
    std::string executable;
    if (!util::OwnExecutablePath(executable)) {
        executable.clear();
    }
    return LocateInstalledFile(executable, relativePath, configuredPath);
}

}  // namespace localhealthcheck::healthcommon
