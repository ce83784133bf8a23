// The archive stream: the only code that touches the archive medium. It moves the archive
// in records of blocking factor x 512 bytes through one buffer and hands the commands
// pointers into that buffer; at the end of a volume it hands over to the volume code.
#pragma once

#include <cstdint>

#include "tardir/header.h"

constexpr int reserve_size = 1024;  // room in front of the buffer for two header blocks
constexpr int max_blocking = 63;    // the stream's byte counts are 16-bit

// Opens the first archive name with "r", "w" or "a" (first letter counts), allocates the
// buffer and, when creating with -M, writes the volume header. Every failure ends the run.
int open_arch(const char* mode);
// Hands out at most count bytes (negative: all the record holds) from the buffer, refilling
// it when empty; stores their address in *where when where is given. Returns the count
// handed out: less than asked means the buffer held no more; 0 at the end of the archive.
// A piece is the rest of one record, or on a regular file the rest of the records that the
// last read of the medium brought, one behind the other: the same bytes in the same order.
// Without where, on a regular file, whole records up to the file's end may be passed over
// by a seek instead: the count then says how many bytes were passed.
int read_arch(int64_t count, char** where);
// The bytes that read_arch can hand out from memory, without reading the medium.
int64_t arch_buffered();
// Copies whole records of the data in hand from the archive straight into the file behind
// target, inside the system, when the archive is a regular file read as it is (not
// compressed, without -M) and the buffer holds nothing: at most count bytes, never past the
// file's end, and only when they make a whole run at least and the two files' offsets agree
// within the page (elsewhere the system copies slower than the reads and writes). Returns
// the bytes copied, which count as handed out; 0 when it copied nothing, and the data is
// read as before. A copy cut short stops at its last whole record, so that the reading that
// follows meets the failure or the end as it always has.
int copy_arch(int64_t count, int target);
// After the last member: reads the rest of the archive when its medium carries checks of its
// own (a compressed archive's check sums), so that a fault that the members' bytes did not
// show is reported; ends the run then. Reads nothing of any other archive.
void end_reading_arch();
// Grants at most count bytes (negative: all) of free room, writing the buffer out first when
// it is full; stores its address in *where when given. Nothing is committed. The buffer is
// one record, or on a regular file written without -M a run of records while the disk
// surely has room for them.
int alloc_arch(int count, char** where);
// Commits count bytes placed at the address from alloc_arch. Returns count.
int write_arch(int count);
// Takes back the last count bytes handed out and moves the medium back to the start of the
// buffer-full that holds them. Returns 0, or -1 when fewer were handed out or the move failed.
int seek_arch(int count);
// Writes out what the buffer holds (modes w and a), releases it and closes the volume.
int close_arch();

// Opens one volume by name: ":" or "/dev/rfd" names go to the floppy driver, "-" is standard
// input or output, anything else a DOS file. Returns a handle or -1 with the error set.
int open_medium(const char* name, int mode);
// The handle of the archive unless it is on a diskette (standard input or output included,
// which may be a file redirected to the program), so that nothing truncates it; else -1.
int open_archive_handle();
// True when a status that dos_stat has given is that of the archive's DOS file (so that a
// walk that meets the archive itself can pass it over). Asks nothing more of the disk than
// the archive's own identity, once per volume.
bool is_open_archive_status(const file_status* status);
// Whether a memory block crosses a 64 KB physical page (never on this platform).
bool crosses_dma_boundary(const void* address, long length);
// Builds the volume header for the current volume number and time stamp in block.
void make_volume_header(tar_block* block);
// The number in a volume header's name, or -1 when it holds no "Volume".
int volume_label_number(const char* text);
// Takes note of a volume header met among the members.
void note_volume(const char* name, const member_info* info);
