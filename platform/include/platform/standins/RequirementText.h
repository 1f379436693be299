#pragma once

#include <string>
#include <vector>

#include "platform/CodeSigning.h"

// The code-requirement language as far as this system uses it:
//     requirement := clause { "and" clause }
//     clause      := "anchor" "apple" "generic"
//                  | "certificate" "leaf" "[" "subject.OU" "]" "=" value
//     value       := a double-quoted string (\" and \\ escape) or a bare word
namespace platform::requirement {

struct ParsedRequirement {
    // The signing chain must end in one of the system's code-signing trust anchors.
    bool anchorTrusted = false;
    // Each of these must be an organisational unit of the leaf certificate's subject.
    std::vector<std::string> leafSubjectUnits;
};

// Compiles text into parsed. Returns codesign::SUCCESS, REQUIREMENT_INVALID for text
// that is not a requirement, or REQUIREMENT_UNSUPPORTED for a clause of the wider
// language that this system does not evaluate.
CodeSigningStatus Parse(const std::string& text, ParsedRequirement& parsed);

}  // namespace platform::requirement
