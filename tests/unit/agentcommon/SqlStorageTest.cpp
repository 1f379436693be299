#include <Poco/File.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ConfigDbBuilder.h"
#include "support/FileContent.h"
#include "support/LogCapture.h"
#include "support/ScratchDir.h"
#include "vagent/common/SqlDataFormatter.h"
#include "vagent/common/SqlRowEncoding.h"
#include "vagent/common/SqlRowIterator.h"
#include "vagent/common/SqlStorage.h"

using vagent::common::SqlDataFormatter;
using vagent::common::SqlException;
using vagent::common::SqlRowIterator;
using vagent::common::SqlStorage;

namespace {

using Bytes = std::vector<unsigned char>;

// A formatter that only reads, selecting with a plain WHERE clause.
class PlainSelectFormatter : public SqlDataFormatter {
public:
    std::string Clear() const override { return {}; }
    std::string Clear(const std::string&) const override { return {}; }
    std::string CreateDB() const override { throw std::logic_error("no create"); }
    std::string Delete(const std::string&, const std::string&) const override { throw std::logic_error("no delete"); }
    std::string GetSchemaVersion() const override { return "PRAGMA user_version"; }
    std::string InsertOrUpdate(const std::string&, const std::string&, const Bytes&) const override {
        throw std::logic_error("no insert");
    }
    std::string Select(const std::string& table, const std::string& clause) const override {
        return "SELECT * FROM " + table + (clause.empty() ? "" : " WHERE " + clause);
    }
    std::string Upgrade(long long) const override { return {}; }
};

std::unique_ptr<SqlStorage> OpenStorage(const testsupport::ScratchDir& directory, const std::string& name) {
    return std::make_unique<SqlStorage>(directory.Path(), name, std::make_unique<PlainSelectFormatter>(), nullptr,
                                        false);
}

Bytes Integer(int64_t value) {
    Bytes bytes;
    vagent::common::AppendEncodedInteger(bytes, value);
    return bytes;
}

Bytes Text(const std::string& text) {
    Bytes bytes;
    vagent::common::AppendEncodedText(bytes, text);
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

std::vector<Bytes> AllRows(const Bytes& resultSet) {
    SqlRowIterator rows(resultSet);
    std::vector<Bytes> all;
    for (Bytes row = rows.Next(); !row.empty(); row = rows.Next()) {
        all.push_back(row);
    }
    return all;
}

}  // namespace

TEST(SqlRowEncoding, WritesLittleEndianIntegersAndLengthPrefixedTexts) {
    EXPECT_EQ(Integer(1), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Integer(-2), (Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Integer(0x0102030405060708), (Bytes{8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(Text(""), Bytes(8, 0));
    EXPECT_EQ(Text("ab"), (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 'a', 'b'}));
}

TEST(SqlDataFormatter, BuildsOneRowBetweenStartAndFinish) {
    PlainSelectFormatter formatter;
    formatter.Start("Settings");
    formatter.Append(7LL);
    formatter.Append(std::string("dropped"));
    formatter.Start("Settings");  // a new start drops the unfinished row
    formatter.Append(4LL);
    formatter.Append(std::string("x"));
    EXPECT_EQ(formatter.Finish(), Concat({Integer(4), Text("x")}));
    EXPECT_TRUE(formatter.Finish().empty());
}

TEST(SqlStorage, EncodesEachColumnByItsDeclaredType) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
        .Execute("CREATE TABLE Mixed (a INTEGER, b TEXT, c BIGINT, d VARCHAR(10), e BLOB, f)")
        .Execute("INSERT INTO Mixed VALUES (-5, 'text', 9223372036854775807, 'v', x'00FF', 12)")
        .Execute("INSERT INTO Mixed VALUES (NULL, NULL, NULL, NULL, NULL, NULL)")
        .Execute("INSERT INTO Mixed VALUES (1, 42, 2, 3.5, 77, 'seven')");
    const auto storage = OpenStorage(directory, "Config.db");
    const auto result = storage->Read("Mixed", "");
    ASSERT_EQ(result->rowCount, 3u);
    const std::vector<Bytes> rows = AllRows(result->resultSet);
    ASSERT_EQ(rows.size(), 3u);
    // A column without a declared type takes the kind of its value.
    EXPECT_EQ(rows[0], Concat({Integer(-5), Text("text"), Integer(std::numeric_limits<int64_t>::max()), Text("v"),
                               Text(std::string("\0\xFF", 2)), Integer(12)}));
    // NULL is 0 in an integer column and the empty text in a text column.
    EXPECT_EQ(rows[1], Concat({Integer(0), Text(""), Integer(0), Text(""), Text(""), Text("")}));
    // Numbers in text columns arrive as their text.
    EXPECT_EQ(rows[2], Concat({Integer(1), Text("42"), Integer(2), Text("3.5"), Text("77"), Text("seven")}));
}

TEST(SqlStorage, FrameHoldsEachRowWithItsLength) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).AddSetting(1, 3, "agent");
    const auto storage = OpenStorage(directory, "Config.db");
    const auto result = storage->Read("Settings", "");
    const Bytes row = Concat({Integer(1), Integer(3), Text("agent")});
    EXPECT_EQ(result->resultSet, Concat({Integer(static_cast<int64_t>(row.size())), row}));
}

TEST(SqlStorage, ExpressionColumnsTakeTheKindOfTheirValue) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).AddSetting(1, 3, "a").AddSetting(1, 8, "b");
    const auto storage = OpenStorage(directory, "Config.db");
    class CountFormatter : public PlainSelectFormatter {
        std::string Select(const std::string& table, const std::string&) const override {
            return "SELECT count(*), 'n' || count(*) FROM " + table;
        }
    };
    SqlStorage counting(directory.Path(), "Config.db", std::make_unique<CountFormatter>(), nullptr, false);
    const auto result = counting.Read("Settings", "count");
    EXPECT_EQ(AllRows(result->resultSet), std::vector<Bytes>{Concat({Integer(2), Text("n2")})});
}

