// File data between the disk and memory, with the -a text conversion (CR LF on the disk,
// LF in the archive). Plain functions that read options().ascii at each call; -a extraction
// keeps one conversion buffer for the run.
#pragma once

#include <cstdint>

// Reads up to count bytes into buffer, dropping every CR under -a (reading on when a read
// brought only CRs). Returns the bytes delivered, 0 at the end of the file, < 0 on failure.
int read_data(int handle, char* buffer, int count);
// Writes count bytes, a CR before every LF under -a. Returns the bytes the file took; wanted,
// when given, receives the bytes it should have taken: count, and under -a one more for
// every LF. Fewer than that is a short write.
int write_data(int handle, const char* buffer, int count, int64_t* wanted = nullptr);
// The file's bytes that compare_data reads at once, wherever the archive's pieces end.
constexpr int compare_stage_size = 128 * 1024;
// Starts comparing the file open behind handle, length bytes long by its status (-1: not
// known): compare_data reads it in pieces of up to compare_stage_size bytes and no further
// than length. A handle that compare_data meets without it is begun with its length unknown.
void begin_compare(int handle, int64_t length);
// 0 when the next count bytes of the file, as read_data delivers them, equal the data; 1 when
// a byte differs, the file ends first (or has no more bytes than its length promised), or a
// read fails.
int compare_data(int handle, const char* data, int count);
// True when a byte of the file (a CR included) lies behind the data compared so far.
bool has_more_data(int handle);
// The file's length from where it stands less its CRs; leaves the file where it was.
int64_t text_size(int handle);
// Reads the file from where it stands into stage, as read_data delivers it, until the file
// ends or capacity bytes are held; so a file that fits is read once. Returns the bytes held,
// or -1 when a read failed; sets whole when the file ended within them.
int stage_data(int handle, char* stage, int capacity, bool* whole);
