// Names and text between the program's Shift-JIS and the host's character set. Only the
// platform's own calls use it: every path they hand to Linux, every name a directory search
// returns, the command words and environment at start-up, "@" list lines and console text.
// When the host is not UTF-8 (the C locale) every byte passes unchanged.
#pragma once

#include <string>
#include <string_view>

// Turns conversion on (the host names files and writes text in UTF-8) or off. Start-up
// decides it once from the locale.
void use_host_utf8(bool on);
bool host_uses_utf8();
// True when conversion is on and text holds a byte outside ASCII: the calls below would then
// change it. Costs no conversion call.
bool needs_host_form(std::string_view text);

// The host form of a Shift-JIS path, component by component ("/" separates). A name that
// is all ASCII comes back as it is without any conversion call; bytes that are no
// character, and characters that would not come back the same, stay as their bytes.
std::string to_host_name(std::string_view name);
// The Shift-JIS form of a name or path the host gave. to_host_name of the result is the
// host's name again, byte for byte, so that every name found on the disk can be reached.
std::string from_host_name(std::string_view name);
// The host form of name as an entry of directory (the program's form, "" or ending in "/"),
// for a call that reaches the entry through a handle of its directory.
std::string to_host_entry(std::string_view directory, std::string_view name);
// Answers whether a host name is an entry of the directory being searched.
struct host_entry_test {
  bool (*is_entry)(const std::string& host_name, void* context);
  void* context;
};
// from_host_name for an entry of a directory search; directory is the program's form of
// the directory, "" or ending in "/". Two entries never get one name: with other_entry
// given, a name that the entry could only have by keeping its host name for it, while
// conversion takes that name to another entry that other_entry finds, is that other
// entry's; own_name (when given) is then set false, and nothing is kept for this entry.
std::string from_host_entry(std::string_view directory, std::string_view name,
                            const host_entry_test* other_entry = nullptr, bool* own_name = nullptr);
// Forgets the disk names remembered so far, as a new run would (a clean slate for a test).
void forget_host_names();
// Console text: as to_host_name, line by line.
std::string to_host_text(std::string_view text);
// Lines of a host text file of names: as from_host_name, word by word.
std::string from_host_text(std::string_view text);

// How the names of header blocks are read on a UTF-8 host: each archive as its first name
// that is not ASCII reads, or every name as Shift-JIS, or every valid UTF-8 name as UTF-8.
enum class host_archive_names { by_archive, shift_jis, utf8 };
void read_archive_names_as(host_archive_names reading);
// A new archive: its first name that is not ASCII settles its reading again.
void begin_archive_names();
// A name of a header block in the program's form: as from_host_name converts it when it is
// read as UTF-8, else unchanged. A name that is no valid UTF-8 is never read as UTF-8.
std::string from_archive_name(std::string_view name);