TEST(SqlStorage, RowWithANonIntegerInAnIntegerColumnIsLeftOutAndTheReadGoesOn) {
    const struct {
        const char* name;
        const char* value;
        const char* storageClass;
    } cases[] = {
        {"word", "'abc'", "TEXT"},
        {"fraction", "1.5", "REAL"},
        {"blob", "x'01'", "BLOB"},
    };
    for (const auto& c : cases) {
        const testsupport::ScratchDir directory;
        testsupport::ConfigDbBuilder(directory.Sub("Config.db"))
            .AddSetting(1, 1, "before")
            .Execute(std::string("INSERT INTO Settings VALUES (1, ") + c.value + ", 'v')")
            .AddSetting(1, 2, "after");
        const auto storage = OpenStorage(directory, "Config.db");
        const auto result = storage->Read("Settings", "");
        EXPECT_EQ(result->rowCount, 2u) << c.name;
        EXPECT_EQ(AllRows(result->resultSet), (std::vector<Bytes>{Concat({Integer(1), Integer(1), Text("before")}),
                                                                  Concat({Integer(1), Integer(2), Text("after")})}))
            << c.name;
        EXPECT_EQ(result->unreadableRows,
                  std::vector<std::string>{std::string("row 2 of 'Settings': column 'Item' holds a ") + c.storageClass +
                                           " value where an integer is declared"})
            << c.name;
    }
}

TEST(SqlStorage, ReadsTheSchemaVersionWhenOpening) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).Execute("PRAGMA user_version = 14");
    EXPECT_EQ(OpenStorage(directory, "Config.db")->GetSchemaVersion(), 14);
    EXPECT_EQ(OpenStorage(directory, "Config.db")->GetFilePath(), directory.Path() + "/Config.db");
}

