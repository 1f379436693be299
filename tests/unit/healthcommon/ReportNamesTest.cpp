/*
 * Checks how TakeFreeReportNames settles the names of the JSON and the text report. Free names are
 * kept at once; if an entry stands at either one, the call waits and both names get a later time
 * stamp. The fixture points config_ and directory_ at the same localhealthcheck folder, so entries
 * planted there collide with the names in config_.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include "healthcommon/ReportNames.h"
#include "healthcommon/ToolConfig.h"
#include "healthcommon/WorkingDirectory.h"
#include "support/ScratchDir.h"
#include "util/PathName.h"

namespace hc = localhealthcheck::healthcommon;

namespace {

class ReportNamesTest : public ::testing::Test {
protected:
    ReportNamesTest() {
        config_.SetConfigDataFromLogDir(dir_.Path(), "/Applications/VexlorCloudAgent.app");
        // Open also creates the folder, which the planting below relies on. EXPECT is used because
        // a fatal gtest assertion cannot return from a constructor.
        EXPECT_EQ(directory_.Open().outcome, hc::WorkingDirectory::Outcome::READY);
    }

    testsupport::ScratchDir dir_;
    hc::ToolConfig config_;
    // Declared after dir_, because its initialiser calls dir_.Sub and members are initialised in
    // declaration order.
    hc::WorkingDirectory directory_{dir_.Sub("localhealthcheck")};
};

}  // namespace

TEST_F(ReportNamesTest, FreeNamesAreKeptWithoutWaiting) {
    const std::string json = config_.GetLocalHealthResultFileJSON();
    const std::string txt = config_.GetLocalHealthResultFileTxt();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(hc::TakeFreeReportNames(config_, directory_));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(config_.GetLocalHealthResultFileJSON(), json);
    EXPECT_EQ(config_.GetLocalHealthResultFileTxt(), txt);
}

TEST_F(ReportNamesTest, ATakenNameWaitsForTheNextSecondAndStampsBothAnew) {
    // What stands at the name does not matter: a file or a dangling link takes it alike.
    for (const bool link : {false, true}) {
        SCOPED_TRACE(link ? "dangling link at the text name" : "report file at the JSON name");
        config_.RestampResultFiles();
        // Copies, since the call replaces both names in config_ and the old ones are needed for
        // comparison.
        const std::string json = config_.GetLocalHealthResultFileJSON();
        const std::string txt = config_.GetLocalHealthResultFileTxt();
        if (link) {
            ASSERT_EQ(
                ::symlink("/no/such/target", dir_.Sub("localhealthcheck/" + util::PathName::BaseName(txt)).c_str()), 0);
        } else {
            dir_.Write("localhealthcheck/" + util::PathName::BaseName(json), "{}");
        }
        EXPECT_TRUE(hc::TakeFreeReportNames(config_, directory_));
        // Stamps are fixed-width UTC times: later means greater.
        EXPECT_GT(config_.GetLocalHealthResultFileJSON(), json);
        EXPECT_GT(config_.GetLocalHealthResultFileTxt(), txt);
        // Cutting the 4 characters of .txt and the 5 of .json leaves folder, prefix and stamp.
        // Equal stamps pass, and so does a text name one second later, when the clock ticks
        // between the two.
        EXPECT_GE(config_.GetLocalHealthResultFileTxt().substr(0, txt.size() - 4),
                  config_.GetLocalHealthResultFileJSON().substr(0, json.size() - 5))
            << "the JSON name is stamped first";
    }
}
