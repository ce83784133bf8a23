// The DOS services the archiver relies on, provided on Linux.
// Every call of the program into the operating system goes through this layer; the rest
// of the program sees DOS (file handles, a directory search, DOS attributes, local time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The platform's file-status record. The header code decodes members into the same layout
// (member_info), so a disk file's status can go to a header unchanged and back.
struct file_status {
  int16_t dev = 0;
  int16_t ino = 0;
  uint16_t mode = 0;  // Unix encoding: type mask 0170000, 0100000 file, 040000 directory
  int16_t nlink = 0;
  int16_t uid = 0;
  int16_t gid = 0;
  int16_t rdev = 0;
  int64_t size = 0;  // 64-bit, so that files of 2 GiB and more are neither cut nor misread
  int32_t atime = 0;
  int32_t mtime = 0;  // seconds since 1970-01-01 00:00 UTC, even on the disk (DOS keeps 2 s)
  int32_t ctime = 0;
  // The Linux identity of the file behind the status (0 and 0 for a DOS device name), so
  // that a status in hand tells whether it is the open archive without a second query. No
  // header holds them.
  uint64_t disk_device = 0;
  uint64_t disk_inode = 0;
};

constexpr uint16_t mode_type_mask = 0170000;
constexpr uint16_t mode_regular = 0100000;
constexpr uint16_t mode_directory = 040000;
constexpr uint16_t mode_char_device = 020000;

// The longest path that the platform's calls take: Linux's PATH_MAX less its zero byte.
constexpr int dos_path_limit = 4095;

// Handles 0, 1 and 2 are standard input, output and error.
constexpr int stdin_handle = 0;
constexpr int stdout_handle = 1;
constexpr int stderr_handle = 2;

// --- Names that Linux programs wrote ---------------------------------------------------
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

// --- Errors -------------------------------------------------------------------------------
// The last error code is errno; code 0 is the drive that is not ready.
int dos_last_error();
void dos_set_error(int code);
// "Device not ready" for 0, else the C library's text for the code. Never null.
const char* dos_error_text(int code);

