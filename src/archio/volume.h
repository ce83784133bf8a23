// Inside the archive stream: the state the stream shares with its volume layer, and the
// volume layer's entries. Only src/archio includes this.
#pragma once

#include <cstdint>

// The open archive: one record buffer over one volume at a time.
struct arch_state {
  char* buffer = nullptr;  // reserve_size bytes into the allocated block
  char* cursor = nullptr;  // writing: end of the committed bytes; reading: next byte out
  int buffer_size = 0;     // blocking factor x 512
  int available = 0;       // reading: bytes after cursor not yet handed out
  int open_mode = 'r';     // 'r', 'w' or 'a', kept for reopening later volumes
  int handle = -1;         // DOS handle, 0 or 1 for "-", 0 for a floppy drive
  bool handle_open = false;
  bool on_floppy = false;
  // The volume is a regular DOS file: the stream reads it several records per call, passes
  // data over with a seek and, without -M, writes it several records per call.
  bool regular = false;
  int64_t file_length = 0;  // a regular volume's length when it was opened, or since asked
  // The archive's bytes are decoded from compressed data: one volume, read in runs, never
  // passed over by a seek.
  bool compressed = false;
  // The open file's identity, asked once per volume when a walk first needs it.
  bool identity_known = false;
  uint64_t disk_device = 0;
  uint64_t disk_inode = 0;
  int volume_number = 1;
  int volume_count = 0;  // volume changes since open_arch; picks the next volume's name
  int32_t volume_time = 0;
};

// The one archive of the run (defined by the stream).
arch_state& arch();

// Moves bytes between the buffer and the open volume: the floppy driver or the DOS handle.
// Return the bytes moved; 0 or less when nothing was.
long read_medium(char* at, long count);
long write_medium(const char* at, long count);

// Forgets every member and volume a previous archive of this process left behind.
void reset_volumes();
// After a complete write-out: takes note of the member in progress.
void note_flushed_member();
// The write side of a volume change: the write-out of length bytes from the buffer did not
// fit on the volume (written of them went out). Continues on the next volume and leaves
// any bytes that did not fit at the start of the buffer, or ends the run.
void write_next_volume(long length, long written);
// The read side: the volume is exhausted. Opens and checks the next one, refills the buffer
// and returns the count of bytes after the cursor, or ends the run.
int read_next_volume();
