// Diskette images: recognising the format of an image file (D88, NFD, FDI, DCP/DCU, FDD, IMD,
// DIP, raw by size) and moving the sectors of one track between the image and memory. Used only by
// the emulated disk BIOS (disk_bios.cc), which turns the outcomes into each machine's status bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum image_status {
  image_ok,
  image_not_ready,        // no diskette, or an unformatted (unknown or malformed) image
  image_protected,        // a write to a write-protected diskette
  image_no_address_mark,  // no such track, or a track of the other density
  image_no_sector,        // a sector that is missing or of another size
  image_data_error,       // the image file failed to read or write, or is no longer as it was
                          // recognised (cut short or its header changed by another program)
  image_sector_status,    // a sector stored with a non-zero status (a PC-9801 result code)
};

// A sector stored with a data error (IMD keeps only the fact): the PC-9801 result code of a
// data error.
constexpr uint8_t image_data_error_code = 0xB0;

// One sector of a track listed by its image: the bytes the format keeps in front of its data
// (D88's 16-byte sector header, IMD's kind byte, kept so that a write that spans several
// sectors can rewrite the headers between them unchanged in one call; none in NFD), then its
// data. A sector that is not stored (FDD's and IMD's sectors of one repeated byte) reads as
// its fill byte; before a write the format stores it.
struct image_sector {
  int64_t header_offset = 0;  // the data starts header_length bytes on
  int64_t table_offset = 0;   // FDD: where the image's table describes the sector
  uint8_t header_length = 0;
  uint16_t length = 0;
  uint8_t r = 0;
  uint8_t n = 0;
  uint8_t status = 0;
  bool stored = true;
  uint8_t fill = 0;
  uint8_t header[16] = {};
};

struct disk_image;
// A format's way of giving storage to the sectors of track that are not stored, with their
// fill byte as their data, before they are written. sectors holds their indices in the track.
// Returns false when the image could not be changed.
using store_sectors_fn = bool (*)(disk_image& image, size_t track,
                                  const std::vector<size_t>& sectors);

struct disk_image {
  disk_image() = default;
  ~disk_image();
  disk_image(const disk_image&) = delete;
  disk_image& operator=(const disk_image&) = delete;

  int fd = -1;
  std::string path;  // the Linux path of the file, for a format that writes it anew
  int64_t file_size = 0;
  int disk = 1;            // of a D88 file of several disks, counted from 1
  int64_t disk_start = 0;  // where that disk starts in the file; the others are not this one's
  bool formatted = false;  // false: the drive holds a diskette that is not ready
  bool write_protected = false;
  bool high_density = false;
  bool sector_table = false;  // every track lists its own sectors (all but raw, FDI and DIP)
  // Raw, FDI and DIP: every track has the same sectors, stored contiguously in track order.
  int64_t data_start = 0;
  int size_code = 0;  // sector length = 128 << size_code
  int sectors_per_track = 0;
  int surfaces = 0;
  int cylinders = 0;
  // Listed images: the sectors of each track (cylinder * 2 + head) in the order the image
  // holds them, and the format's way of storing the sectors that are not (null: all are).
  std::vector<std::vector<image_sector>> tracks;
  // What the image was recognised as, seen again before every transfer: the file size that its
  // sectors need, and the bytes from the start of its disk to its first stored sector (its
  // header and tables).
  int64_t needed_size = 0;
  std::vector<uint8_t> header;
  bool changed = false;  // found no longer as it was recognised: no transfer touches it again
  store_sectors_fn store_sectors = nullptr;
};

// One request for a run of sectors inside one track.
struct image_request {
  bool write = false;
  bool high_density = false;
  int cylinder = 0;
  int head = 0;
  int sector = 1;     // the first sector number R, counted from 1
  int size_code = 0;  // the sector size code N of the request
  long count = 0;     // bytes; the last sector may be partial (only its front part moves)
  void* buffer = nullptr;
};

// Opens the image at path (a regular file or a block device) and recognises its format. A
// path "FILE@N" that names no file of its own is disk N of the D88 file FILE. Returns false when
// nothing can be opened (the drive is empty); an image of no known format, or one whose tables
// point outside it or give two sectors the same bytes, opens with formatted false.
bool open_image(const char* path, disk_image* image);
// Moves the request's bytes straight between the image and request.buffer: one system call
// for raw and FDI images, and one for each run of sectors that lie in file order in a D88 or
// NFD image. Never touches memory beyond request.count bytes nor image bytes beyond the
// sectors. An image that another program has cut short of its sectors, or whose header it has
// changed, since the open fails with image_data_error, and every later request with it: its
// file is never written again, so a write never grows it back with a hole in front.
// A sector that is not stored is stored by its format before it is written.
// For image_sector_status, *sector_status is the sector's stored status.
image_status transfer_image(disk_image& image, const image_request& request, int* sector_status);
