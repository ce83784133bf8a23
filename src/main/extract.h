// The pieces that extraction (-x) and comparison (-k) share: the walk over the archive, the
// test that keeps member names inside the current directory, and the making of paths.
#pragma once

#include <cstdint>

#include "tardir/header.h"

// A DOS name can be 5 bytes longer than the member name: a leading "_" and ".000".
constexpr int dos_name_growth = 5;
// The DOS name buffers hold the longest path that the platform takes.
constexpr int dos_name_size = dos_path_limit + 1;
constexpr int all_permissions = 0777;
constexpr int owner_write = 0200;

// The diagnostic for a member that would reach outside the current directory.
extern const char outside_path_message[];
// The diagnostic for a file member whose every DOS name is handed out already.
extern const char no_dos_name_message[];
// The diagnostic for a member whose DOS name is longer than the platform takes.
extern const char name_too_long_message[];

// Under -l, why a member's own name is not written or compared: a path outside the current
// directory, a part that DOS takes for a device (CON, NUL.TXT, ...), or a control character
// or wildcard ("*", "?") in it. Null when the name may be used.
const char* long_name_refusal(const char* path);

// Called for every selected member that is neither a link, a continuation nor a volume
// header, with current_member() set (its name is the relative name) and remaining at 0. It
// must take or pass over the member's data itself.
using member_action = void (*)(int type, const member_info* info);

// Opens the archive and walks it to its end mark: links are reported and never offered to
// selected, volume headers noted, everything else not handed to action passed over. Then
// reports the file arguments that matched nothing; the archive is left open.
void walk_members(char** files, member_action action);

// Maps the member in hand (current_member()) to its DOS name in dos (dos_name_size bytes),
// or under -l takes its own name (refused as long_name_refusal says), and writes its -v line, "VERB
// DOS, N bytes" or, when the DOS name differs from the member name, "RENAMED_VERB DOS(NAME), N
// bytes". Refuses a member whose DOS name is outside the current directory, longer than
// dos_path_limit, or one that has no DOS name left: reports it and passes its data over. Returns
// the type to handle the member as ('5' when the DOS name ended in "/", which is cut off), or -1
// when refused. With deferred given, a new name that only a character device at it could refuse is
// handed out without asking the disk (outside -v, which prints it) and *deferred is set: the caller
// opens it, and calls settle_deferred when the open finds something standing there.
int map_member(char* dos, int type, const member_info* info, const char* verb,
               const char* renamed_verb, bool* deferred = nullptr);
// For a member whose name map_member deferred: when a character device stands at dos, maps
// the member again as map_member would have and returns 1 with the new name in dos; -1 when
// no name is left (the member is then reported and its data passed over); 0 when the name
// stands.
int settle_deferred(char* dos, const member_info* info);

// Passes over the filling behind size data bytes up to the next 512-byte boundary; stops
// early at the end of the archive.
void skip_padding(int64_t size);

// True when a DOS path is absolute, carries a drive prefix or has a ".." component ("/" and a
// backslash that is not a Shift-JIS trail byte both separate), so that writing or reading it
// could reach outside the current directory.
bool is_outside_path(const char* path);

// Makes the directory, and its missing parents when the first try fails. Returns 0 when the
// directory was made, -1 (with the error of the last try set) when it was not; an existing
// directory is not made.
int make_dirs(const char* path);

// Creates path anew for writing (an existing file is removed and made again, never written
// through a link), making missing parents when the first try fails; never the open archive's
// file (dos_create_protected then) nor a special file (dos_special_file). Returns the handle
// (>= 0) or a negative value with the error set; made_writable as dos_create_except sets it.
int create_file(const char* path, int permission, bool* made_writable);
