// Feeds arbitrary text to the platform layer's parsers: code-requirement text, and the
// /proc texts of a process (stat, comm and the executable's path, split at NUL bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/standins/ProcfsParsing.h"
#include "platform/standins/RequirementText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    platform::requirement::ParsedRequirement parsed;
    const platform::CodeSigningStatus status = platform::requirement::Parse(text, parsed);
    if (status != platform::codesign::SUCCESS && status != platform::codesign::REQUIREMENT_INVALID &&
        status != platform::codesign::REQUIREMENT_UNSUPPORTED) {
        abort();
    }

    platform::TaskInfo info;
    platform::procfs::ParseStat(text, 100, 4096, info);

    const std::size_t split = text.find('\0');
    const std::string comm = text.substr(0, split);
    const std::string exe = split == std::string::npos ? std::string() : text.substr(split + 1);
    const std::string name = platform::procfs::FullProcessName(comm, exe);
    if (name.size() > comm.size() + exe.size()) {
        abort();
    }
    return 0;
}
