#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <gtest/gtest.h>

#include "healthcommon/ToolConfig.h"
#include "macos/RunningProcessChecks.h"
#include "platform/ExecutableFormats.h"
#include "platform/ProcessTable.h"
#include "support/ChildProcess.h"
#include "support/FakeProcessTable.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ReferenceBinarySearch.h"
#include "support/ScratchDir.h"
#include "support/SourceTree.h"
#include "support/StubCommands.h"
#include "util/PathName.h"

namespace hc = localhealthcheck::healthcommon;
using localhealthcheck::corehealth::RunningProcessChecks;
using testsupport::ChildProcess;
using testsupport::FakeProcessTable;
using testsupport::LogCapture;
using testsupport::ScratchDir;
using testsupport::StubCommands;
using Table = std::map<std::string, std::string>;

namespace {

// Passed to LogCapture::Lines() to pick out one priority, so that lines logged at other priorities
// do not disturb the exact comparisons.
constexpr int PRIO_INFORMATION = 6;
// A real program is needed because some copies are started: with the argument 30 they stay alive
// while the process table is read.
const char* const ELF_SOURCE = "/bin/sleep";
// Headers the file utility's stand-in tells apart (tests/stubs/file).
const std::string MACHO_EXECUTABLE("\xcf\xfa\xed\xfe\x07\x00\x00\x01\x03\x00\x00\x00\x02\x00\x00\x00", 16);
// Differs from MACHO_EXECUTABLE only in the byte at offset 12, 06 instead of 02, so the first
// bytes alone cannot tell the two apart. The explicit length keeps the zero bytes, at which a
// plain C string would end.
const std::string MACHO_LIBRARY("\xcf\xfa\xed\xfe\x07\x00\x00\x01\x03\x00\x00\x00\x06\x00\x00\x00", 16);
const std::string UNIVERSAL_BINARY("\xca\xfe\xba\xbe\x00\x00\x00\x02\x01\x00\x00\x07", 12);
// Shares its first four bytes with UNIVERSAL_BINARY. A search that went by those four bytes alone
// would list Java classes as programs.
const std::string JAVA_CLASS("\xca\xfe\xba\xbe\x00\x00\x00\x3d\x00\x1d\x0a\x00", 12);

// Resolves links in the scratch folder's own path, so that expected paths match resolved ones as
// strings. If the path cannot be resolved it comes back unchanged; free() accepts the null pointer
// of that case.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    std::string result = real != nullptr ? real : path;
    ::free(real);
    return result;
}

// A start every file has, so the file utility is asked about every file.
class EveryFileFormats : public platform::ExecutableFormats {
public:
    const std::vector<std::string>& Signatures() const override { return signatures_; }

private:
    std::vector<std::string> signatures_{""};
};

// An agent installation in a scratch folder, with the file utility replaced by a stub
// that answers as the target's does and notes every call.
class RunningProcessChecksTest : public ::testing::Test {
protected:
    RunningProcessChecksTest()
        : root_(RealPath(dir_.Path())),
          install_(root_ + "/Applications/VexlorCloudAgent.app"),
          macos_(install_ + "/Contents/MacOS"),
          tools_(root_ + "/AppTools"),
          fileLog_(root_ + "/file-calls") {
        stubs_.Add("file", "exec '" + testsupport::SourcePath("tests/stubs/file") + "' \"$@\"");
        ::setenv("FILE_STUB_LOG", fileLog_.c_str(), 1);
        config_.SetConfigData(root_ + "/Logs", install_, root_ + "/Logs/localhealthcheck", root_ + "/db", root_ + "/j",
                              root_ + "/t", root_ + "/Config.db", root_ + "/agent.conf", root_ + "/ca.crt",
                              root_ + "/vagent.config");
    }
    ~RunningProcessChecksTest() override { ::unsetenv("FILE_STUB_LOG"); }

