/*
 * Reads the file into memory under a size cap and only then lets POCO parse the bytes, so the
 * parser never touches the file itself.
 */
#include "healthcommon/PropertyFile.h"

#include <sstream>

#include <Poco/Exception.h>

#include "util/RegularFile.h"

namespace localhealthcheck::healthcommon {

Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> LoadPropertyFile(const std::string& path,
                                                                      Poco::File::FileSize maxBytes) {
    const util::RegularFileContent content = util::ReadRegularFile(path, maxBytes);
    if (!content.Ok()) {
        throw Poco::OpenFileException(path + " is " + content.Describe());
    }
    std::istringstream stream(content.bytes);
    // The AutoPtr takes over the new object's initial reference.
    return new Poco::Util::PropertyFileConfiguration(stream);
}

}  // namespace localhealthcheck::healthcommon
