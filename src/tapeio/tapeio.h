// The floppy driver: a diskette used as a raw tape through the machine's disk BIOS. The
// device layer here is the same in both builds; each build links one machine layer.
#pragma once

// Parses a device name (":N..." or "/dev/rfdN...") and its geometry, probes the drive and
// sets the position to 0. Returns 0, or -1 with the error set (0: "Device not ready", also
// for a geometry that the machine layer cannot serve as the run has set it up).
// A geometry's blocking factor goes to options().blocking when that is still 0 or less.
// With 1024-byte sectors, an odd number of blocks per track or an odd blocking factor is
// refused ("Invalid argument"), so that no transfer but an archive's last write covers
// half a sector.
int tape_open(const char* name);
// The drive (0 to 3) that a device name names, or -1 when it names none. Opens nothing.
int tape_drive(const char* name);
// Transfers count bytes at the position and advances it. Returns count, or 0 when the end of
// the medium came first. A request that keeps failing prints its error line and ends the
// run with status 2.
long tape_read(void* buffer, long count);
// A write that fits before the track limit but lies in a buffer-full (of options().blocking)
// that does not, where no reader would find it, also returns 0 and moves nothing.
long tape_write(const void* buffer, long count);
// Moves the position back by count / 512 whole blocks. Returns 0.
int tape_seek(long count);
// Returns 0.
int tape_close();
// One BIOS request for count bytes from a block of one track (tape_operation), with its
// retries: 2 attempts for the probe, 5 otherwise. Returns 0 or the last status byte.
int tape_transfer(int operation, long count, int track, int block, void* buffer);