    // Creates missing parent folders and returns the path, so a call can be used directly as an
    // expected table key.
    std::string Executable(const std::string& path) {
        Poco::File(util::PathName::Parent(path)).createDirectories();
        Poco::File(ELF_SOURCE).copyTo(path);
        return path;
    }
    // Writes the content by its length and in binary mode, so headers with zero bytes arrive
    // whole.
    std::string Text(const std::string& path, const std::string& content = "#!/bin/sh\necho hi\n") {
        Poco::File(util::PathName::Parent(path)).createDirectories();
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // The target need not exist, and a relative one is resolved from the folder that holds the
    // link. A failed ASSERT_EQ leaves only this helper; the calling test goes on.
    void Link(const std::string& target, const std::string& link) {
        Poco::File(util::PathName::Parent(link)).createDirectories();
        ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str())) << link;
    }

    // The paths of each call of the file utility, in call order.
    std::vector<std::vector<std::string>> FileCallsByCall() const {
        const std::string log = testsupport::ReadAll(fileLog_);
        std::vector<std::vector<std::string>> calls(1);
        for (std::size_t start = 0, end; (end = log.find('\0', start)) != std::string::npos; start = end + 1) {
            const std::string argument = log.substr(start, end - start);
            if (argument.empty()) {
                calls.emplace_back();
            } else if (calls.back().empty()) {
                EXPECT_EQ("-b", argument);
                calls.back().push_back(argument);
            } else {
                calls.back().push_back(argument);
            }
        }
        calls.pop_back();
        for (std::vector<std::string>& call : calls) {
            call.erase(call.begin());
        }
        return calls;
    }
    // The paths the file utility was asked about, in call order.
    std::vector<std::string> FileCalls() const {
        std::vector<std::string> paths;
        for (const std::vector<std::string>& call : FileCallsByCall()) {
            paths.insert(paths.end(), call.begin(), call.end());
        }
        return paths;
    }

    RunningProcessChecks Checks() { return RunningProcessChecks(config_, platform::ProcessTable::System(), tools_); }

    // Declared first because the paths below derive from it. Members are destroyed in reverse
    // order, so the scratch folder also outlives the rest of the fixture.
    ScratchDir dir_;
    StubCommands stubs_;
    std::string root_;
    std::string install_;
    std::string macos_;
    std::string tools_;
    std::string fileLog_;
    hc::ToolConfig config_;
};

TEST_F(RunningProcessChecksTest, TellsRunningFromStoppedExecutablesInByteOrder) {
    const std::string agent = Executable(macos_ + "/vexlor-cloud-agent");
    const std::string tool = Executable(tools_ + "/helper/vexlor-tool");
    Executable(macos_ + "/Zeta");
    Executable(macos_ + "/alpha");
    // The literal is split because "c" is a hex digit: written as one piece, "\xa9clair" would
    // take the "c" into the escape.
    Executable(macos_ +
               "/\xc3\xa9"
               "clair");
    // A header is enough to be listed as an executable: this file could not run, yet the table
    // below expects it as Stopped. The library and the script must not appear at all.
    Text(macos_ + "/universal", UNIVERSAL_BINARY);
    Text(macos_ + "/libagent.dylib", MACHO_LIBRARY);
    Text(macos_ + "/vexlor-cloud-agent.sh");
    // Both children must be alive when ProcessInfo() reads the system's process table, so they are
    // started before it and held until the test ends.
    const ChildProcess runningAgent(agent, {"30"});
    const ChildProcess runningTool(tool, {"30"});

    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());

    // Byte order: "AppTools" before "Applications", capitals before small letters, and
    // the bytes of "\xc3\xa9" after every ASCII letter.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {tool, "Running"},
        {macos_ + "/Zeta", "Stopped"},
        {macos_ + "/alpha", "Stopped"},
        {macos_ + "/universal", "Stopped"},
        {macos_ + "/vexlor-cloud-agent", "Running"},
        {macos_ + "/\xc3\xa9"
                  "clair",
         "Stopped"},
    };
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // Copied into a vector so that the comparison covers the order of iteration as well as the
    // contents.
    const Entries actual(checks.GetProcessStatus().begin(), checks.GetProcessStatus().end());
    EXPECT_EQ(expected, actual);
    EXPECT_TRUE(checks.GetErrorMsgs().empty());
}

