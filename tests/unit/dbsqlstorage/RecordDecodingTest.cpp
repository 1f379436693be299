/*
 * Checks that the two record types decode a row from raw bytes and stop with an exact error when
 * the bytes run out. Each test chains fields onto a Row, hands the bytes to a record's
 * constructor, and then compares the getters or the exception text. An integer takes eight bytes
 * and a text is an eight-byte length followed by its characters, so the failing rows are made by
 * leaving bytes out or by claiming too long a text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "dbsqlstorage/ManifestsRecord.h"
#include "dbsqlstorage/SettingsRecord.h"
#include "vagent/common/SqlRowEncoding.h"

using localhealthcheck::dbsqlstorage::ManifestsRecord;
using localhealthcheck::dbsqlstorage::SettingsRecord;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a row field by field in the storage's encoding.
class Row {
public:
    Row& Int(int64_t value) {
        vagent::common::AppendEncodedInteger(bytes_, value);
        return *this;
    }
    Row& Text(const std::string& text) {
        vagent::common::AppendEncodedText(bytes_, text);
        return *this;
    }
    // A text header claiming a length, followed by the given bytes.
    Row& ClaimedText(uint64_t length, const std::string& present) {
        // The length goes through Int because a text header has the same form as an integer.
        // Lengths above INT64_MAX turn negative in the cast but keep their bits, so UINT64_MAX is
        // stored as -1.
        Int(static_cast<int64_t>(length));
        bytes_.insert(bytes_.end(), present.begin(), present.end());
        return *this;
    }
    Row& Raw(std::initializer_list<unsigned char> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    // The reference is good only while the Row lives: on a temporary Row it must be used or copied
    // before the full expression ends.
    const Bytes& Get() const { return bytes_; }

private:
    Bytes bytes_;
};

// Turns the outcome into a string that a table can hold: "decoded" on success, the message on
// std::out_of_range. An exception of another type is not caught here and fails the test.
template <typename Record>
std::string DecodeError(const Bytes& row) {
    try {
        Record record(row);
        return "decoded";
    } catch (const std::out_of_range& e) {
        return e.what();
    }
}

const char* const DATA_ERROR = "Serializer: Insufficient bytes to get data";
const char* const STRING_ERROR = "Serializer: Insufficient bytes to get string";

Row FullManifestRow() {
    Row row;
    row.Text("guid").Int(-3).Int(3600).Text("").Int(1).Text("2024-05-01T09:15:02.000Z").Text("up").Text("down");
    row.Int(5).Text("snap").Int(6).Int(-1).Int(8).Int(9).Int(10);
    return row;
}

}  // namespace

TEST(SettingsRecord, DecodesGroupItemAndValueIgnoringTrailingBytes) {
    const SettingsRecord record(Row().Int(-4).Int(123).Text("1 ").Raw({0xAA, 0xBB}).Get());
    EXPECT_EQ(record.GetGroup(), -4);
    EXPECT_EQ(record.GetItem(), 123);
    EXPECT_EQ(record.GetValue(), "1 ");

    const SettingsRecord empty(Row().Int(1).Int(3).Text("").Get());
    EXPECT_EQ(empty.GetValue(), "");

    // The explicit length keeps all three characters; without it the string would end at the NUL
    // and hold just "a".
    const std::string withNul("a\0b", 3);
    EXPECT_EQ(SettingsRecord(Row().Int(1).Int(3).Text(withNul).Get()).GetValue(), withNul);
}

TEST(SettingsRecord, FailsOnRowsTooShortWithoutReadingPastThem) {
    // Two integers and the text header fill 24 bytes, so "abc" makes a row of 27. With the largest
    // length, offset plus length wraps round to 23, which is below 27: a bounds check that adds
    // them would accept it, so the length has to be compared with the bytes left.
    const struct {
        const char* name;
        Bytes row;
        const char* error;
    } cases[] = {
        {"empty row", Bytes{}, DATA_ERROR},
        {"seven bytes", Bytes(7, 0), DATA_ERROR},
        {"no item", Row().Int(1).Get(), DATA_ERROR},
        {"item cut short", Row().Int(1).Raw({3, 0, 0}).Get(), DATA_ERROR},
        {"no value", Row().Int(1).Int(3).Get(), DATA_ERROR},
        {"value header cut short", Row().Int(1).Int(3).Raw({1, 0, 0, 0}).Get(), DATA_ERROR},
        {"value one byte short", Row().Int(1).Int(3).ClaimedText(4, "abc").Get(), STRING_ERROR},
        {"largest length", Row().Int(1).Int(3).ClaimedText(UINT64_MAX, "abc").Get(), STRING_ERROR},
        {"length wrapping the offset", Row().Int(1).Int(3).ClaimedText(UINT64_MAX - 30, "abc").Get(), STRING_ERROR},
        {"high bit length", Row().Int(1).Int(3).ClaimedText(uint64_t{1} << 63, "").Get(), STRING_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeError<SettingsRecord>(c.row), c.error) << c.name;
    }
}

TEST(ManifestsRecord, DecodesAllFifteenColumnsInTableOrder) {
    const ManifestsRecord record(FullManifestRow().Get());
    EXPECT_EQ(record.GetManifestGUID(), "guid");
    EXPECT_EQ(record.GetObjectScope(), -3);
    EXPECT_EQ(record.GetScanIntervalSeconds(), 3600);
    EXPECT_EQ(record.GetDeltaGUID(), "");
    EXPECT_EQ(record.GetCurrentState(), 1);
    EXPECT_EQ(record.GetLastEventScan(), "2024-05-01T09:15:02.000Z");
    EXPECT_EQ(record.GetLastEventChangelistUpload(), "up");
    EXPECT_EQ(record.GetLastEventDownloadSnapshot(), "down");
    EXPECT_EQ(record.GetManifestType(), 5);
    EXPECT_EQ(record.GetSnapshotUUID(), "snap");
    EXPECT_EQ(record.GetStartFragment(), 6);
    // The row holds -1, which has all 64 bits set; the cast makes the comparison work for a signed
    // and an unsigned getter alike.
    EXPECT_EQ(static_cast<uint64_t>(record.GetSnapshotHash()), UINT64_MAX);
    EXPECT_EQ(record.GetFragmentSize(), 8);
    EXPECT_EQ(record.GetCompressionFlag(), 9);
    EXPECT_EQ(record.GetScanType(), 10);
}

TEST(ManifestsRecord, FailsOnTheFirstFieldThatDoesNotFit) {
    const Bytes full = FullManifestRow().Get();
    const Bytes withoutScanType(full.begin(), full.end() - 8);
    Row badSnapshot;
    // Nine good columns lead up to SnapshotUUID, whose header claims 100 bytes where one follows.
    badSnapshot.Text("guid").Int(0).Int(0).Text("").Int(0).Text("").Text("").Text("").Int(1).ClaimedText(100, "x");
    const struct {
        const char* name;
        Bytes row;
        const char* error;
    } cases[] = {
        {"ends after CompressionFlag", withoutScanType, DATA_ERROR},
        {"ends inside ScanType", Bytes(full.begin(), full.end() - 1), DATA_ERROR},
        {"SnapshotUUID longer than the row", badSnapshot.Get(), STRING_ERROR},
        {"every text empty, no integers", Row().Text("").Get(), DATA_ERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeError<ManifestsRecord>(c.row), c.error) << c.name;
    }
    EXPECT_EQ(DecodeError<ManifestsRecord>(full), "decoded");
}
