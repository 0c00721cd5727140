// Registry export files (.reg), the form in which the settings store keeps its keys.
//
// Accepted: the "Windows Registry Editor Version 5.00" and "REGEDIT4" forms; files in UTF-8
// (with or without a byte-order mark) or UTF-16 with a byte-order mark, as regedit writes them;
// line ends CRLF, LF or CR; comment lines starting with ';' or '#'; blank lines anywhere.
//   [KEY]            opens a key; "HKLM\" stands for "HKEY_LOCAL_MACHINE\"; a key that appears
//                    twice gathers the values of both.
//   [-KEY]           deletes the key and its subkeys written so far; values up to the next key
//                    are ignored.
//   "Name"="Text"    a text value; \\ is a backslash and \" a quote, any other backslash stays.
//   @="Text"         the key's default value (empty name).
//   "Name"=Text      an unquoted text, taken as it stands (trimmed), for hand-written files.
//   "Name"=dword:1f  four bytes, little-endian.
//   "Name"=hex:..    bytes; hex(N):.. the same for value type N (hex digits). Text types 1, 2
//                    and 7 are stored as UTF-16 in version-5 files and become 8-bit text.
//                    A trailing backslash continues the list on the next line.
//   "Name"=-         deletes the value.
// Lines that fit none of these are skipped. A value's data is what the registry hands an 8-bit
// caller: text is followed by its terminating NUL, numbers and bytes are raw.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace s120::posix {

struct RegValue {
    std::string name;
    std::vector<char> data;
};

struct RegKey {
    std::string path;  // the full path as written, "HKLM\" expanded, no trailing backslash
    std::vector<RegValue> values;  // in the file's order; a repeated name keeps its first place
};

// The keys of a file's bytes, in the order of their first appearance.
std::vector<RegKey> ParseRegFile(std::string_view bytes);

// Key paths are compared without regard to ASCII case.
bool SameKeyPath(std::string_view a, std::string_view b);

}  // namespace s120::posix