// One missing folder is only logged as long as the other yields an executable. With no executable
// at all ProcessInfo() returns false, but this too is only logged: GetErrorMsgs() stays empty in
// each case.
TEST_F(RunningProcessChecksTest, FoldersThatAreMissingOrHoldNoExecutables) {
    const std::string noBinaries = "No binaries found in valid folder paths location";
    const std::string missingLine = "macOS binary path does not exist or is not a directory: ";
    struct Case {
        const char* name;
        std::function<void()> layout;
        bool ok;
        std::size_t tableSize;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"install folder missing, tool folder present",
         [&] { Executable(tools_ + "/tool"); },
         true,
         1,
         {missingLine + macos_}},
        {"both missing", [] {}, false, 0, {missingLine + macos_, missingLine + tools_, noBinaries}},
        {"executable folder is a file",
         [&] { Text(macos_); },
         false,
         0,
         {missingLine + macos_, missingLine + tools_, noBinaries}},
        {"only scripts and libraries",
         [&] {
             Text(macos_ + "/run.sh");
             Text(macos_ + "/lib.dylib", MACHO_LIBRARY);
             Text(tools_ + "/notes.txt", "plain");
         },
         false,
         0,
         {noBinaries}},
    };
    for (const Case& c : cases) {
        // The cases share one fixture, so what the previous layout left is removed first. Removing
        // the Applications folder also clears the case where a plain file stands in place of the
        // executable folder.
        for (const std::string& folder : {root_ + "/Applications", tools_}) {
            if (Poco::File(folder).exists()) {
                Poco::File(folder).remove(true);
            }
        }
        c.layout();
        LogCapture log;
        RunningProcessChecks checks = Checks();
        EXPECT_EQ(c.ok, checks.ProcessInfo()) << c.name;
        EXPECT_EQ(c.tableSize, checks.GetProcessStatus().size()) << c.name;
        EXPECT_TRUE(checks.GetErrorMsgs().empty()) << c.name;
        // Compares the complete list, so an extra line at this priority fails as well. The order
        // shows that the installation folder is examined before the tool folder.
        EXPECT_EQ(c.lines, log.Lines(PRIO_INFORMATION)) << c.name;
    }
}

TEST_F(RunningProcessChecksTest, LinksAreFollowedAndOnlyTheExactPathRuns) {
    // This program can be reached under two paths, directly and through the "linked" folder, but
    // the child is started under the direct one.
    const std::string inner = Executable(macos_ + "/inner/bin/tool");
    const std::string outside = Executable(root_ + "/outside/bin/tool");
    Link(macos_ + "/inner/bin", macos_ + "/linked");
    // The target lies outside both searched folders. A link to a file is listed under the target's
    // path, whereas a file below a linked folder keeps the path through the link.
    Link(outside, macos_ + "/filelink");
    Link(root_ + "/nowhere", macos_ + "/dangling");
    const ChildProcess running(inner, {"30"});

    LogCapture log;
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    // Under the path through the link the same program counts as stopped. A link to a
    // file is followed wherever the file is.
    EXPECT_EQ((Table{{inner, "Running"}, {macos_ + "/linked/tool", "Stopped"}, {outside, "Stopped"}}),
              checks.GetProcessStatus());
    for (const std::string& line : log.Lines()) {
        EXPECT_EQ(std::string::npos, line.find("dangling")) << line;
    }
    // Three table rows but two questions: both paths to the inner tool lead to the same file, and
    // its answer is used for both.
    EXPECT_EQ(2u, FileCalls().size());
}

