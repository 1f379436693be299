#pragma once

#include <cstddef>
#include <string>

namespace util {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one replacement per
// maximal ill-formed subpart (a cut-off sequence counts once, a stray byte once). Texts
// from the agent's files and commands may hold any bytes; the reports must not.
std::string ReplaceInvalidUtf8(const std::string& text);

// The length of the well-formed UTF-8 sequence that starts at position (1 for ASCII), or 0
// when the bytes there are not one.
std::size_t WellFormedUtf8Length(const std::string& text, std::size_t position);

}  // namespace util
