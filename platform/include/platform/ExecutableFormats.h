#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// The signatures (leading bytes) of the executable file formats of this system. A file
// that starts with none of them is no executable here, whatever else it is. One that
// starts with a signature may still be something else (a Java class file begins as a
// universal binary does): a signature only says that a closer look is worth it.
class ExecutableFormats {
public:
    virtual ~ExecutableFormats() = default;

    // Every signature: a byte string an executable file starts with.
    virtual const std::vector<std::string>& Signatures() const = 0;

    // How many leading bytes of a file HasExecutableSignature looks at, at most.
    std::size_t LongestSignature() const;

    // True when head, the leading bytes of a file (all of them when the file is shorter),
    // starts with one of the signatures.
    bool HasExecutableSignature(const std::string& head) const;

    // The formats of the system this program runs on. Lives for the whole process.
    static const ExecutableFormats& System();
};

// The Mach-O signatures, which every implementation includes: 32- and 64-bit files in
// either byte order, and universal binaries (32- and 64-bit headers, either byte order).
const std::vector<std::string>& MachOSignatures();

}  // namespace platform
