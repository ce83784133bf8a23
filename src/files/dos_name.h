// Member names to DOS names: every component a valid 8.3 name, Shift-JIS characters whole,
// and for files unique within the run and never a device. Used by extraction and comparison.
#pragma once

// Fills buffer (member name length + 6 bytes) with the DOS name of a member, whatever the
// name's length; one member name and directory flag give the same DOS name throughout the run.
// Returns false, with nothing remembered, when every variant is used up and the member name
// itself is a device or was handed out already: writing it would overwrite an earlier member.
// With deferred given, the first name tried for a new member, when no mapping of the run
// handed it out and it is no DOS device name, is taken without asking the disk, and
// *deferred is set: only a character device at the name would have refused it, and the
// caller, which opens the name anyway, then calls remap_if_device.
bool map_name(char* buffer, const char* member, int is_dir, bool* deferred = nullptr);
// For a member whose name map_name deferred: when a character device stands at the name in
// buffer, maps the member again as map_name would have done and returns 1 with the new name
// in buffer, or -1 when no name is left (nothing remembered); 0 when no device is there.
int remap_if_device(char* buffer, const char* member, int is_dir);
// The pure transformation of a name into a DOS path; the output is never longer than name.
void form_dos_name(char* out, const char* name, int is_dir);
// Null when [start, end) is at most limit bytes long, else the end of its longest leading run
// of whole characters within limit.
const char* sjis_cut(const char* start, const char* end, int limit);
// form_dos_name plus the tests and the numbered and underscored variants. Returns true and
// the name in buffer, or false.
// With deferred given, the first candidate may be deferred as map_name says.
bool unique_dos_name(char* buffer, const char* member, int is_dir, bool* deferred = nullptr);
// The DOS name handed out for this member name and flag, or null; the text stays valid until
// the next call.
const char* find_mapping(const char* member, int is_dir);
// True when some mapping of the run handed out exactly this DOS name.
bool name_handed_out(const char* dos_name);
// Keeps copies of both texts in the run's table; the newest mapping answers for its member
// name and flag. When memory cannot be had the mapping is not remembered.
void remember_mapping(const char* member, const char* dos_name, int is_dir);
// Takes back the mapping of a member name, so that find_mapping no longer knows it; a DOS
// name handed out stays so.
void forget_member(const char* member, int is_dir);
// Forgets every mapping and search of the run and frees their memory. For tests and fuzzing,
// which map the names of many runs in one process.
void reset_mappings();