// --- Files --------------------------------------------------------------------------------
// Opens an existing file for reading. Returns a handle (>= 0) or -1 with the error set;
// a directory fails with EACCES, as on DOS.
int dos_open_read(const char* path);
// Creates or truncates for writing, mode 0666 as the umask allows. A read-only file (owner
// write bit clear) fails with EACCES whoever runs the program. Returns a handle or -1.
int dos_create(const char* path);
// Creates path anew for writing, as extraction needs it: an existing file is removed first and
// made anew, so a symbolic link or a second hard link of the name is never written through
// (only a file of one link whose directory forbids removing it is truncated in place). A
// read-only file fails with EACCES, a directory with EISDIR; the file open behind handle
// protect (-1: none), also when reached through a link, is left untouched and the result is
// dos_create_protected; a FIFO, socket or device is never opened: dos_special_file.
// made_writable is set when the file was made new and has the owner write bit.
constexpr int dos_create_protected = -2;
constexpr int dos_special_file = -3;
int dos_create_except(const char* path, int protect, bool* made_writable);
// The first step of dos_create_except alone: creates path only when nothing stands at the
// name; else -1 with the error set (EEXIST when something does).
int dos_create_new(const char* path, bool* made_writable);
// The rest of dos_create_except, for a name that dos_create_new found taken; but a character
// device at the name, also behind a link, is left in place: dos_char_device.
constexpr int dos_char_device = -4;
int dos_recreate_except(const char* path, int protect, bool* made_writable);
// Puts count bytes of data at path as a whole new file: they go to a new file beside it (in the
// same folder, under a name of its own, made exclusively), which then takes the name's place in
// one step. So a link at the name is itself replaced, never followed, and a failure leaves
// what stood at the name as it was, with no new file behind. A device at the name, also behind
// a link (a real diskette drive), is written where it is. A read-only file fails with EACCES,
// a directory with EISDIR, as dos_create fails. Returns 0, or -1 with the error set.
int dos_replace_file(const char* path, const void* data, long count);
// Opens a host text file of names, one a line ("@" lists), for reading: dos_read delivers
// its lines in the program's character set. Returns a handle or -1.
int dos_open_name_list(const char* path);
// Opens for reading and writing, creating the file when missing; never truncates.
int dos_open_update(const char* path);
// Opens an existing regular file for reading without ever waiting: a FIFO, socket or device
// gives dos_special_file (a FIFO is opened without waiting for a writer and closed again), a
// directory -1 with EACCES. Returns a handle, or -1 with the error set. status, when given,
// receives what dos_handle_status would give for the open file, from the one query the open
// makes.
int dos_open_file(const char* path, file_status* status = nullptr);
// Opens a directory so that the files in it can be opened by their names alone: no walk
// down the directory's path for every file. Returns a handle for dos_open_file_at and
// dos_close, or -1.
int dos_open_dir(const char* path);
// dos_open_file for the entry name of the directory open behind dir; status, when given, is
// what dos_stat gives for the directory's path with name behind it.
int dos_open_file_at(int dir, const char* name, file_status* status = nullptr);
// Reads up to count bytes. Returns the bytes read, 0 at the end of the file, -1 on failure.
long dos_read(int handle, void* buffer, long count);
// One read of at most count bytes, as a terminal or a pipe delivers it (the answer at a
// volume prompt); of a regular file, fewer than count only at the file's end. Returns the bytes read, 0 at the end of the input, -1 on failure.
long dos_read_some(int handle, void* buffer, long count);
// Writes count bytes. Returns the bytes written (fewer when the disk is full), -1 on failure.
long dos_write(int handle, const void* buffer, long count);
// Copies count bytes from the position of the file behind from to the position of the file
// behind to, inside the system, both positions moving on. Returns the bytes copied: fewer when
// from ends or a failure stopped the copy (the error set); 0, with the error set, also when
// the system cannot copy between the two (a pipe, another kind of file system).
long dos_copy_data(int from, int to, long count);
// whence: 0 from the start, 1 from the current position, 2 from the end.
// Returns the new position or -1.
int64_t dos_seek(int handle, int64_t offset, int whence);
// Cuts the file at its current position. Returns 0 or -1.
int dos_truncate(int handle);
int dos_close(int handle);
// Bytes that writes at the handle's position can surely put on the disk: the free room of
// its file system (the part open to everyone, less a margin of some MiB), and no more than
// the process's file-size limit lets the file grow. 0 when the handle is no regular file or
// the room cannot be had. Asks; never writes.
int64_t dos_write_room(int handle);

// --- Files finished in the background ----------------------------------------------------
// Finishes a file just made for writing (dos_create_new, dos_create_except or
// dos_recreate_except) while the program goes on: writes data (taken over; left empty),
// stamps time as dos_set_handle_time does, sets (read_only 1) or clears (0) the read-only
// attribute as dos_set_readonly does (-1: neither), and closes handle. Takes the file only
// when its data surely fits, on the disk and under the process's file-size limit, and no
// file handed over before has failed; then returns true. False leaves handle and data with
// the caller. A file whose data does not all land all the same (another program filled the
// disk) stays as far as it got, without its time and attribute, and is told by
// dos_disk_reset. dos_exit, dos_run_command and an open that finds no descriptor free wait
// for the files handed over first, keeping their failures for dos_disk_reset.
bool dos_write_behind(int handle, std::vector<char>* data, int32_t time, int read_only,
                      const char* name);
// DOS's disk reset: waits until every file handed to dos_write_behind is finished. Returns 0,
// or -1 with the error of the first file whose data did not all land set and every such
// file's name appended to failed, in the order they were handed over; each is told once.
// With only_when_failed it asks nothing and returns 0 at once unless such a file is known.
int dos_disk_reset(std::vector<std::string>* failed, bool only_when_failed = false);

