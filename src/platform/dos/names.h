// Names that Linux programs wrote, in the program's form (src/platform/host does the
// converting).
#pragma once

#include <string>
#include <string_view>

// The program's form of a name that a Linux program wrote as text of the host's character
// set (an extended header's path, say): converted as a directory search's names are, so it
// meets the disk and the terminal as they would; unchanged when the host is not UTF-8.
std::string dos_name_from_host(std::string_view name);
// The program's form of a name from a header block or a GNU long name, which carry no word
// of their character set: the machines write Shift-JIS, Linux programs the host's UTF-8.
// Under a UTF-8 host the first name of an archive that holds a byte above 0x7F settles its
// reading: UTF-8 when that name is valid UTF-8 throughout, else Shift-JIS. A name read as
// UTF-8 is converted as dos_name_from_host converts it; a name that is no valid UTF-8 is
// Shift-JIS, as it stands, whatever the archive's reading. Unchanged when the host is not
// UTF-8; an ASCII name is never converted.
std::string dos_name_from_archive(std::string_view name);
// Forgets the reading the names of the archive read before settled; at every open.
void dos_begin_archive_names();
// Every archive by its first name (by_archive), or every name as Shift-JIS, or every name
// that is valid UTF-8 as UTF-8: the user's choice (TARNAMES), for the run.
enum class archive_names { by_archive, shift_jis, utf8 };
void dos_read_archive_names(archive_names reading);