TEST_F(RunningProcessChecksTest, LinksToDirectoriesOutsideTheBundleAreNotFollowed) {
    struct Case {
        const char* name;
        std::string target;
    };
    Executable(root_ + "/outside/stranger");
    Executable(root_ + "/Applications/VexlorCloudAgent.app-old/Contents/MacOS/stranger");
    const std::string agent = Executable(macos_ + "/sub/agent");
    Link(macos_ + "/sub", macos_ + "/again");
    Link(root_ + "/outside", macos_ + "/hop");
    const Case cases[] = {
        {"the whole disk", "/"},
        {"absolute", root_ + "/outside"},
        {"dot-dot", "../../../../../outside"},
        {"a sibling whose name starts with the bundle's", "../../../../VexlorCloudAgent.app-old"},
        {"through a link inside", "../hop"},
    };
    for (const Case& c : cases) {
        const std::string link = macos_ + "/sub/" + c.name;
        Link(c.target, link);
        std::remove(fileLog_.c_str());
        LogCapture log;
        const auto start = std::chrono::steady_clock::now();
        RunningProcessChecks checks = Checks();
        ASSERT_TRUE(checks.ProcessInfo()) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
        // sub is also met as again, and its links are logged once all the same.
        EXPECT_EQ((Table{{macos_ + "/again/agent", "Stopped"}, {agent, "Stopped"}}), checks.GetProcessStatus())
            << c.name;
        EXPECT_EQ(1u, FileCalls().size()) << c.name;
        const std::string skipped = "Not searching through a link to a directory outside " + install_ + ": ";
        std::size_t caseLines = 0;
        std::size_t hopLines = 0;
        for (const std::string& line : log.Lines(PRIO_INFORMATION)) {
            caseLines +=
                line.rfind(skipped, 0) == 0 && line.find("/" + std::string(c.name) + " -> ") != std::string::npos;
            hopLines += line.rfind(skipped + macos_ + "/hop -> ", 0) == 0;
        }
        EXPECT_EQ(1u, caseLines) << c.name;
        EXPECT_EQ(1u, hopLines) << c.name;
        ASSERT_EQ(0, ::unlink(link.c_str())) << c.name;
    }
}

// Had a shell interpreted a name, the path would reach the stub changed or split, or a PWNED file
// would appear. Comparing the logged paths with the created ones covers the first, the two
// exists() checks the second.
TEST_F(RunningProcessChecksTest, NamesReachTheFileUtilityAsOneUninterpretedArgument) {
    const std::string names[] = {"it's",        "say \"hi\"", "two  blanks", "$(touch PWNED)", "`touch PWNED`",
                                 "$HOME",       "new\nline",  "semi;colon",  "star*",          "-b",
                                 "back\\slash", "tab\there",  "amp&&x",      "pipe|x",         "'"};
    Table expected;
    for (const std::string& name : names) {
        expected[Executable(macos_ + "/" + name)] = "Stopped";
    }
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    EXPECT_EQ(expected, checks.GetProcessStatus());
    std::vector<std::string> calls = FileCalls();
    // The search order is not under test. Sorting gives the calls the order of the keys in the
    // expected map, which compares strings the same way.
    std::sort(calls.begin(), calls.end());
    std::vector<std::string> paths;
    for (const auto& entry : expected) {
        paths.push_back(entry.first);
    }
    EXPECT_EQ(paths, calls);
    EXPECT_FALSE(Poco::File(root_ + "/PWNED").exists());
    // A relative path given to touch is created in the working directory of the process, so that
    // place is checked besides the scratch folder.
    EXPECT_FALSE(Poco::File("PWNED").exists());
}

TEST_F(RunningProcessChecksTest, ALinkToElsewhereInTheBundleListsThePathThroughItAndTheRealPath) {
    const std::string helper = Executable(install_ + "/Contents/Helpers/helper");
    Link("../Helpers", macos_ + "/helpers");
    Executable(macos_ + "/agent");
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    EXPECT_EQ((Table{{helper, "Stopped"}, {macos_ + "/agent", "Stopped"}, {macos_ + "/helpers/helper", "Stopped"}}),
              checks.GetProcessStatus());
    EXPECT_EQ(2u, FileCalls().size());
}

