#include <string>
#include <vector>

#include "platform/ExecutableFormats.h"

namespace platform {

namespace {

// Mach-O, and the ELF files this host runs: the host's own programs stand in for the
// agent's executables here.
class LinuxExecutableFormats : public ExecutableFormats {
public:
    LinuxExecutableFormats() : signatures_(MachOSignatures()) {
        signatures_.emplace_back(
            "\x7f"
            "ELF",
            4);
    }

    const std::vector<std::string>& Signatures() const override { return signatures_; }

private:
    std::vector<std::string> signatures_;
};

}  // namespace

const ExecutableFormats& ExecutableFormats::System() {
    static const LinuxExecutableFormats formats;
    return formats;
}

}  // namespace platform
