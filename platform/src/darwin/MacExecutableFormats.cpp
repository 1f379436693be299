/*
 * Supplies the macOS ExecutableFormats object, which recognises exactly the shared Mach-O
 * signatures and adds none of its own.
 */
#include <string>
#include <vector>

#include "platform/ExecutableFormats.h"

namespace platform {

namespace {

class MacExecutableFormats : public ExecutableFormats {
public:
    const std::vector<std::string>& Signatures() const override { return MachOSignatures(); }
};

}  // namespace

const ExecutableFormats& ExecutableFormats::System() {
    static const MacExecutableFormats formats;
    return formats;
}

}  // namespace platform
