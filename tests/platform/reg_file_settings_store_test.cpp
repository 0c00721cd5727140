// The settings store over a registry export file, through the key interface the driver uses.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/registry_settings.h"
#include "platform/posix/reg_file_settings_store.h"

namespace s120::posix {
namespace {

// Runs the settings store over registry export text, given directly or through a file on disk.
// Keys opened from the store list their values by index, and the RegModify helpers read a switch
// and numbers out of the same store. The in-memory tests cover key lookup, value order and empty
// values, while the fixture's tests cover rereading, refused files and missing ones. The text here
// holds three values under a local-machine key and a key under another root, which lookups must
// not find.
const std::string kFile =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tiverel\\RegModify]\r\n"
    "\"Work\"=\"1\"\r\n"
    "\"168\"=\"200\"\r\n"
    "\"1d4~1d7\"=\"-1\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\SOFTWARE\\Elsewhere]\r\n"
    "\"A\"=\"1\"\r\n";

struct ValueSeen {
    std::string name;
    std::string data;
};

// Counts up from index 0 until EnumValue returns false. The data is copied by range, so
// terminating NULs stay in the result and can be checked.
std::vector<ValueSeen> AllValues(SettingsKey& key, uint32_t capacity) {
    std::vector<ValueSeen> seen;
    std::string name;
    std::vector<char> data;
    for (uint32_t index = 0; key.EnumValue(index, name, data, capacity); ++index) {
        seen.push_back({name, std::string(data.begin(), data.end())});
    }
    return seen;
}

TEST(RegFileSettingsStoreTest, KeyGivesItsValuesInFileOrder) {
    RegFileSettingsStore store = RegFileSettingsStore::FromText(kFile);
    // The path is in mixed case and names no root, and still has to find the key.
    auto key = store.OpenKey("software\\NORVANE\\Tiverel\\RegModify");
    ASSERT_NE(key, nullptr);

    uint32_t count = 0;
    uint32_t maxLength = 0;
    ASSERT_TRUE(key->QueryInfo(count, maxLength));
    EXPECT_EQ(count, 3u);
    // The values take 2, 4 and 3 bytes with their NULs, so the longest is 4.
    EXPECT_EQ(maxLength, 4u) << "\"200\" and its terminating NUL";

    std::vector<ValueSeen> seen = AllValues(*key, maxLength);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].name, "Work");
    // The explicit length keeps the NUL in the expected string, since construction from a plain
    // literal would stop before it.
    EXPECT_EQ(seen[0].data, std::string("1\0", 2));
    EXPECT_EQ(seen[1].name, "168");
    EXPECT_EQ(seen[1].data, std::string("200\0", 4));
    EXPECT_EQ(seen[2].name, "1d4~1d7");
    EXPECT_EQ(seen[2].data, std::string("-1\0", 3));

    std::string name;
    std::vector<char> data;
    // A capacity of 2 leaves the first two of the four bytes, so the NUL is lost too. A caller
    // with a short buffer cannot count on a terminator.
    ASSERT_TRUE(key->EnumValue(1, name, data, 2));
    EXPECT_EQ(std::string(data.begin(), data.end()), "20") << "cut to the capacity";
}

TEST(RegFileSettingsStoreTest, WhichKeysExist) {
    RegFileSettingsStore store = RegFileSettingsStore::FromText(kFile);
    struct Case {
        const char* subkey;
        bool exists;
        uint32_t values;
    };
    // Backslashes at either end do not matter, but each name between them has to match whole:
    // RegMod does not find RegModify.
    const Case cases[] = {
        {"SOFTWARE\\Norvane\\Tiverel\\RegModify", true, 3},
        {"\\SOFTWARE\\Norvane\\Tiverel\\RegModify\\", true, 3},
        {"SOFTWARE\\Norvane", true, 0},  // a key with subkeys exists
        {"SOFTWARE\\Norvane\\Tiverel\\RegModify\\Deeper", false, 0},
        {"SOFTWARE\\Norvane\\Tiverel\\RegMod", false, 0},
        {"SOFTWARE\\Elsewhere", false, 0},  // another root
    };
    for (const Case& c : cases) {
        auto key = store.OpenKey(c.subkey);
        EXPECT_EQ(key != nullptr, c.exists) << c.subkey;
        if (!key)
            continue;
        // Starting from 99 shows that QueryInfo really writes its results, also when the count is
        // 0.
        uint32_t count = 99;
        uint32_t maxLength = 99;
        ASSERT_TRUE(key->QueryInfo(count, maxLength));
        EXPECT_EQ(count, c.values) << c.subkey;
    }
}

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/s120-settings-XXXXXX";
        directory_ = mkdtemp(pattern);
        path_ = directory_ + "/settings.reg";
    }
    // unlink may fail when a test made no settings file. Files that a test creates under other
    // names must be gone by now, or rmdir fails.
    void TearDown() override {
        unlink(path_.c_str());
        rmdir(directory_.c_str());
    }
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // the store looks at it.
    void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

    std::string directory_;
    std::string path_;
};

