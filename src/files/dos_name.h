// Member names to DOS names: every component a valid 8.3 name, Shift-JIS characters whole,
// and for files unique within the run and never a device. Used by extraction and comparison.
#pragma once

// Fills buffer (member name length + 6 bytes) with the DOS name of a member, whatever the
// name's length; one member name and directory flag give the same DOS name throughout the run.
// Returns false, with nothing remembered, when every variant is used up and the member name
// itself is a device or was handed out already: writing it would overwrite an earlier member.
bool map_name(char* buffer, const char* member, int is_dir);
// The pure transformation of a name into a DOS path; the output is never longer than name.
void form_dos_name(char* out, const char* name, int is_dir);
// Null when [start, end) is at most limit bytes long, else the end of its longest leading run
// of whole characters within limit.
const char* sjis_cut(const char* start, const char* end, int limit);
// form_dos_name plus the tests and the numbered and underscored variants. Returns true and
// the name in buffer, or false.
bool unique_dos_name(char* buffer, const char* member, int is_dir);
// The DOS name handed out for this member name and flag, or null.
const char* find_mapping(const char* member, int is_dir);
// True when some mapping of the run handed out exactly this DOS name.
bool name_handed_out(const char* dos_name);
// Keeps copies of both texts in the run's table; the newest mapping answers for its member
// name and flag. When memory cannot be had the mapping is not remembered.
void remember_mapping(const char* member, const char* dos_name, int is_dir);
// True when path is a character device: a DOS device name in an existing directory (with any
// extension) or a Linux one, as the platform answers it; nothing is opened.
bool is_device(const char* path);
