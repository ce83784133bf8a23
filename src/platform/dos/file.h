// The file services of DOS: handles for files and directories, reading and writing, stamping
// and marking open files, and the files the disk cache finishes behind the program or opens
// ahead of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/base.h"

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
// volume prompt); of a regular file, fewer than count only at the file's end. Returns the bytes
// read, 0 at the end of the input, -1 on failure.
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
// Closes the handle. Returns 0, or -1 with the error set; for a file made new (below), also
// when its data did not all land (ENOSPC for a write that fell short).
int dos_close(int handle);
// The status of the file open behind handle, as dos_stat gives it but for the execute bits,
// which DOS gives by the name's extension and a handle has no name. Returns 0 or -1.
int dos_handle_status(int handle, file_status* status);
// Sets access and modification time of the file open behind handle, rounded down to an even
// second, without looking its name up again. Writing after it would change the time again,
// so it comes after the last write. Returns 0 or -1.
int dos_set_handle_time(int handle, int32_t time);
// Sets (clears every write bit) or clears (sets the owner write bit) the read-only attribute
// of the file open behind handle, as dos_set_readonly does by name; writes through the handle
// still go. Returns 0 or -1.
int dos_set_handle_readonly(int handle, bool read_only);
// Bytes that writes at the handle's position can surely put on the disk: the free room of
// its file system (the part open to everyone, less a margin of some MiB), and no more than
// the process's file-size limit lets the file grow. 0 when the handle is no regular file or
// the room cannot be had. Asks; never writes.
int64_t dos_write_room(int handle);

// --- Files finished in the background ---------------------------------------------------
// A file made new by dos_create_new, dos_create_except or dos_recreate_except (not one
// truncated in place) is finished behind the program when it is small: its writes, up to
// 64 KiB in all, its stamp and its attribute are held back, and its close hands them to the
// disk cache, which writes, stamps, marks and closes it while the program goes on. The cache
// takes it only when its data surely fits, on the disk and under the process's file-size
// limit, and no file handed over before has failed, and only when it holds data or replaced
// another file; otherwise the close does all of it itself and fails when the data did not all
// land. Any other call on the handle, and a
// write past 64 KiB, writes out what is held back first. A call by the file's name (any that
// goes to Linux by path) waits until the file is finished. A file whose data does not all
// land in the background (another program filled the disk) stays as far as it got, without
// its time and attribute, and is told by dos_disk_reset. dos_exit, dos_run_command and an
// open that finds no descriptor free wait for the files handed over first, keeping their
// failures for dos_disk_reset.
//
// DOS's disk reset: writes out what the files made new and still open hold back, and waits
// until every file handed to the cache is finished. Returns 0, or -1 with the error of the
// first file whose data did not all land set and every such file's name appended to failed,
// in the order they were handed over (the open ones last); each is told once. With
// only_when_failed it writes nothing out, asks nothing and returns 0 at once unless such a
// file is known.
int dos_disk_reset(std::vector<std::string>* failed, bool only_when_failed = false);

// --- Files opened ahead ------------------------------------------------------------------
// The largest file whose bytes are read ahead.
constexpr long dos_read_ahead_most = 16 * 1024;
// A regular file of a directory, by the directory search: its name and its inode there (0:
// not known).
struct dos_file_ahead {
  const char* name;
  uint64_t inode;
};
// Names the files of the directory open behind dir that the program will open next through
// dos_open_file_at(dir, name), in this order; the files named before, for any directory, are
// forgotten. A thread of the platform may meanwhile open a few of the next ones as the
// program's open would, and read the small ones (at most dos_read_ahead_most bytes) to their
// end and close them again. Then dos_open_file_at gives the program the file opened ahead
// when it is the one its own open would have opened (through the same directory handle and
// name, the regular file of the search's inode on the directory's device), with the status
// of its open; else it opens the file itself. The handle of a file read whole holds its bytes
// in memory: dos_read, dos_read_some, dos_seek and dos_close take it as the file's handle,
// and no other service knows it. Closing dir forgets its files.
void dos_open_ahead(int dir, const dos_file_ahead* files, size_t count);
