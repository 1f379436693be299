#include <gtest/gtest.h>

#include <string>

#include "util/PathName.h"

using util::PathName;

TEST(PathName, SplitsAPathIntoItsDirectoryAndLastName) {
    const struct {
        std::string path;
        std::string parent;
        std::string baseName;
    } cases[] = {
        {"/var/log/agent.log", "/var/log", "agent.log"},
        {"/Config.db", "/", "Config.db"},
        {"Config.db", ".", "Config.db"},
        {"work/Config.db", "work", "Config.db"},
        {"/var/log/", "/var/log", ""},
        {"/", "/", ""},
        {"", ".", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathName::Parent(c.path), c.parent) << c.path;
        EXPECT_EQ(PathName::BaseName(c.path), c.baseName) << c.path;
    }
}

TEST(PathName, JoinPutsOneSlashBetween) {
    const struct {
        std::string directory;
        std::string name;
        std::string joined;
    } cases[] = {
        {"/var/log", "agent.log", "/var/log/agent.log"},
        {"/", "Config.db", "/Config.db"},
        {"work/", "Config.db", "work/Config.db"},
        {"", "Config.db", "Config.db"},
        {"/var/log", "", "/var/log/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathName::Join(c.directory, c.name), c.joined) << c.directory << " + " << c.name;
    }
}

TEST(PathName, WithoutTrailingSeparatorKeepsTheRoot) {
    const struct {
        std::string path;
        std::string trimmed;
    } cases[] = {
        {"/var/log/", "/var/log"},
        {"/var/log//", "/var/log"},
        {"/var/log", "/var/log"},
        {"/", "/"},
        {"///", "/"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathName::WithoutTrailingSeparator(c.path), c.trimmed) << c.path;
    }
}
