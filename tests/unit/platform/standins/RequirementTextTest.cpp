#include <gtest/gtest.h>

#include "platform/standins/RequirementText.h"

namespace codesign = platform::codesign;
using platform::requirement::Parse;
using platform::requirement::ParsedRequirement;

namespace {

TEST(RequirementText, CompilesTheSupportedForms) {
    struct Case {
        const char* text;
        bool anchor;
        std::vector<std::string> units;
    };
    const Case cases[] = {
        {"anchor apple generic and certificate leaf[subject.OU] = \"TX4KD9WM2P\"", true, {"TX4KD9WM2P"}},
        {"  anchor   apple generic  ", true, {}},
        {"certificate leaf [ subject.OU ] = TX4KD9WM2P", false, {"TX4KD9WM2P"}},
        {"cert leaf[subject.OU]=\"A \\\"quoted\\\" \\\\ unit\"", false, {"A \"quoted\" \\ unit"}},
        {"certificate leaf[subject.OU] = \"A\" and certificate leaf[subject.OU] = \"B\"", false, {"A", "B"}},
        {"certificate leaf[subject.OU] = \"\"", false, {""}},
    };
    for (const Case& c : cases) {
        ParsedRequirement parsed;
        ASSERT_EQ(codesign::SUCCESS, Parse(c.text, parsed)) << c.text;
        EXPECT_EQ(c.anchor, parsed.anchorTrusted) << c.text;
        EXPECT_EQ(c.units, parsed.leafSubjectUnits) << c.text;
    }
}

TEST(RequirementText, RejectsMalformedAndUnsupportedText) {
    struct Case {
        const char* text;
        platform::CodeSigningStatus expected;
    };
    const Case cases[] = {
        {"", codesign::REQUIREMENT_INVALID},
        {"   ", codesign::REQUIREMENT_INVALID},
        {"anchor apple generic and", codesign::REQUIREMENT_INVALID},
        {"anchor apple generic certificate", codesign::REQUIREMENT_INVALID},
        {"certificate leaf[subject.OU] =", codesign::REQUIREMENT_INVALID},
        {"certificate leaf[subject.OU] = \"unterminated", codesign::REQUIREMENT_INVALID},
        {"certificate leaf[subject.OU = \"X\"", codesign::REQUIREMENT_INVALID},
        {"certificate leaf[subject.OU] = ]", codesign::REQUIREMENT_INVALID},
        {"anchor apple generic; rm -rf /", codesign::REQUIREMENT_INVALID},
        {"bogus words", codesign::REQUIREMENT_INVALID},
        {"identifier \"com.example.tool\"", codesign::REQUIREMENT_UNSUPPORTED},
        {"anchor apple", codesign::REQUIREMENT_UNSUPPORTED},
        {"anchor trusted", codesign::REQUIREMENT_UNSUPPORTED},
        {"anchor apple generic or identifier x", codesign::REQUIREMENT_UNSUPPORTED},
        {"certificate root = H\"00\"", codesign::REQUIREMENT_UNSUPPORTED},
        {"certificate leaf[subject.CN] = \"X\"", codesign::REQUIREMENT_UNSUPPORTED},
        {"!anchor apple generic", codesign::REQUIREMENT_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        ParsedRequirement parsed;
        parsed.leafSubjectUnits = {"untouched"};
        EXPECT_EQ(c.expected, Parse(c.text, parsed)) << c.text;
        EXPECT_EQ(std::vector<std::string>{"untouched"}, parsed.leafSubjectUnits) << c.text;
    }
}

}  // namespace
