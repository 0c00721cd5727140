// Reading registry export files.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/posix/reg_file.h"

namespace s120::posix {
namespace {

using Bytes = std::vector<char>;

// Runs ParseRegFile over small export files and compares the keys, value names and data bytes with
// a table, in order. Each row of Cases holds a file text and the keys it must give, and one loop
// checks them all, so a new form needs only a new row. Expected data is what a registry would
// hold: Text adds the terminating NUL of a string value, while binary data is written out byte by
// byte.
Bytes Text(const std::string& text) {
    Bytes bytes(text.begin(), text.end());
    bytes.push_back('\0');
    return bytes;
}

// The file as regedit writes it: UTF-16LE behind a byte-order mark.
std::string Utf16File(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    // Each character becomes its own byte and a zero byte, low byte first, so 'W' gives 57 00.
    // This holds for ASCII only.
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// The default value, written as @ in a file, has an empty name. The value's type is not part of
// the comparison, only its bytes.
struct ExpectedValue {
    std::string name;
    Bytes data;
};

// A key that has a header but no values is still expected in the result, with an empty list.
struct ExpectedKey {
    std::string path;
    std::vector<ExpectedValue> values;
};

struct Case {
    const char* what;
    std::string file;
    std::vector<ExpectedKey> keys;
};

// The header line and the path below must name the same key, as rows build their files from one
// and expect the other.
const std::string kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tiverel\\RegModify]";
const std::string kPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Norvane\\Tiverel\\RegModify";
// This line also selects how text in hex(2) is read: as UTF-16 after it, but as 8-bit after
// REGEDIT4.
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

// A dword is stored low byte first, so 0000001F gives 1F 00 00 00. In a version-5 file the six
// bytes 32,00,30,00,00,00 are three UTF-16 units and become "20" with its NUL. A backslash escapes
// only a quote or another backslash, so \n in a value stays two characters. Texts with embedded
// zero bytes need an explicit length, or they would end at the first one.
std::vector<Case> Cases() {
    // In the repeated key, "a"="3" overwrites "A" in first place and keeps the old spelling,
    // giving A, B, C. Deleting Gone takes Gone\Sub with it, and the "Y" after the deletion belongs
    // to no key. A header without its closing bracket also ends the key before it, so "E" is
    // dropped rather than added there.
    return {
        {"export with CRLF",
         kHeader + kKey + "\r\n\"Work\"=\"1\"\r\n\"168\"=\"200\"\r\n",
         {{kPath, {{"Work", Text("1")}, {"168", Text("200")}}}}},
        {"LF and lone CR line ends",
         kKey + "\n\"A\"=\"1\"\r\"B\"=\"2\"",
         {{kPath, {{"A", Text("1")}, {"B", Text("2")}}}}},
        {"escapes in names and data",
         kKey + "\n\"a\\\\b\"=\"say \\\"hi\\\" \\\\ \\n\"",
         {{kPath, {{"a\\b", Text("say \"hi\" \\ \\n")}}}}},
        {"comments, blanks and lines before any key",
         "; exported\n\"Stray\"=\"1\"\n" + kKey + "\n  ; note\n# note\n\n  \"A\" = \"1\"  \n",
         {{kPath, {{"A", Text("1")}}}}},
        {"default value and unquoted data",
         kKey + "\n@=\"d\"\n\"Work\"= 1 \n",
         {{kPath, {{"", Text("d")}, {"Work", Text("1")}}}}},
        {"dword and hex",
         kKey + "\n\"D\"=dword:0000001F\n\"H\"=hex:01,ff\n\"Bad\"=dword:1g\n",
         {{kPath, {{"D", Bytes{0x1F, 0, 0, 0}}, {"H", Bytes{1, '\xFF'}}}}}},
        {"hex list continued over lines",
         kKey + "\n\"H\"=hex:01,02,\\\r\n  03,04\r\n\"N\"=\"x\"\r\n",
         {{kPath, {{"H", Bytes{1, 2, 3, 4}}, {"N", Text("x")}}}}},
        {"text in hex(2) of a version-5 file is UTF-16",
         kHeader + kKey + "\n\"E\"=hex(2):32,00,30,00,00,00\n\"M\"=hex(7):61,00,00,00,00,00\n",
         {{kPath, {{"E", Text("20")}, {"M", Bytes{'a', 0, 0}}}}}},
        {"text in hex(2) of a REGEDIT4 file is 8-bit",
         "REGEDIT4\n" + kKey + "\n\"E\"=hex(2):32,30,00\n",
         {{kPath, {{"E", Text("20")}}}}},
        {"repeated key gathers, repeated name keeps its place",
         kKey + "\n\"A\"=\"1\"\n\"B\"=\"2\"\n[HKLM\\Other]\n" + kKey +
             "\n\"a\"=\"3\"\n\"C\"=\"4\"\n",
         {{kPath, {{"A", Text("3")}, {"B", Text("2")}, {"C", Text("4")}}},
          {"HKEY_LOCAL_MACHINE\\Other", {}}}},
        {"deleted value and deleted key",
         kKey +
             "\n\"A\"=\"1\"\n\"B\"=\"2\"\n\"A\"=-\n[HKEY_LOCAL_MACHINE\\Gone\\Sub]\n\"X\"=\"1\"\n"
             "[-HKEY_LOCAL_MACHINE\\Gone]\n\"Y\"=\"1\"\n",
         {{kPath, {{"B", Text("2")}}}}},
        {"HKLM, trailing backslash and case of the path",
         "[HKLM\\software\\Norvane\\]\n\"A\"=\"1\"\n",
         {{"HKEY_LOCAL_MACHINE\\software\\Norvane", {{"A", Text("1")}}}}},
        {"malformed lines are skipped",
         kKey + "\n\"A\"=\"open\n\"B\"\n=\"1\"\n\"C\"=hex:1,zz\n\"D\"=hex(x):00\n[HKEY_LOCAL_"
                "MACHINE\\Open\n"
                "\"E\"=\"5\"\n",
         {{kPath, {}}}},
        {"UTF-16LE file with byte-order mark",
         Utf16File(kHeader + kKey + "\r\n\"Work\"=\"1\"\r\n"),
         {{kPath, {{"Work", Text("1")}}}}},
        {"UTF-8 file with byte-order mark",
         "\xEF\xBB\xBF" + kKey + "\n\"A\"=\"\xC3\xA9\"\n",
         {{kPath, {{"A", Text("\xC3\xA9")}}}}},
        {"UTF-16 text beyond ASCII becomes UTF-8",
         std::string("\xFF\xFE[\0A\0]\0\n\0\"\0N\0\"\0=\0\"\0\xE9\0\"\0", 24),
         {{"A", {{"N", Text("\xC3\xA9")}}}}},
        {"empty file", "", {}},
    };
}

TEST(RegFileTest, ParsesEachForm) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::vector<RegKey> keys = ParseRegFile(c.file);
        // The sizes are asserted, not just expected, because the loops below index both lists and
        // would run past the end of the shorter one.
        ASSERT_EQ(keys.size(), c.keys.size());
        for (size_t k = 0; k < keys.size(); ++k) {
            EXPECT_EQ(keys[k].path, c.keys[k].path);
            ASSERT_EQ(keys[k].values.size(), c.keys[k].values.size()) << keys[k].path;
            for (size_t v = 0; v < keys[k].values.size(); ++v) {
                // Names are compared exactly here, so the spelling that the parser keeps is tested
                // too.
                EXPECT_EQ(keys[k].values[v].name, c.keys[k].values[v].name);
                EXPECT_EQ(keys[k].values[v].data, c.keys[k].values[v].data)
                    << keys[k].values[v].name;
            }
        }
    }
}

TEST(RegFileTest, KeyPathsCompareWithoutCase) {
    EXPECT_TRUE(SameKeyPath("SOFTWARE\\Norvane", "software\\NORVANE"));
    // Nothing is normalised: a trailing backslash makes a different path, so it has to be stripped
    // before the comparison. A forward slash does not count as a separator either.
    EXPECT_FALSE(SameKeyPath("SOFTWARE\\Norvane", "SOFTWARE\\Norvane\\"));
    EXPECT_FALSE(SameKeyPath("SOFTWARE\\Norvane", "SOFTWARE/Norvane"));
}

}  // namespace
}  // namespace s120::posix
