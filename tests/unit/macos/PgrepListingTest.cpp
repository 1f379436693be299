/*
 * Checks how pgrep output is turned into process ids: a whole listing through the constructor, and
 * a single id through the static ParseProcessId. Both tests walk a table of texts and expected
 * results.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos/PgrepListing.h"

using localhealthcheck::corehealth::PgrepListing;

TEST(PgrepListing, ListsTheIdsOfWellFormedLinesInPrintedOrder) {
    struct Case {
        const char* name;
        std::string output;
        std::string firstLine;
        std::vector<platform::ProcessId> ids;
    };
    // After leading blanks a line may hold digits alone, so "  88" is kept and "7 " dropped.
    // FirstLine() is the raw text up to the first line feed, hence empty when the output begins
    // with one. The listing drops 0, which ParseProcessId accepts.
    const Case cases[] = {
        {"one", "4242\n", "4242", {4242}},
        {"several, oldest first", "17\n4242\n9\n", "17", {17, 4242, 9}},
        {"no final line feed", "17\n4242", "17", {17, 4242}},
        {"nothing", "", "", {}},
        {"blank lines and junk skipped", "\n12a\n  88\n-3\n+5\n7 \n0\n99999999999\n2147483647\n", "", {88, 2147483647}},
        {"carriage return is not a digit", "55\r\n", "55\r", {}},
    };
    for (const Case& c : cases) {
        const PgrepListing listing(c.output);
        EXPECT_EQ(listing.FirstLine(), c.firstLine) << c.name;
        EXPECT_EQ(listing.ProcessIds(), c.ids) << c.name;
    }
}

TEST(PgrepListing, ParsesOneProcessIdWithLeadingBlanksOnly) {
    struct Case {
        const char* text;
        bool ok;
        platform::ProcessId pid;
    };
    const Case cases[] = {
        {"1234", true, 1234},     {" \t1234", true, 1234}, {"0", true, 0},       {"2147483647", true, 2147483647},
        {"2147483648", false, 0}, {"1234 ", false, 0},     {"", false, 0},       {"  ", false, 0},
        {"-1", false, 0},         {"12a", false, 0},       {"1234\n", false, 0}, {"99999999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // The value -7 marks the output as untouched: a failed parse must leave pid as it was.
        platform::ProcessId pid = -7;
        EXPECT_EQ(PgrepListing::ParseProcessId(c.text, pid), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(pid, c.ok ? c.pid : -7) << '"' << c.text << '"';
    }
}
