// The machine layer of the floppy driver: one disk BIOS request. Each build links one
// implementation (pc98/: interrupt 1Bh, int13/: interrupt 13h); the device layer above it
// never knows how the request is carried out.
#pragma once

enum tape_operation { tape_op_read, tape_op_write, tape_op_probe };

struct tape_request {
  int operation;    // tape_operation; the probe is a read
  int unit;         // drive in bits 0-3, device type in bits 4-6, 0x80 for density L
  int sector_code;  // 1, 2, 3 for 256, 512, 1024-byte sectors
  int cylinder;
  int head;
  int sector;  // counted from 1
  long count;  // bytes
  void* buffer;
};

// Issues one request. Returns 0 on success, else the BIOS status byte.
int tape_bios(const tape_request& request);
// Called between two attempts of a failed request (the PC-9801 layer recalibrates).
void tape_bios_retry(const tape_request& failed);
// Called by every open of a volume once its geometry is parsed, before the probe: the
// diskette may have been changed since the last volume, and the B-16/J-3100 layer builds its
// diskette parameter table from the first geometry of the run. Returns 0, or -1 when the
// geometry does not agree with the table in force (another sector size, or more sectors per
// track than the table's last sector): that BIOS moves sectors of the table's size, so a
// request of such a geometry would move bytes outside the caller's buffer.
int tape_bios_open(int sector_code, int blocks_per_track);
// Forgets what the layer keeps for the run (the B-16/J-3100 diskette parameter table), as
// at the start of a run; for a process that makes many runs, such as a fuzz target.
void tape_bios_reset();
