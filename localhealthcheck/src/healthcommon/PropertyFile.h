#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Util/PropertyFileConfiguration.h>

namespace localhealthcheck::healthcommon {

// The agent's property files are a few hundred bytes.
constexpr Poco::File::FileSize MAX_PROPERTY_FILE_BYTES = 4 * 1024 * 1024;

// Loads a property file: the one reader of the agent's .conf file and of the other property
// files. The bytes are read without blocking (util::ReadRegularFile) and then parsed, so
// anything but a regular file (a link to one is fine) of at most maxBytes throws
// Poco::OpenFileException, as a file that cannot be opened does.
//
// A line that holds a NUL byte is corrupt and left out, and so is nothing of it read: a
// value cut at the NUL (the environment keeps text only up to it) could cut a password
// loose from what masks it. Each such line's number (from 1) goes to onCorruptLine.
Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> LoadPropertyFile(
    const std::string& path, Poco::File::FileSize maxBytes = MAX_PROPERTY_FILE_BYTES,
    const std::function<void(std::size_t line)>& onCorruptLine = {});

}  // namespace localhealthcheck::healthcommon