// --- Small files read ahead --------------------------------------------------------------
// Bytes that one read fills: growing the buffer leaves the new bytes unset, so that making
// room for a file costs nothing before its read.
template <typename T>
struct unset_allocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = unset_allocator<U>;
  };
  unset_allocator() = default;
  template <typename U>
  unset_allocator(const unset_allocator<U>&) noexcept {}
  template <typename U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
  }
};
using read_bytes = std::vector<char, unset_allocator<char>>;
// The largest file that is read ahead.
constexpr long dos_read_ahead_most = 16 * 1024;
// Names a regular file that the program will open for reading soon, by dos_open_file_at's
// dir and name (dir -1: dos_open_file's path), as the one for the point key of its work (keys
// grow in the order the files are named). inode, when not 0, is the entry's inode as the
// directory search found it. A thread of the platform may meanwhile open it as the program
// would, take its status and, when it is a regular file of at most dos_read_ahead_most bytes
// (and of that inode), all its bytes, and close it. Returns false when no more files can
// wait (at most a few dozen do) or reading ahead has stopped.
bool dos_read_ahead(int dir, const char* name, uint64_t inode, int64_t key);
// Takes the file named for key when it was read ahead as (dir, name) and is still the file
// the program's open would open: its status as dos_stat gives it (dos_open_file gives the
// same but the execute bits) and all its bytes in data, one more than the status's size when
// the file has grown since; then returns true. Otherwise returns false, and the caller opens
// the file itself; files named for smaller keys are forgotten either way.
bool dos_take_read_ahead(int dir, const char* name, int64_t key, file_status* status,
                         read_bytes* data);
// Forgets every file named, after a read in progress has ended.
void dos_end_read_ahead();

// --- Status, attributes, directories ------------------------------------------------------
// The file-status query, answered as a DOS directory search would: fails (ENOENT) for the
// empty path, a path holding "?" or "*" and a path ending in a separator; DOS device names
// exist in every existing directory. Returns 0 or -1.
int dos_stat(const char* path, file_status* status);
// The same status for the file open behind handle, but for the execute bits, which DOS gives
// by the name's extension and a handle has no name. Returns 0 or -1.
int dos_handle_status(int handle, file_status* status);
// True for a DOS device name (nothing is opened) or a Linux character device.
bool dos_is_device(const char* path);
// True when the last component of path is a DOS device name (CON, NUL.TXT, ...), whether or
// not its directory exists; asks nothing of the disk.
bool dos_is_device_name(const char* path);
// Make directory, mode 0777 as the umask allows; an existing directory fails with EEXIST.
int dos_mkdir(const char* path);
// Sets access and modification time, rounded down to an even second. Returns 0 or -1.
int dos_set_time(const char* path, int32_t time);
// The same for an open file, without looking its name up again. Writing after it would
// change the time again, so it comes after the last write.
int dos_set_handle_time(int handle, int32_t time);
// Sets (clears every write bit) or clears (sets the owner write bit) the read-only attribute.
int dos_set_readonly(const char* path, bool read_only);

constexpr int attr_read_only = 0x01;
constexpr int attr_hidden = 0x02;
constexpr int attr_system = 0x04;
constexpr int attr_label = 0x08;
constexpr int attr_directory = 0x10;
constexpr int attr_archive = 0x20;

// One entry of a directory search.
struct find_data {
  char name[256];  // the entry's name as it is on the disk
  int attributes;  // attr_* bits
  void* search;    // the platform's own state; null when no search is open
  // What dos_stat would give for the directory's path with name behind it, from the query
  // the search makes anyway; has_status is false when the search could not tell it.
  file_status status;
  bool has_status;
  // Set by the caller before dos_find_first: an entry that the directory itself records as a
  // regular file is then not asked about. It comes back with has_status false and
  // status_by_open set, and its read-only bit is not known: opening it tells its status.
  // Of its status only disk_inode is set then, as the directory records it.
  bool files_unasked = false;
  bool status_by_open = false;
  // False when the name is another entry's too: the host's name of this one has no form in
  // the program's character set that leads back to it, and converting the form it would have
  // leads to the other entry (on a UTF-8 host, Shift-JIS bytes beside the same name in
  // UTF-8). Opening the name reaches the other entry.
  bool own_name = true;
};
// Starts a search for a pattern "dir/*.*" (or "*.*"); every entry of the directory, "." and
// ".." included, comes back. Returns 0 with the first entry in found, or -1.
int dos_find_first(const char* pattern, int attribute_mask, find_data* found);
// Returns 0 with the next entry, or -1 when there is none (the search is then closed).
int dos_find_next(find_data* found);
// Ends a search early; harmless on a closed one.
void dos_find_close(find_data* found);

