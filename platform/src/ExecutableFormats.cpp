#include "platform/ExecutableFormats.h"

#include <algorithm>

namespace platform {

std::size_t ExecutableFormats::LongestSignature() const {
    std::size_t longest = 0;
    for (const std::string& signature : Signatures()) {
        longest = std::max(longest, signature.size());
    }
    return longest;
}

bool ExecutableFormats::HasExecutableSignature(const std::string& head) const {
    const std::vector<std::string>& signatures = Signatures();
    return std::any_of(signatures.begin(), signatures.end(), [&head](const std::string& signature) {
        return head.compare(0, signature.size(), signature) == 0;
    });
}

const std::vector<std::string>& MachOSignatures() {
    static const std::vector<std::string> signatures = {
        std::string("\xfe\xed\xfa\xce", 4),  // 32-bit, big-endian
        std::string("\xce\xfa\xed\xfe", 4),  // 32-bit, little-endian
        std::string("\xfe\xed\xfa\xcf", 4),  // 64-bit, big-endian
        std::string("\xcf\xfa\xed\xfe", 4),  // 64-bit, little-endian
        std::string("\xca\xfe\xba\xbe", 4),  // universal (also the start of a Java class file)
        std::string("\xbe\xba\xfe\xca", 4),  // universal, byte-swapped
        std::string("\xca\xfe\xba\xbf", 4),  // universal with 64-bit offsets
        std::string("\xbf\xba\xfe\xca", 4),  // universal with 64-bit offsets, byte-swapped
    };
    return signatures;
}

}  // namespace platform