TEST_F(SettingsFileTest, FileIsReadAtEveryOpen) {
    // The store is made before its file exists and must still find the file later.
    RegFileSettingsStore store(path_);
    EXPECT_EQ(store.OpenKey(kRegModifyKey), nullptr) << "no file yet";
    Write(kFile);
    EXPECT_TRUE(RegModifyEnabled(store));
    EXPECT_EQ(ReadRegModifyNumber(store, "168"), 200);
    EXPECT_EQ(ReadRegModifyNumber(store, "1D4~1D7"), -1) << "names match in any case";
    Write("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tiverel\\RegModify]\n\"Work\"=\"0\"\n");
    EXPECT_FALSE(RegModifyEnabled(store));
}

TEST_F(SettingsFileTest, TheFileIsParsedAgainOnlyWhenItChanged) {
    Write(kFile);
    RegFileSettingsStore store(path_);
    for (int call = 0; call < 20; ++call)
        EXPECT_EQ(ReadRegModifyNumber(store, "168"), 200);
    // Twenty reads of an unchanged file cost one parse.
    EXPECT_EQ(store.parseCount(), 1u);

    // Written anew under another name and moved over the old one, as editors save.
    const std::string next = directory_ + "/next.reg";
    // The key appears a second time, under the short root name HKLM. Its 168 has to replace the
    // 200 from the first section, so the later line wins.
    std::ofstream(next, std::ios::binary)
        << kFile << "[HKLM\\SOFTWARE\\Norvane\\Tiverel\\RegModify]\n"
        << "\"168\"=\"7\"\n";
    ASSERT_EQ(rename(next.c_str(), path_.c_str()), 0);
    EXPECT_EQ(ReadRegModifyNumber(store, "168"), 7);
    EXPECT_EQ(ReadRegModifyNumber(store, "B2"), std::nullopt);
    // The move caused one more parse, and the second read after it used that result.
    EXPECT_EQ(store.parseCount(), 2u);
}

// What may stand at the settings path instead of a settings file: nothing of it is read, and
// nothing makes the caller wait.
TEST_F(SettingsFileTest, OnlyARegularFileBelowTheSizeCapIsRead) {
    const std::string target = directory_ + "/elsewhere.reg";
    std::ofstream(target, std::ios::binary) << kFile;
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool read;
    };
    // As many semicolons as the cap has bytes. A semicolon starts a comment in such a file, so the
    // padding adds no values.
    const std::string padding(static_cast<size_t>(kMaxSettingsFileBytes), ';');
    const Case cases[] = {
        {"a settings file", [&](const std::string& p) { std::ofstream(p) << kFile; }, true},
        {"a FIFO (opening it for reading would wait for a writer)",
         [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, false},
        {"a symbolic link to a settings file",
         [&](const std::string& p) { ASSERT_EQ(symlink(target.c_str(), p.c_str()), 0); }, false},
        {"a file just below the cap",
         [&](const std::string& p) {
             // Shortening the padding by the length of kFile makes the file exactly
             // kMaxSettingsFileBytes long, and that size is still read.
             std::ofstream(p) << kFile << padding.substr(0, padding.size() - kFile.size());
         },
         true},
        {"a file one byte beyond the cap",
         [&](const std::string& p) { std::ofstream(p) << kFile << padding; }, false},
        {"a file beyond the cap that is mostly a hole",
         [&](const std::string& p) {
             std::ofstream(p) << kFile;
             // Extends the file to 2^40 bytes, one tebibyte, without writing them, so the case
             // needs hardly any disk space.
             ASSERT_EQ(truncate(p.c_str(), off_t{1} << 40), 0);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path_.c_str());
        c.make(path_);
        // A new store for each case, so no result parsed earlier can stand in for the file.
        RegFileSettingsStore store(path_);
        EXPECT_EQ(RegModifyEnabled(store), c.read);
    }
    // TearDown removes just the settings path, and its rmdir needs the directory empty.
    unlink(target.c_str());
}

TEST(RegFileSettingsStoreTest, AnEmptyValueReadsAsEmptyText) {
    // "hex:" with no bytes is a value without data; the switch then holds no number.
    RegFileSettingsStore store = RegFileSettingsStore::FromText(
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tiverel\\RegModify]\n\"Work\"=hex:\n"
        "\"168\"=hex:\n");
    char buffer[kRegistryBufferBytes];
    // The filling shows that the empty value really put a NUL at the front of the buffer.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_TRUE(ReadRegistryString(store, kRegModifyKey, "Work", buffer));
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(RegModifyEnabled(store));
    // A value that is present but empty reads as 0, unlike an absent name, which gives no number
    // at all.
    EXPECT_EQ(ReadRegModifyNumber(store, "168"), 0);
}

TEST_F(SettingsFileTest, UnreadableFileCountsAsMissingKey) {
    // Here the store's path is the directory itself, which exists but is no file to read.
    RegFileSettingsStore directory(directory_);
    EXPECT_EQ(directory.OpenKey(kRegModifyKey), nullptr);
    RegFileSettingsStore missing(directory_ + "/absent.reg");
    EXPECT_EQ(missing.OpenKey(kRegModifyKey), nullptr);
    EXPECT_FALSE(RegModifyEnabled(missing));
}

}  // namespace
}  // namespace s120::posix