// --- Time ---------------------------------------------------------------------------------
int32_t dos_time_now();
// Local calendar time of t under TZ. Returns false when it cannot be had.
bool dos_local_time(int32_t t, std::tm* out);
// Inverse of dos_local_time (mktime); the result is clamped to signed 32 bits; -1 on failure.
int32_t dos_make_time(std::tm* local);

// --- Start-up, environment and the command processor --------------------------------------
// Called first, before anything else is opened. Each of handles 0, 1 and 2 that is closed is
// opened on the null device, so that no archive or file of the run can take its number; such
// a handle stays closed to the program (reading or writing it fails with EBADF). Then reads
// the host's character set from the locale (LC_CTYPE, as every Linux program does) and
// returns the command words in the program's character set; they live for the run. On a
// UTF-8 host names are converted at this layer's edge from here on; otherwise nothing is.
char** dos_start_up(int argc, char** argv);
// The value of an environment variable (exact name), or null when it is not set. The values
// that are paths (TAPE, TARDEV, TAR, PATH, TARFD0 to TARFD3) come in the program's
// character set.
const char* dos_getenv(const char* name);
// Makes path the current directory of the run (-C). The directory the run started in is
// kept: dos_start_path reaches the names given there, and a command of dos_run_command runs
// there. Returns 0, or -1 with the error set.
int dos_change_dir(const char* path);
// A name as given where the run started (an archive volume, a diskette image, the
// configuration file): unchanged while the run has not changed directory or when the name is
// absolute, else the start directory in front of it.
std::string dos_start_path(const char* path);
// Runs "$COMSPEC /C line", else "/bin/sh -c line", with the standard streams inherited, in
// the directory the run started in, and waits for it. Returns its exit status, or -1 when it
// could not be started.
int dos_run_command(const char* line);

// --- Console and the end of the run -------------------------------------------------------
// Text output on standard output (buffered) or standard error (written at once; anything
// buffered for standard output goes out first so the two keep their order on a terminal).
void con_write(int handle, const char* text, size_t length);
void con_printf(int handle, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Writes out what standard output has buffered.
void con_flush();
// Reads one line of standard input (the answer at a volume prompt) as a terminal delivers
// it: up to and including its line end, at most count bytes (no more than 512). What input
// brought behind the line waits for the next call. Returns the bytes delivered (a last line
// may lack its line end), 0 at the end of the input, -1 on failure.
long con_read_line(char* line, long count);
// The error code of the first write to standard output that failed (nothing more goes there
// after it), or 0 when none has.
int con_output_error();
// Flushes the console and ends the process.
[[noreturn]] void dos_exit(int status);

// --- The progress line --------------------------------------------------------------------
// A line of standard error that is redrawn in place while long work goes on, only when
// standard error is a terminal. Whatever is written to standard error, or to standard output
// on a terminal, erases it first (it is drawn anew at the next show), and so do the end of
// the run and a command of dos_run_command. Nothing of it reaches a file or a pipe.
// True when standard error is a terminal; asked once.
bool con_progress_wanted();
// The columns of the terminal on standard error, 80 when it does not say.
int con_columns();
// Draws text (the program's characters, one line, shorter than con_columns) in place of the
// line shown before, if any.
void con_show_progress(const char* text, size_t length);
// Erases the line, when one is shown.
void con_hide_progress();
// Milliseconds of a clock that only goes forward, from an unknown start. Costs no system
// call where the C library reads the clock in the process.
int64_t dos_clock_ms();
