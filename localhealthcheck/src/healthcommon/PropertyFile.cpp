#include "healthcommon/PropertyFile.h"

#include <Poco/Exception.h>

namespace localhealthcheck::healthcommon {

Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> LoadPropertyFile(const std::string& path,
                                                                      Poco::File::FileSize maxBytes) {
    const Poco::File file(path);
    if (!file.exists()) {
        throw Poco::OpenFileException(path);
    }
    if (!file.isFile()) {
        throw Poco::OpenFileException("not a regular file", path);
    }
    if (file.getSize() > maxBytes) {
        throw Poco::OpenFileException("file too large", path);
    }
    return new Poco::Util::PropertyFileConfiguration(path);
}

}  // namespace localhealthcheck::healthcommon