// Two links to the next level, eighteen levels deep: 2^18 paths lead to the bottom.
TEST_F(RunningProcessChecksTest, ADiamondOfLinksIsWalkedOnceAndLeavesTheToolFolderItsOwnSearch) {
    constexpr int LEVELS = 18;
    for (int level = 0; level < LEVELS; ++level) {
        const std::string next = "../level" + std::to_string(level + 1);
        Link(next, macos_ + "/level" + std::to_string(level) + "/a");
        Link(next, macos_ + "/level" + std::to_string(level) + "/b");
    }
    const std::string bottom = macos_ + "/level" + std::to_string(LEVELS);
    const std::string agent = Executable(bottom + "/agent");
    Text(bottom + "/notes.txt", "plain");
    const std::string helper = Executable(tools_ + "/helper");

    LogCapture log;
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    const Table& table = checks.GetProcessStatus();
    EXPECT_EQ(1u, table.count(agent));
    EXPECT_EQ(1u, table.count(helper));
    EXPECT_EQ(1u, table.count(macos_ + "/level17/a/agent"));
    EXPECT_EQ(1u, table.count(macos_ + "/level16/b/a/agent"));
    // Every path but the first few dozen is left out, with one warning line.
    EXPECT_GE(RunningProcessChecks::MAX_PATHS_PER_DIRECTORY + 1, table.size());
    EXPECT_EQ(2u, FileCalls().size());
    std::size_t limitLines = 0;
    for (const std::string& line : log.Lines()) {
        limitLines += line.find("Search for executables lists only the first ") != std::string::npos;
        EXPECT_EQ(std::string::npos, line.find("too many entries")) << line;
    }
    EXPECT_EQ(1u, limitLines);
}

// Many files a call, each answered as when it is asked about alone, whatever its name holds.
TEST_F(RunningProcessChecksTest, TheFileUtilityIsAskedAboutManyFilesACall) {
    Table expected;
    constexpr int FILES = 560;
    for (int i = 0; i < FILES; ++i) {
        const std::string name = std::to_string(i) + (i % 7 == 0 ? "\nnew line" : i % 11 == 0 ? " 'quoted'" : "");
        if (i % 10 == 0) {
            expected[Text(macos_ + "/" + name, UNIVERSAL_BINARY)] = "Stopped";
        } else if (i % 2 == 0) {
            Text(tools_ + "/lib/" + name + ".dylib", MACHO_LIBRARY);
        } else {
            expected[Text(tools_ + "/bin/" + name, MACHO_EXECUTABLE)] = "Stopped";
        }
    }
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    EXPECT_EQ(expected, checks.GetProcessStatus());
    const std::vector<std::vector<std::string>> calls = FileCallsByCall();
    std::size_t asked = 0;
    for (const std::vector<std::string>& call : calls) {
        asked += call.size();
    }
    EXPECT_EQ(static_cast<std::size_t>(FILES), asked);
    EXPECT_EQ(3u, calls.size());  // one for the application's folder, two for the tools' 504 files
}

TEST_F(RunningProcessChecksTest, AnswersThatDoNotComeOneLineAFileAreAskedForOneByOne) {
    const std::string agent = Executable(macos_ + "/agent");
    const std::string other = Executable(macos_ + "/other");
    Text(macos_ + "/lib.dylib", MACHO_LIBRARY);
    // A utility that adds a line of its own when asked about several files.
    stubs_.Add("file", "[ $# -gt 2 ] && echo 'Mach-O executable note'; exec '" +
                           testsupport::SourcePath("tests/stubs/file") + "' \"$@\"");
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    EXPECT_EQ((Table{{agent, "Stopped"}, {other, "Stopped"}}), checks.GetProcessStatus());
    const std::vector<std::vector<std::string>> calls = FileCallsByCall();
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(3u, calls[0].size());
    for (std::size_t i = 1; i < calls.size(); ++i) {
        EXPECT_EQ(1u, calls[i].size());
    }
}

