#pragma once

#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Util/PropertyFileConfiguration.h>

namespace localhealthcheck::healthcommon {

// The agent's property files are a few hundred bytes.
constexpr Poco::File::FileSize MAX_PROPERTY_FILE_BYTES = 4 * 1024 * 1024;

// Loads a property file with POCO's reader. POCO's reader never returns on a directory
// and would wait forever on a FIFO, and reads any size into memory, so anything but a
// regular file (a link to one is fine) of at most maxBytes throws Poco::OpenFileException,
// as a file that cannot be opened does.
Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> LoadPropertyFile(
    const std::string& path, Poco::File::FileSize maxBytes = MAX_PROPERTY_FILE_BYTES);

}  // namespace localhealthcheck::healthcommon
