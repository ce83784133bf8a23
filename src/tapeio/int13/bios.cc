// The B-16/J-3100 machine layer: disk BIOS interrupt 13h, which takes a sector count and
// reads the sector size and the last sector of a track from the diskette parameter table
// behind vector 1Eh. The driver points that vector at its own table for each call.
#include <cstring>

#include "platform/bios/disk_bios.h"
#include "tapeio/machine.h"

namespace {

constexpr uint8_t command_read = 0x02;
constexpr uint8_t command_write = 0x03;
constexpr uint8_t high_density_head = 0x40;
constexpr int drive_mask = 0x03;
constexpr int density_large = 0x80;

constexpr int table_length = 11;
// Built once per run, from the first geometry; byte 0 stays 0 until then.
uint8_t parameter_table[table_length];
constexpr int largest_sector = 1024;
char last_sector[largest_sector];  // the sector a write ends in, merged with the diskette's

constexpr int table_size_code = 3;
constexpr int table_last_sector = 4;

// The last sector number of a track of the geometry.
int last_sector_of(int sector_code, int blocks_per_track) {
  return (blocks_per_track * 4) >> sector_code;
}

void build_parameter_table(int sector_code, int blocks_per_track) {
  static const uint8_t gap_length[] = {0, 0x0E, 0x1B, 0x35};
  static const uint8_t format_gap_length[] = {0, 0x36, 0x54, 0x74};
  parameter_table[0] = 0xD7;  // step rate and head unload time
  parameter_table[1] = 0x40;  // head load time and DMA mode
  parameter_table[2] = 0x1E;  // motor-off delay, 30 timer ticks
  parameter_table[table_size_code] = static_cast<uint8_t>(sector_code);
  parameter_table[table_last_sector] =
      static_cast<uint8_t>(last_sector_of(sector_code, blocks_per_track));
  parameter_table[5] = gap_length[sector_code];
  parameter_table[6] = 0xFF;  // data length
  parameter_table[7] = format_gap_length[sector_code];
  parameter_table[8] = 0xE5;   // fill byte for formatting
  parameter_table[9] = 0x00;   // head settle time
  parameter_table[10] = 0x08;  // motor start time, eighths of a second
}

// One interrupt 13h call for sectors from a first one, with vector 1Eh pointing at the
// driver's table for the duration of the call.
int call_bios(uint8_t command, const tape_request& request, int sector, long sectors,
              void* buffer) {
  bios_registers regs;
  regs.ah = command;
  regs.al = static_cast<uint8_t>(sectors);
  regs.ch = static_cast<uint8_t>(request.cylinder);
  regs.cl = static_cast<uint8_t>(sector);
  regs.dh =
      static_cast<uint8_t>(request.head | (request.unit & density_large ? high_density_head : 0));
  regs.dl = static_cast<uint8_t>(request.unit & drive_mask);
  regs.buffer = buffer;
  const void* saved = bios_get_vector(vector_disk_table);
  bios_set_vector(vector_disk_table, parameter_table);
  bios_interrupt(int_ibm_disk, regs);
  bios_set_vector(vector_disk_table, saved);
  return regs.carry ? regs.ah : 0;
}

}  // namespace

// This BIOS moves whole sectors. A read of part of a sector (only the open probe reads
// less than a sector, into a buffer of the largest sector) gets the whole sector. A write
// that ends inside a sector, as the last write of an archive may with 1024-byte sectors,
// writes that sector from the diskette's own bytes with the archive's bytes laid over its
// front part, so that nothing behind the archive changes on the diskette and nothing
// behind the caller's bytes is read from memory.
int tape_bios(const tape_request& request) {
  long sector_length = 128L << request.sector_code;
  long whole = request.count / sector_length;
  long part = request.count % sector_length;
  if (request.operation != tape_op_write) {
    return call_bios(command_read, request, request.sector, whole + (part != 0 ? 1 : 0),
                     request.buffer);
  }
  if (whole > 0) {
    int status = call_bios(command_write, request, request.sector, whole, request.buffer);
    if (status != 0 || part == 0) return status;
  }
  int last = request.sector + static_cast<int>(whole);
  int status = call_bios(command_read, request, last, 1, last_sector);
  if (status != 0) return status;
  std::memcpy(last_sector, static_cast<const char*>(request.buffer) + whole * sector_length,
              static_cast<size_t>(part));
  return call_bios(command_write, request, last, 1, last_sector);
}

// This BIOS gets no reset between attempts.
void tape_bios_retry(const tape_request&) {}

int tape_bios_open(int sector_code, int blocks_per_track) {
  if (parameter_table[0] == 0) build_parameter_table(sector_code, blocks_per_track);
  bios_change_disks();
  bool agrees = parameter_table[table_size_code] == sector_code &&
                last_sector_of(sector_code, blocks_per_track) <= parameter_table[table_last_sector];
  return agrees ? 0 : -1;
}

void tape_bios_reset() {
  std::memset(parameter_table, 0, sizeof parameter_table);
}
