/*
 * Reads the text of a registry export into a list of keys with the raw bytes of their values. The
 * Parser decodes the file to 8-bit text, joins continued lines and hands each line to OpenSection
 * or AddValue. The two are linked by current_: a section line sets it, and the value lines that
 * follow go to that key. Lines that cannot be parsed are skipped without an error. Deletions only
 * mark keys and values while reading, and the marked ones are left out when the result is built.
 */
#include "platform/posix/reg_file.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <unordered_map>

namespace s120::posix {

namespace {

constexpr std::string_view kLocalMachine = "HKEY_LOCAL_MACHINE";
constexpr std::string_view kLocalMachineShort = "HKLM";

// Changes only A to Z, whatever the locale. Bytes of multi-byte UTF-8 characters stay as they are,
// so accented letters still differ by case.
char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameKeyPath(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Returns -1 for anything but a hex digit; callers check this before they use the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The first byte carries the highest bits and the length, each further byte six more bits: U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is dropped.
std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    std::string out;
    auto unit = [&](size_t i) -> uint32_t {
        auto b0 = static_cast<unsigned char>(bytes[i]);
        auto b1 = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
    };
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        uint32_t code = unit(i);
        // The size check makes sure that the second unit is there with both bytes before it is
        // read.
        if (code >= 0xD800 && code < 0xDC00 && i + 3 < bytes.size()) {
            uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half gives ten bits: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // The index then skips the second half.
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // The index does not move past the following unit, so that one is decoded on its
                // own in the next round.
                code = 0xFFFD;
            }
        } else if (code >= 0xD800 && code < 0xE000) {
            code = 0xFFFD;
        }
        AppendUtf8(out, code);
    }
    return out;
}

// The file's text as 8-bit characters.
std::string DecodeText(std::string_view bytes) {
    // Plain char may be signed, and then a byte such as 0xFF would compare as -1 and never match.
    auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        return Utf16ToUtf8(bytes.substr(2), false);
    if (bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF)
        return Utf16ToUtf8(bytes.substr(2), true);
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        return std::string(bytes.substr(3));
    }
    // UTF-16LE that lost its byte-order mark still shows a zero in every second byte.
    if (bytes.size() >= 2 && at(0) != 0 && at(1) == 0)
        return Utf16ToUtf8(bytes, false);
    // Any other text is passed on byte for byte, without checking its encoding.
    return std::string(bytes);
}

// Splits at CR, LF or CR LF and keeps empty lines. The views point into `text`, which must outlive
// them. A line break at the very end adds no extra empty line.
std::vector<std::string_view> PhysicalLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines.push_back(text.substr(start, i - start));
        // CR LF is one line break; without this step it would yield an additional empty line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Whether a logical line goes on with the next physical line: it ends with a backslash outside
// any quoted text. The text is looked at once, however many lines are joined: a join happens
// only outside quotes, so the scan goes on from where it stopped.
class ContinuationScan {
  public:
    // When this returns true, pos_ stays on the final backslash. The caller must remove that
    // backslash and append the next line, so that the next call starts exactly at the new text.
    bool Continues(std::string_view line) {
        for (; pos_ < line.size(); ++pos_) {
            // Inside quotes the character after a backslash is skipped, so an escaped quote does
            // not end the quoted text.
            if (quoted_ && line[pos_] == '\\') {
                ++pos_;
            } else if (line[pos_] == '"') {
                quoted_ = !quoted_;
            } else if (!quoted_ && line[pos_] == '\\' && pos_ + 1 == line.size()) {
                return true;
            }
        }
        return false;
    }

  private:
    size_t pos_ = 0;
    bool quoted_ = false;
};

