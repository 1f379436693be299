#include "platform/standins/ProcfsParsing.h"

#include <cstdint>
#include <limits>
#include <sstream>
#include <vector>

#include "util/PathName.h"

namespace platform::procfs {

namespace {

constexpr std::uint64_t NANOSECONDS_PER_SECOND = 1000000000ULL;
const std::string DELETED_SUFFIX = " (deleted)";

// Fields after the closing parenthesis of the name, counted from the state field.
constexpr std::size_t UTIME_INDEX = 11;
constexpr std::size_t STIME_INDEX = 12;
constexpr std::size_t VSIZE_INDEX = 20;
constexpr std::size_t RSS_INDEX = 21;

bool ParseUnsigned(const std::string& text, std::uint64_t& value) {
    if (text.empty()) {
        return false;
    }
    std::uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (result > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

std::uint64_t TicksToNanoseconds(std::uint64_t ticks, std::uint64_t ticksPerSecond) {
    return (ticks / ticksPerSecond) * NANOSECONDS_PER_SECOND +
           (ticks % ticksPerSecond) * NANOSECONDS_PER_SECOND / ticksPerSecond;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool ParsePidEntryName(const std::string& entryName, ProcessId& pid) {
    std::uint64_t value = 0;
    if (!ParseUnsigned(entryName, value) || value == 0 ||
        value > static_cast<std::uint64_t>(std::numeric_limits<ProcessId>::max())) {
        return false;
    }
    pid = static_cast<ProcessId>(value);
    return true;
}

bool ParseStat(const std::string& statText, long clockTicksPerSecond, long pageSize, TaskInfo& info) {
    if (clockTicksPerSecond <= 0 || pageSize <= 0) {
        return false;
    }
    const std::size_t nameEnd = statText.rfind(')');
    if (nameEnd == std::string::npos) {
        return false;
    }
    std::istringstream fields(statText.substr(nameEnd + 1));
    std::vector<std::string> tokens;
    for (std::string token; fields >> token;) {
        tokens.push_back(token);
    }
    if (tokens.size() <= RSS_INDEX) {
        return false;
    }
    std::uint64_t utime = 0;
    std::uint64_t stime = 0;
    std::uint64_t vsize = 0;
    std::uint64_t rssPages = 0;
    if (!ParseUnsigned(tokens[UTIME_INDEX], utime) || !ParseUnsigned(tokens[STIME_INDEX], stime) ||
        !ParseUnsigned(tokens[VSIZE_INDEX], vsize) || !ParseUnsigned(tokens[RSS_INDEX], rssPages)) {
        return false;
    }
    const auto ticksPerSecond = static_cast<std::uint64_t>(clockTicksPerSecond);
    info.totalUserTime = TicksToNanoseconds(utime, ticksPerSecond);
    info.totalSystemTime = TicksToNanoseconds(stime, ticksPerSecond);
    info.virtualSize = vsize;
    info.residentSize = rssPages * static_cast<std::uint64_t>(pageSize);
    return true;
}

std::string FullProcessName(const std::string& commText, const std::string& exeTarget) {
    std::string kernelName = commText;
    if (!kernelName.empty() && kernelName.back() == '\n') {
        kernelName.pop_back();
    }
    std::string baseName = util::PathName::BaseName(exeTarget);
    if (EndsWith(baseName, DELETED_SUFFIX)) {
        baseName.erase(baseName.size() - DELETED_SUFFIX.size());
    }
    if (kernelName.empty()) {
        return baseName;
    }
    const bool kernelNameWasCut = kernelName.size() == KERNEL_NAME_WIDTH && baseName.size() > KERNEL_NAME_WIDTH &&
                                  baseName.compare(0, KERNEL_NAME_WIDTH, kernelName) == 0;
    return kernelNameWasCut ? baseName : kernelName;
}

}  // namespace platform::procfs