// The links "up", "self" and "top" lead back to a directory already on the path, and "x" and
// "tools" join the two searched folders in a circle. A search without a guard against revisiting
// would go round without end.
TEST_F(RunningProcessChecksTest, LinkLoopsAndDeepTreesEndWithTheRealFilesFound) {
    const std::string agent = Executable(macos_ + "/a/b/agent");
    Link("..", macos_ + "/a/b/up");
    Link(".", macos_ + "/a/self");
    Link(macos_, macos_ + "/a/b/top");
    Link(macos_ + "/a", tools_ + "/x");
    Link(tools_, macos_ + "/tools");
    std::string deep = macos_ + "/deep";
    // Adds 200 nested folders, so a limit on depth used to stop loops would lose the file at the
    // bottom.
    for (int level = 0; level < 200; ++level) {
        deep += "/d";
    }
    const std::string deepAgent = Executable(deep + "/deep-agent");

    const auto start = std::chrono::steady_clock::now();
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // Every path that leads to a file without passing the same directory twice, and without
    // leaving the folder searched: x and tools lead from one folder into the other.
    const Table expected = {{agent, "Stopped"}, {deepAgent, "Stopped"}};
    EXPECT_EQ(expected, checks.GetProcessStatus());
    // One question per distinct file, however many paths lead to it.
    EXPECT_EQ(2u, FileCalls().size());
}

TEST_F(RunningProcessChecksTest, EachExecutableIsTestedOnceWhateverItsDepth) {
    std::string folder = macos_;
    Table expected;
    for (int level = 0; level < 6; ++level) {
        folder += "/level" + std::to_string(level);
        expected[Executable(folder + "/exe")] = "Stopped";
        Text(folder + "/notes.txt", "plain");
    }
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    EXPECT_EQ(expected, checks.GetProcessStatus());
    EXPECT_EQ(6u, FileCalls().size());  // the text files never reach the utility
}

// Each directory link here points inside the folder it is searched from, so the rule about outside
// targets never comes into play and both searches can be held to the same set of paths.
TEST_F(RunningProcessChecksTest, ListsWhatASearchOfEverySubdirectoryLists) {
    // A tree with links of every kind but no loop, which the first design can walk.
    Executable(macos_ + "/agent");
    Executable(macos_ + "/sub/one/exe1");
    Text(macos_ + "/sub/one/notes");
    Executable(macos_ + "/sub/two/three/exe2");
    Executable(macos_ + "/elsewhere/x/exe3");
    Executable(macos_ + "/elsewhere/exe4");
    Link(macos_ + "/elsewhere", macos_ + "/sub/elsewhere-link");
    Link(macos_ + "/elsewhere/x", macos_ + "/sub/two/x-link");
    Link("one", macos_ + "/sub/sibling-link");
    Link("../agent", macos_ + "/sub/agent-link");
    Link(root_ + "/missing", macos_ + "/sub/dangling");
    Executable(tools_ + "/tool");
    Executable(tools_ + "/deeper/two/exe5");
    Link(tools_ + "/deeper/two", tools_ + "/two-link");

    // Stands in for the file utility in the reference search, so that search adds nothing to the
    // stub's log and the count at the end belongs to ProcessInfo() alone. A file shorter than four
    // bytes is rejected by gcount().
    const auto elf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        return in.gcount() == 4 && magic[0] == '\x7f' && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
    };
    std::vector<std::string> reference;
    std::unordered_set<std::string> referenceVisited;
    for (const std::string& folder : {macos_, tools_}) {
        testsupport::ReferenceFindBinariesRecursive(folder, reference, referenceVisited, elf);
    }
    RunningProcessChecks checks = Checks();
    ASSERT_TRUE(checks.ProcessInfo());
    // The set drops the repeats in the reference list; what counts is that neither search finds a
    // path the other misses.
    std::set<std::string> expected(reference.begin(), reference.end());
    std::set<std::string> listed;
    for (const auto& entry : checks.GetProcessStatus()) {
        listed.insert(entry.first);
    }
    EXPECT_EQ(expected, listed);
    EXPECT_GT(reference.size(), expected.size());  // the first design lists files again and again
    EXPECT_EQ(7u, FileCalls().size());             // one question per distinct executable
}