// Joins continued lines; the backslash and the next line's leading blanks disappear.
std::vector<std::string> LogicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string pending;
    ContinuationScan scan;
    bool continuing = false;
    for (std::string_view physical : PhysicalLines(text)) {
        // Trimming comes first, so blanks after a final backslash do not hide the continuation.
        // The lines `"a"=hex:01,\` and `  02` become `"a"=hex:01,02`.
        std::string_view line = Trim(physical);
        if (continuing) {
            pending += line;
        } else {
            pending.assign(line);
            scan = ContinuationScan();
        }
        // Section and comment lines never continue; otherwise a comment ending in a backslash
        // would swallow the line after it.
        continuing = !pending.empty() && pending.front() != '[' && pending.front() != ';' &&
                     pending.front() != '#' && scan.Continues(pending);
        if (continuing) {
            // The scan stopped at the backslash, which is where the next line now begins.
            pending.pop_back();
            continue;
        }
        lines.push_back(std::move(pending));
        pending.clear();
    }
    // The text ended right after a continued line; what was gathered so far still counts as a
    // line.
    if (continuing)
        lines.push_back(std::move(pending));
    return lines;
}

// A quoted string at the start of `text`; `text` is left after the closing quote.
std::optional<std::string> TakeQuoted(std::string_view& text) {
    if (text.empty() || text.front() != '"')
        return std::nullopt;
    std::string out;
    for (size_t i = 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // `text` moves on only when the closing quote is found; on failure it is unchanged.
            text.remove_prefix(i + 1);
            return out;
        }
        // Only a doubled backslash and an escaped quote are shortened. Before any other character
        // the backslash is kept, so `C:\\a\b` becomes `C:\a\b`.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            out += text[++i];
        } else {
            out += c;
        }
    }
    return std::nullopt;  // no closing quote
}

