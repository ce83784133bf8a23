// Diskette images: recognising the format of an image file (D88, NFD, FDI, raw by size) and
// moving the sectors of one track between the image and memory. Used only by the emulated
// disk BIOS (disk_bios.cc), which turns the outcomes into each machine's status bytes.
#pragma once

#include <cstdint>
#include <vector>

enum image_status {
  image_ok,
  image_not_ready,        // no diskette, or an unformatted (unknown or malformed) image
  image_protected,        // a write to a write-protected diskette
  image_no_address_mark,  // no such track, or a track of the other density
  image_no_sector,        // a sector that is missing or of another size
  image_data_error,       // the image file failed to read or write, or is no longer as it was
                          // recognised (cut short or its header changed by another program)
  image_sector_status,    // a D88 or NFD sector stored with a non-zero status
};

// One sector of a D88 or NFD track: the bytes the format keeps in front of its data (D88's
// 16-byte sector header, kept so that a write that spans several sectors can rewrite the
// headers between them unchanged in one call; none in NFD), then its data.
struct image_sector {
  int64_t header_offset = 0;  // the data starts header_length bytes on
  uint8_t header_length = 0;
  uint16_t length = 0;
  uint8_t r = 0;
  uint8_t n = 0;
  uint8_t status = 0;
  uint8_t header[16] = {};
};

struct disk_image {
  disk_image() = default;
  ~disk_image();
  disk_image(const disk_image&) = delete;
  disk_image& operator=(const disk_image&) = delete;

  int fd = -1;
  bool formatted = false;  // false: the drive holds a diskette that is not ready
  bool write_protected = false;
  bool high_density = false;
  bool sector_table = false;  // D88 and NFD: every track lists its own sectors
  // Raw and FDI: every track has the same sectors, stored contiguously in track order.
  int64_t data_start = 0;
  int size_code = 0;  // sector length = 128 << size_code
  int sectors_per_track = 0;
  int surfaces = 0;
  int cylinders = 0;
  // D88 and NFD: the sectors of each track (cylinder * 2 + head) in the order the image
  // holds them.
  std::vector<std::vector<image_sector>> tracks;
  // What the image was recognised as, seen again before every transfer: the file size that its
  // sectors need, and the bytes in front of its first sector (its header and tables).
  int64_t needed_size = 0;
  std::vector<uint8_t> header;
  bool changed = false;  // found no longer as it was recognised: no transfer touches it again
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

// Opens the image at path (a regular file or a block device) and recognises its format.
// Returns false when nothing can be opened (the drive is empty); an image of no known format,
// or one whose tables point outside it or give two sectors the same bytes, opens with
// formatted false.
bool open_image(const char* path, disk_image* image);
// Moves the request's bytes straight between the image and request.buffer: one system call
// for raw and FDI images, and one for each run of sectors that lie in file order in a D88 or
// NFD image. Never touches memory beyond request.count bytes nor image bytes beyond the
// sectors. An image that another program has cut short of its sectors, or whose header it has
// changed, since the open fails with image_data_error, and every later request with it: its
// file is never written again, so a write never grows it back with a hole in front.
// For image_sector_status, *sector_status is the sector's stored status.
image_status transfer_image(disk_image& image, const image_request& request, int* sector_status);