// Runs the same search twice, once asking about each regular file and once only about those with a
// known start. Result, table and error count must agree, which shows that the early check saves
// questions without losing an executable.
TEST_F(RunningProcessChecksTest, AskingOnlyAboutSignedFilesFindsWhatAskingAboutEveryFileFinds) {
    const std::string agent = Executable(macos_ + "/vexlor-cloud-agent");
    Text(macos_ + "/vexlor-cloud-agent.sh");
    Text(macos_ + "/Resources/readme.txt", "plain text\n");
    Text(macos_ + "/Resources/Info.plist", "<?xml version=\"1.0\"?>\n<plist/>\n");
    const std::string png = Text(macos_ + "/Resources/icon.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    const std::string javaClass = Text(macos_ + "/Resources/Tool.class", JAVA_CLASS);
    Text(macos_ + "/Resources/empty", "");
    // Two bytes are only half of the four that the universal and Java headers share, so a check
    // that reads a longer start has to cope with the early end of the file.
    Text(macos_ + "/Resources/short", "\xca\xfe");
    const std::string thin = Text(tools_ + "/bin/thin", MACHO_EXECUTABLE);
    const std::string universal = Text(tools_ + "/bin/universal", UNIVERSAL_BINARY);
    const std::string library = Text(tools_ + "/lib/libtool.dylib", MACHO_LIBRARY);
    const std::string helper = Executable(tools_ + "/deep/a/b/c/d/e/helper");
    Link(agent, tools_ + "/bin/agent-link");
    Link(macos_ + "/Resources", tools_ + "/resources-link");
    Link(root_ + "/missing", tools_ + "/dangling");
    // Opening a FIFO to read normally blocks until a writer appears, so a search that read its
    // start would hang here. The link below offers the same FIFO by a second route.
    ASSERT_EQ(0, ::mkfifo((tools_ + "/pipe").c_str(), 0600));
    Link(tools_ + "/pipe", tools_ + "/bin/pipe-link");

    struct Outcome {
        bool ok;
        std::vector<std::pair<std::string, std::string>> table;
        std::size_t errors;
        std::vector<std::string> asked;
    };
    const auto search = [this](const platform::ExecutableFormats& formats) {
        // Without this the second search would also report the questions of the first.
        std::remove(fileLog_.c_str());
        RunningProcessChecks checks(config_, platform::ProcessTable::System(), tools_, formats);
        // Initializers in braces are evaluated from left to right, so ProcessInfo() has finished
        // before the table, the errors and the log are read. As ordinary function arguments they
        // would have no such fixed order.
        Outcome outcome{checks.ProcessInfo(),
                        {checks.GetProcessStatus().begin(), checks.GetProcessStatus().end()},
                        checks.GetErrorMsgs().size(),
                        FileCalls()};
        std::sort(outcome.asked.begin(), outcome.asked.end());
        return outcome;
    };
    const EveryFileFormats everyFile;
    const Outcome askingAll = search(everyFile);
    const Outcome checkingFirst = search(platform::ExecutableFormats::System());

    EXPECT_EQ(askingAll.ok, checkingFirst.ok);
    EXPECT_EQ(askingAll.table, checkingFirst.table);
    EXPECT_EQ(askingAll.errors, checkingFirst.errors);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {thin, "Stopped"}, {universal, "Stopped"}, {helper, "Stopped"}, {agent, "Stopped"}};
    EXPECT_EQ(expected, checkingFirst.table);
    // The Java class and the library start as executables do: the utility tells them apart.
    std::vector<std::string> signed_ = {agent, javaClass, thin, universal, library, helper};
    std::sort(signed_.begin(), signed_.end());
    EXPECT_EQ(signed_, checkingFirst.asked);
    EXPECT_EQ(12u, askingAll.asked.size());  // every distinct regular file, FIFOs never
    // The image has no executable start, so its presence proves that the first search really did
    // ask about files the second one skips.
    EXPECT_NE(askingAll.asked.end(), std::find(askingAll.asked.begin(), askingAll.asked.end(), png));
}