// Reads pairs such as "0a, ff" into the bytes 10 and 255. An empty list gives no bytes and is
// valid.
std::optional<std::vector<char>> ParseHexBytes(std::string_view list) {
    std::vector<char> bytes;
    for (;;) {
        list = Trim(list);
        // Also reached after a trailing comma, which is therefore accepted. An empty item between
        // two commas is not.
        if (list.empty())
            return bytes;
        size_t comma = list.find(',');
        std::string_view item = Trim(list.substr(0, comma));
        // Two digits at most, so each item fits into one byte.
        if (item.empty() || item.size() > 2)
            return std::nullopt;
        int value = 0;
        for (char c : item) {
            int digit = HexDigit(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + digit;
        }
        bytes.push_back(static_cast<char>(value));
        if (comma == std::string_view::npos)
            return bytes;
        list.remove_prefix(comma + 1);
    }
}

// The types whose hex data ParseData converts from UTF-16 to UTF-8 when the file is a Unicode one.
bool IsTextType(uint32_t type) {
    return type == 1 || type == 2 || type == 7;
}

// When `remove` is set, the line asks for the value's deletion and `bytes` stays empty.
struct ParsedData {
    bool remove = false;
    std::vector<char> bytes;
};

// Takes the text after the equals sign and tries the forms in turn: deletion, quoted string,
// dword, hex, bare text. The type itself is not returned, only the bytes. On nullopt AddValue
// drops the line, and an earlier value of that name stays.
std::optional<ParsedData> ParseData(std::string_view text, bool unicodeFile) {
    text = Trim(text);
    ParsedData data;
    if (text == "-") {
        data.remove = true;
        return data;
    }
    if (!text.empty() && text.front() == '"') {
        std::optional<std::string> value = TakeQuoted(text);
        if (!value)
            return std::nullopt;
        data.bytes.assign(value->begin(), value->end());
        // The terminating zero is part of the stored data, as it is for bare text below.
        data.bytes.push_back('\0');
        return data;
    }
    if (StartsWithIgnoringCase(text, "dword:")) {
        std::string_view digits = Trim(text.substr(6));
        // Eight hex digits are the most that fit into 32 bits; fewer are accepted.
        if (digits.empty() || digits.size() > 8)
            return std::nullopt;
        uint32_t value = 0;
        for (char c : digits) {
            int digit = HexDigit(c);
            if (digit < 0)
                return std::nullopt;
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        // Lowest byte first, whatever the machine's byte order: dword:0000012c is stored as 2c 01
        // 00 00.
        for (int i = 0; i < 4; ++i)
            data.bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        return data;
    }
    if (StartsWithIgnoringCase(text, "hex")) {
        std::string_view rest = text.substr(3);
        // Plain "hex:" keeps this type, which IsTextType does not count as text, so its bytes stay
        // untouched.
        uint32_t type = 3;
        if (!rest.empty() && rest.front() == '(') {
            size_t close = rest.find(')');
            // Refuses a missing bracket, an empty "()" and more than eight digits, which would
            // overflow the 32-bit type.
            if (close == std::string_view::npos || close == 1 || close > 9)
                return std::nullopt;
            type = 0;
            for (char c : rest.substr(1, close - 1)) {
                int digit = HexDigit(c);
                if (digit < 0)
                    return std::nullopt;
                type = type * 16 + static_cast<uint32_t>(digit);
            }
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':')
            return std::nullopt;
        std::optional<std::vector<char>> bytes = ParseHexBytes(rest.substr(1));
        if (!bytes)
            return std::nullopt;
        // In a Unicode file hex(2):41,00,00,00 is "A" and a zero in UTF-16 and is stored as the
        // two bytes 41 00. In a REGEDIT4 file the bytes are kept as written.
        if (IsTextType(type) && unicodeFile) {
            std::string narrow = Utf16ToUtf8(std::string_view(bytes->data(), bytes->size()), false);
            data.bytes.assign(narrow.begin(), narrow.end());
        } else {
            data.bytes = std::move(*bytes);
        }
        return data;
    }
    if (text.empty())
        return std::nullopt;
    data.bytes.assign(text.begin(), text.end());
    data.bytes.push_back('\0');
    return data;
}

// Gives the spellings of one path a common form: `HKLM\Software\` becomes
// `HKEY_LOCAL_MACHINE\Software`. Letter case is kept, so lookups lower-case the result separately.
std::string NormalisedKeyPath(std::string_view path) {
    path = Trim(path);
    while (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    // The short name must be the whole first component; a root such as HKLMX is not expanded.
    if (StartsWithIgnoringCase(path, kLocalMachineShort) &&
        (path.size() == kLocalMachineShort.size() || path[kLocalMachineShort.size()] == '\\')) {
        return std::string(kLocalMachine) + std::string(path.substr(kLocalMachineShort.size()));
    }
    return std::string(path);
}

std::string LowerAsciiCopy(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = LowerAscii(c);
    return lower;
}

// One key while the file is read. Values are found by their lower-cased name; a deleted value
// keeps its slot, marked, until the end, so that a deletion costs no shifting.
struct KeyUnderConstruction {
    std::string path;
    std::vector<RegValue> values;
    // Runs parallel to `values`: both must grow together.
    std::vector<bool> removed;
    // Lower-cased name to index in `values`, without the removed ones. A value that is set again
    // after its deletion gets a new slot at the end.
    std::unordered_map<std::string, size_t> byName;
    // The key stays in the parser's list even then, because other keys are found by their index.
    bool deleted = false;

    // Moves the contents out, so it can be called only on a key that is no longer needed.
    RegKey Finish() && {
        RegKey key{std::move(path), {}};
        for (size_t i = 0; i < values.size(); ++i) {
            if (!removed[i])
                key.values.push_back(std::move(values[i]));
        }
        return key;
    }
};

// Every step costs at most a logarithm of the file's size, so the whole file is read in about
// linear time however many keys and values it has.
class Parser {
  public:
    std::vector<RegKey> Parse(std::string_view bytes) {
        std::string text = DecodeText(bytes);
        bool seenContent = false;
        for (const std::string& line : LogicalLines(text)) {
            if (line.empty() || line.front() == ';' || line.front() == '#')
                continue;
            // REGEDIT4 counts only as the first line that is neither empty nor a comment. Another
            // header line has no effect, since no section is open yet.
            if (!seenContent) {
                seenContent = true;
                if (line == "REGEDIT4") {
                    unicodeFile_ = false;
                    continue;
                }
            }
            if (line.front() == '[') {
                OpenSection(line);
            } else if (current_) {
                AddValue(line);
            }
        }
        std::vector<RegKey> keys;
        for (KeyUnderConstruction& key : keys_) {
            if (!key.deleted)
                keys.push_back(std::move(key).Finish());
        }
        return keys;
    }

  private:
    void OpenSection(std::string_view line) {
        // Cleared first, so that the values after a malformed or deleting section are ignored
        // instead of landing in the previous key.
        current_ = std::nullopt;
        // The last bracket closes the section, so a key name may itself contain `]`.
        size_t close = line.rfind(']');
        if (close == std::string_view::npos || close < 1)
            return;
        std::string_view inside = line.substr(1, close - 1);
        if (!inside.empty() && inside.front() == '-') {
            DeleteKeyAndBelow(LowerAsciiCopy(NormalisedKeyPath(inside.substr(1))));
            return;
        }
        std::string path = NormalisedKeyPath(inside);
        if (path.empty())
            return;
        std::string lower = LowerAsciiCopy(path);
        auto found = byPath_.find(lower);
        // A section that appears again reopens its key, and the new values are merged into it.
        if (found != byPath_.end()) {
            current_ = found->second;
            return;
        }
        keys_.push_back(KeyUnderConstruction{std::move(path), {}, {}, {}, false});
        current_ = keys_.size() - 1;
        byPath_.emplace(std::move(lower), *current_);
    }

    // The key itself, and the keys below it: the names that continue with a backslash, which
    // sort together from "path\" up to (not including) "path]".
    void DeleteKeyAndBelow(const std::string& lowerPath) {
        auto Delete = [&](std::map<std::string, size_t>::iterator from,
                          std::map<std::string, size_t>::iterator to) {
            for (auto it = from; it != to; ++it)
                keys_[it->second].deleted = true;
            // Once the path is forgotten, a later section of the same name starts an empty key.
            byPath_.erase(from, to);
        };
        // The key is handled apart from those below it, because unrelated names can sort between
        // them: `a\b c` comes after `a\b` but before `a\b\`.
        auto self = byPath_.find(lowerPath);
        if (self != byPath_.end())
            Delete(self, std::next(self));
        Delete(byPath_.lower_bound(lowerPath + '\\'), byPath_.lower_bound(lowerPath + ']'));
    }

    void AddValue(std::string_view line) {
        std::string name;
        // The default value has no name in the file and is stored under an empty one.
        if (line.front() == '@') {
            line.remove_prefix(1);
        } else {
            std::optional<std::string> quoted = TakeQuoted(line);
            if (!quoted)
                return;
            name = std::move(*quoted);
        }
        line = Trim(line);
        if (line.empty() || line.front() != '=')
            return;
        std::optional<ParsedData> data = ParseData(line.substr(1), unicodeFile_);
        if (!data)
            return;

        KeyUnderConstruction& key = keys_[*current_];
        std::string lower = LowerAsciiCopy(name);
        auto existing = key.byName.find(lower);
        if (data->remove) {
            // Deleting a value that does not exist is no error.
            if (existing != key.byName.end()) {
                key.removed[existing->second] = true;
                key.byName.erase(existing);
            }
        } else if (existing != key.byName.end()) {
            // A repeated value replaces the data but keeps its place and the spelling of its first
            // name.
            key.values[existing->second].data = std::move(data->bytes);
        } else {
            // The size before the push is the index that the new value is about to get.
            key.byName.emplace(std::move(lower), key.values.size());
            key.values.push_back(RegValue{std::move(name), std::move(data->bytes)});
            key.removed.push_back(false);
        }
    }

    std::vector<KeyUnderConstruction> keys_;  // in the order of their first appearance
    std::map<std::string, size_t> byPath_;    // lower-cased path -> index, live keys only
    // Index into keys_, not a pointer, because the vector may move its elements as it grows. Empty
    // while no section is open.
    std::optional<size_t> current_;
    bool unicodeFile_ = true;
};

}  // namespace

// Compares without regard to ASCII case but does not normalise: the short and the long root name
// count as different.
bool SameKeyPath(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return LowerAscii(x) == LowerAscii(y);
           });
}

// Uses a new Parser each time, so no state passes from one file to the next.
std::vector<RegKey> ParseRegFile(std::string_view bytes) {
    return Parser().Parse(bytes);
}

}  // namespace s120::posix
