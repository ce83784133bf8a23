// The device layer of the floppy driver: device names and geometries, the open probe, the
// mapping of the stream's block position onto tracks, one BIOS request per track, retries
// and the error lines. The machine layer below it carries out single requests.
#include "tapeio/tapeio.h"

#include <cerrno>
#include <cstdint>
#include <memory>

#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/error.h"
#include "tapeio/machine.h"
#include "tardir/config.h"

namespace {

constexpr long block_size = 512;
constexpr char builtin_geometry[] = ":S:512:9:160:0:0";
constexpr char device_prefix[] = "/dev/rfd";
constexpr int unit_count = 4;
constexpr int density_large = 0x80;
constexpr int type_mask = 0x70;
constexpr int first_device_type = 0x10;
constexpr int second_device_type = 0x70;
constexpr int probe_attempts = 2;
constexpr int transfer_attempts = 5;
constexpr int probe_buffer_size = 1024;  // one sector of the largest size
constexpr int default_blocking = 20;     // what the stream takes when nothing sets it
// The fields are 16-bit, and the BIOS takes a cylinder and a sector number in one byte each:
// a geometry beyond that would wrap onto the diskette's first cylinders.
constexpr long field_limit = 0xFFFF;
constexpr long blocking_limit = 0x7FFF;
constexpr long register_limit = 0xFF;

// Device state: one drive is open at a time and each open replaces it.
int unit = 0;
int sector_code = 2;
long blocks_per_track = 9;
long track_limit = 160;
long first_track = 0;
long probe_track = 0;
int32_t position = 0;
char probe_buffer[probe_buffer_size];
// The configuration value the last open parsed; kept until the next open replaces it.
std::unique_ptr<const char[]> looked_up;

const char* keep_looked_up(const char* value) {
  looked_up.reset(value);
  return value;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The device name behind its ":" or "/dev/rfd", or null when it has neither.
const char* skip_device_prefix(const char* name) {
  if (*name == ':') return name + 1;
  if (has_prefix(name, device_prefix)) return name + sizeof device_prefix - 1;
  return nullptr;
}

// Reads the digits at p (none reads as 0). False when the number exceeds limit.
bool read_field(const char*& p, long limit, long* value) {
  long number = 0;
  for (; is_digit(*p); ++p) {
    number = number * 10 + (*p - '0');
    if (number > limit) return false;
  }
  *value = number;
  return true;
}

bool read_field_colon(const char*& p, long limit, long* value) {
  if (!read_field(p, limit, value) || *p != ':') return false;
  ++p;
  return true;
}

// Parses ":density:sector size:blocks per track:track limit:first track[:probe[:blocking]]"
// into the device state; *blocking gets the optional blocking factor (0 when absent).
bool parse_geometry(const char* text, long* blocking) {
  const char* p = text;
  if (*p++ == '\0') return false;  // the first character is taken without a look
  char density = *p++;
  if (density == 'L' || density == 'l') {
    unit |= density_large;
  } else if (density != 'S' && density != 's') {
    return false;
  }
  if (*p++ != ':') return false;
  long sector_size;
  if (!read_field_colon(p, field_limit, &sector_size)) return false;
  if (sector_size == 256) {
    sector_code = 1;
  } else if (sector_size == 512) {
    sector_code = 2;
  } else if (sector_size == 1024) {
    sector_code = 3;
  } else {
    return false;
  }
  if (!read_field_colon(p, field_limit, &blocks_per_track) || blocks_per_track == 0) return false;
  if (!read_field_colon(p, field_limit, &track_limit) || track_limit == 0) return false;
  if (!read_field(p, field_limit, &first_track)) return false;
  probe_track = first_track;
  *blocking = 0;
  if (*p == ':') {
    ++p;
    if (!read_field(p, field_limit, &probe_track)) return false;
    if (*p == ':') {
      ++p;
      if (!read_field(p, blocking_limit, blocking)) return false;
    }
  }
  return *p == '\0';
}

// The highest cylinder and sector number the geometry can ask for fit the BIOS registers.
bool fits_registers() {
  long last_sector = sector_code == 3   ? (blocks_per_track + 1) / 2
                     : sector_code == 1 ? blocks_per_track * 2
                                        : blocks_per_track;
  return (track_limit - 1) / 2 <= register_limit && probe_track / 2 <= register_limit &&
         last_sector <= register_limit;
}

// With 1024-byte sectors a block is half a sector, so only transfers that start on an even
// block and cover an even number of blocks (all but the last write of an archive) move
// whole sectors of their own; tracks or buffer-fulls of an odd number of blocks would not.
bool keeps_sectors_whole(long blocking) {
  return sector_code != 3 || (blocks_per_track % 2 == 0 && blocking % 2 == 0);
}

int fail_open(int code) {
  dos_set_error(code);
  return -1;
}

// Reads or writes the blocks from the position on, one request per track.
long transfer_blocks(int operation, void* buffer, long count) {
  long track = first_track + position / blocks_per_track;
  long block = position % blocks_per_track;
  long done = 0;
  while (done < count) {
    if (track >= track_limit) break;
    long chunk = (blocks_per_track - block) * block_size;
    if (chunk > count - done) chunk = count - done;
    int status = tape_transfer(operation, chunk, static_cast<int>(track), static_cast<int>(block),
                               static_cast<char*>(buffer) + done);
    if (status != 0) {
      // Both lines written out whole, so that each can be found as the manual gives it.
      con_printf(stderr_handle,
                 operation == tape_op_write ? "Write error: code=0x%02x trk=%d sec=%d bytes=%d\n"
                                            : "Read error: code=0x%02x trk=%d sec=%d bytes=%d\n",
                 status, static_cast<int>(track), static_cast<int>(block), static_cast<int>(chunk));
      end_run(2);
    }
    done += chunk;
    block = 0;
    track += 1;
  }
  position += static_cast<int32_t>(done / block_size);
  return done == count ? count : 0;
}

// A reader takes a volume in whole buffer-fulls and ends it at the first one that does not
// fit before the track limit. A last short write that fits on the diskette but lies in
// such a buffer-full would never be read back, so it counts as the end of the volume and
// goes to the next one; a transfer that runs into the track limit ends the volume anyway.
bool reader_reaches(long count) {
  long volume_blocks = (track_limit - first_track) * blocks_per_track;
  long end = position + count / block_size;
  if (end > volume_blocks) return true;
  long blocking = options().blocking > 0 ? options().blocking : default_blocking;
  return (end + blocking - 1) / blocking * blocking <= volume_blocks;
}

}  // namespace

int tape_drive(const char* name) {
  const char* rest = skip_device_prefix(name);
  if (rest == nullptr || !is_digit(*rest) || *rest - '0' >= unit_count) return -1;
  return *rest - '0';
}

int tape_open(const char* name) {
  const char* rest = skip_device_prefix(name);
  if (rest == nullptr) rest = name;
  if (!is_digit(*rest)) return fail_open(EINVAL);
  unit = *rest++ - '0';
  if (unit >= unit_count) return fail_open(ENODEV);
  const char* geometry;
  if (*rest == '\0') {
    geometry = keep_looked_up(dev_lookup(nullptr));
    if (geometry == nullptr) geometry = builtin_geometry;
  } else if (*rest == ':') {
    geometry = rest;
  } else {
    geometry = keep_looked_up(dev_lookup(rest));
    if (geometry == nullptr) return fail_open(EINVAL);
  }
  long geometry_blocking;
  if (!parse_geometry(geometry, &geometry_blocking) || !fits_registers()) {
    return fail_open(EINVAL);
  }
  tar_options& settings = options();
  bool blocking_from_geometry = settings.blocking <= 0 && geometry_blocking > 0;
  long blocking = blocking_from_geometry  ? geometry_blocking
                  : settings.blocking > 0 ? settings.blocking
                                          : default_blocking;
  if (!keeps_sectors_whole(blocking)) return fail_open(EINVAL);
  if (blocking_from_geometry) settings.blocking = static_cast<int16_t>(geometry_blocking);
  if (tape_bios_open(sector_code, static_cast<int>(blocks_per_track)) != 0) return fail_open(0);

  unit = (unit & ~type_mask) | first_device_type;
  if (tape_transfer(tape_op_probe, block_size, static_cast<int>(probe_track), 0, probe_buffer) !=
      0) {
    unit = (unit & ~type_mask) | second_device_type;
    if (tape_transfer(tape_op_probe, block_size, static_cast<int>(probe_track), 0, probe_buffer) !=
        0) {
      return fail_open(0);
    }
  }
  position = 0;
  return 0;
}

long tape_read(void* buffer, long count) {
  return transfer_blocks(tape_op_read, buffer, count);
}

long tape_write(const void* buffer, long count) {
  if (!reader_reaches(count)) return 0;
  // The BIOS takes one buffer pointer for both directions; a write only reads from it.
  return transfer_blocks(tape_op_write, const_cast<void*>(buffer), count);
}

int tape_seek(long count) {
  position -= static_cast<int32_t>(count / block_size);
  return 0;
}

int tape_close() {
  return 0;
}

int tape_transfer(int operation, long count, int track, int block, void* buffer) {
  tape_request request;
  request.operation = operation;
  request.unit = unit;
  request.sector_code = sector_code;
  request.cylinder = track / 2;
  request.head = track % 2;
  request.sector = sector_code == 2 ? block + 1 : sector_code == 3 ? block / 2 + 1 : block * 2 + 1;
  request.count = count;
  request.buffer = buffer;
  int attempts = operation == tape_op_probe ? probe_attempts : transfer_attempts;
  for (int attempt = 1;; ++attempt) {
    int status = tape_bios(request);
    if (status == 0) return 0;
    if (attempt == attempts) return status;
    tape_bios_retry(request);
  }
}