// The caller owns both containers and passes them to each call. The second call finds the folder
// in visited and returns without adding a duplicate to binaries.
TEST_F(RunningProcessChecksTest, VisitedFoldersAreNotSearchedAgain) {
    Executable(macos_ + "/one");
    RunningProcessChecks checks = Checks();
    std::vector<std::string> binaries;
    std::unordered_set<std::string> visited;
    checks.FindBinariesRecursive(macos_, binaries, visited);
    checks.FindBinariesRecursive(macos_, binaries, visited);
    EXPECT_EQ(std::vector<std::string>{macos_ + "/one"}, binaries);
    EXPECT_EQ(1u, visited.count(macos_));
}

TEST_F(RunningProcessChecksTest, ProcessListProblems) {
    Executable(macos_ + "/vexlor-cloud-agent");
    // The override may be private because it is called through the base class, where access is
    // checked. It makes a Poco exception arise within ProcessInfo() itself.
    class PocoThrowingTable : public FakeProcessTable {
        std::size_t CountPids() const override { throw Poco::IOException("boom"); }
    };
    FakeProcessTable countFails;
    countFails.countFails = true;
    FakeProcessTable listFails;
    listFails.extraRoom = 4;
    listFails.listFails = true;
    FakeProcessTable unreadablePaths;
    // The process bears the agent's name but no usable path, and the agent is still expected as
    // Stopped: a matching name alone does not count as running.
    unreadablePaths.processes = {{10, "vexlor-cloud-agent", "", true, {}}};
    const PocoThrowingTable throwing;
    struct Case {
        const char* name;
        // A reference keeps the overrides of the derived tables in effect, so the tables above
        // must outlive the cases.
        const platform::ProcessTable& table;
        bool ok;
        Table status;
        std::vector<std::string> infoLines;
        std::size_t errors;
    };
    const Case cases[] = {
        {"size query fails", countFails, false, {}, {"Failed to retrieve process list."}, 0},
        {"list fails", listFails, false, {}, {"Error retrieving the PIDs."}, 0},
        {"paths unreadable", unreadablePaths, true, {{macos_ + "/vexlor-cloud-agent", "Stopped"}}, {}, 0},
        {"Poco exception", throwing, false, {}, {"Unknown error occurred while checking background processes"}, 1},
    };
    // The first two failures end in false and a log line without an error entry; only the
    // exception adds one. An unreadable path is no failure, so that search still returns true with
    // a filled table.
    for (const Case& c : cases) {
        LogCapture log;
        RunningProcessChecks checks(config_, c.table, tools_);
        EXPECT_EQ(c.ok, checks.ProcessInfo()) << c.name;
        EXPECT_EQ(c.status, checks.GetProcessStatus()) << c.name;
        std::vector<std::string> infoLines = log.Lines(PRIO_INFORMATION);
        // Must stop the test when the list is empty, because erasing begin() of an empty vector is
        // undefined.
        ASSERT_FALSE(infoLines.empty()) << c.name;
        infoLines.erase(infoLines.begin());  // the line about the missing tool folder
        EXPECT_EQ(c.infoLines, infoLines) << c.name;
        ASSERT_EQ(c.errors, checks.GetErrorMsgs().size()) << c.name;
    }
    // Repeats the exception case to look at the error entry itself. Poco's display text joins the
    // exception's name and message, so "boom" becomes "I/O error: boom" in both the description
    // and the log line.
    RunningProcessChecks checks(config_, throwing, tools_);
    LogCapture log;
    checks.ProcessInfo();
    const hc::ErrorContext& error = checks.GetErrorMsgs().at(0);
    EXPECT_EQ(hc::DATA_RETRIEVAL_FAILED, error.GetErrorCode());
    EXPECT_EQ(hc::MEDIUM, error.GetSeverity());
    EXPECT_EQ("Poco error: I/O error: boom", error.GetErrorDescription());
    EXPECT_EQ("ProcessChecks", error.GetDiagnosticChecks());
    EXPECT_TRUE(log.Contains("Poco::Exception in ProcessInfo: I/O error: boom"));
}

}  // namespace
