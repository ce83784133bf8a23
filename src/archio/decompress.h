// Inside the archive stream: reading an archive that gzip, bzip2, xz or zstd compressed. The
// stream recognises the compression by the first bytes its first read brings and from then
// on takes the archive's bytes from here, decoded, instead of from the medium. Only
// src/archio includes this.
#pragma once

enum class compression { none, gzip, bzip2, xz, zstd };

// The compression whose signature the first count bytes begin with; none for any other
// bytes, and for too few to tell.
compression recognise_compression(const char* bytes, long count);

// Starts decoding the compressed data on the DOS handle, whose first count bytes, at first,
// were already read from it (they are copied). name names the archive in messages. Ends the
// run when the memory for it cannot be had.
void start_decoding(compression kind, int handle, const char* name, const char* first, long count);
// Fills at with up to count decoded bytes, reading the handle in pieces of its own as
// needed. Returns the bytes delivered: fewer than count only at the end of the compressed
// data; 0 after it. Several gzip members, bzip2 streams, xz streams or zstd frames one
// behind the other decode as one; bytes behind the last that begin no other are passed
// over. Ends the run with a message on corrupt data, on data cut short and on a failed read.
long read_decoded(char* at, long count);
// Releases what decoding holds; nothing when nothing is being decoded.
void stop_decoding();