TEST(SqlStorage, NeverChangesTheFileAndRefusesToBeWritable) {
    const testsupport::ScratchDir directory;
    const std::string path = directory.Sub("Config.db");
    testsupport::ConfigDbBuilder(path).AddSetting(1, 3, "agent");
    const std::string original = testsupport::ReadAll(path);
    {
        const auto storage = OpenStorage(directory, "Config.db");
        storage->Read("Settings", "");
        class WritingFormatter : public PlainSelectFormatter {
            std::string Select(const std::string&, const std::string&) const override { return "DELETE FROM Settings"; }
        };
        SqlStorage writing(directory.Path(), "Config.db", std::make_unique<WritingFormatter>(), nullptr, false);
        EXPECT_THROW(writing.Read("Settings", ""), SqlException);
    }
    EXPECT_EQ(testsupport::ReadAll(path), original);
    EXPECT_THROW(SqlStorage(directory.Path(), "Config.db", std::make_unique<PlainSelectFormatter>(), nullptr, true),
                 std::invalid_argument);
    EXPECT_THROW(SqlStorage(directory.Path(), "Config.db", nullptr, nullptr, false), std::invalid_argument);
}

TEST(SqlStorage, EngineFailuresCarryTheEngineMessageAndAreLogged) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db"));
    const testsupport::LogCapture log;
    const auto storage = OpenStorage(directory, "Config.db");
    try {
        storage->Read("Missing", "");
        FAIL() << "no exception";
    } catch (const SqlException& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("no such table: Missing"), std::string::npos) << message;
        EXPECT_TRUE(log.Contains("SqlStorage: " + message));
    }
}

TEST(SqlRowIterator, WalksFramesAndRejectsBrokenOnes) {
    const Bytes rowA = Concat({Integer(1), Text("a")});
    const Bytes rowB = Integer(2);
    const Bytes twoRows = Concat({Integer(static_cast<int64_t>(rowA.size())), rowA, Integer(8), rowB});
    EXPECT_EQ(AllRows(twoRows), (std::vector<Bytes>{rowA, rowB}));
    EXPECT_TRUE(AllRows(Bytes{}).empty());

    const struct {
        const char* name;
        Bytes resultSet;
    } broken[] = {
        {"header cut short", Concat({Integer(8), rowB, Bytes{1, 0, 0}})},
        {"length past the end", Concat({Integer(9), rowB})},
        {"largest length", Concat({Integer(-1), rowB})},
        {"length wrapping the offset", Concat({Integer(-8), rowB})},
    };
    for (const auto& c : broken) {
        SqlRowIterator rows(c.resultSet);
        EXPECT_THROW(
            {
                while (!rows.Next().empty()) {
                }
            },
            std::out_of_range)
            << c.name;
    }
}

TEST(SqlStorage, ReadsAWalDatabaseWithoutLeavingFilesBesideIt) {
    const testsupport::ScratchDir directory;
    testsupport::ConfigDbBuilder(directory.Sub("Config.db")).Execute("PRAGMA journal_mode=WAL").AddSetting(1, 3, "a");
    ASSERT_FALSE(Poco::File(directory.Sub("Config.db-wal")).exists());
    {
        const auto storage = OpenStorage(directory, "Config.db");
        EXPECT_EQ(storage->Read("Settings", "")->rowCount, 1u);
    }
    std::vector<std::string> names;
    Poco::File(directory.Path()).list(names);
    EXPECT_EQ(names, std::vector<std::string>{"Config.db"});
}

TEST(SqlStorage, OpensPathsWithCharactersThatMeanSomethingInAUri) {
    const testsupport::ScratchDir scratch;
    const std::string directory = scratch.MakeDir("Application Support ?#%25&=é");
    testsupport::ConfigDbBuilder(directory + "/Config.db").AddSetting(1, 3, "a");
    SqlStorage storage(directory, "Config.db", std::make_unique<PlainSelectFormatter>(), nullptr, false);
    EXPECT_EQ(storage.Read("Settings", "")->rowCount, 1u);
    EXPECT_EQ(storage.GetFilePath(), directory + "/Config.db");
    EXPECT_THROW(SqlStorage(directory, "Config.db?mode=rwc", std::make_unique<PlainSelectFormatter>(), nullptr, false),
                 SqlException);
}
