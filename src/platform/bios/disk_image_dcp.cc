// DCP and DCU images: a disk format code, a map of the tracks that are stored, then the
// sectors of the stored tracks in track order. Tracks left out of the map are unformatted.
#include <vector>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

const dcp_format* find_dcp_format(uint8_t code) {
  for (const dcp_format& format : dcp_formats) {
    if (format.code == code) return &format;
  }
  return nullptr;
}

}  // namespace

// A DCP image is known by a format code of the table, a track map of ones and zeros, and a
// size that holds either the mapped tracks or every track (some writers leave a wrong map).
bool recognise_dcp(disk_image* image, int64_t size) {
  uint8_t head[dcp_header_size];
  if (size < dcp_header_size || !move_image_bytes(image->fd, false, head, dcp_header_size, 0)) {
    return false;
  }
  const dcp_format* format = find_dcp_format(head[0]);
  if (format == nullptr) return false;
  int tracks = 2 * format->cylinders;
  int64_t mapped = dcp_header_size;
  int64_t every = dcp_header_size;
  for (int t = 0; t < dcp_map_entries; ++t) {
    uint8_t entry = head[dcp_map_offset + t];
    if (entry > 1 || (entry == 1 && t >= tracks)) return false;
    int64_t track_bytes = t == 0 && format->fm_sectors > 0
                              ? 128 * format->fm_sectors
                              : static_cast<int64_t>(format->sector_length) * format->sectors;
    if (t < tracks) every += track_bytes;
    if (entry == 1) mapped += track_bytes;
  }
  if (size != mapped && size != every) return false;
  bool all_stored = size == every;
  std::vector<std::vector<image_sector>> listed(static_cast<size_t>(tracks));
  int64_t at = dcp_header_size;
  for (int t = 0; t < tracks; ++t) {
    if (!all_stored && head[dcp_map_offset + t] == 0) continue;
    bool fm = t == 0 && format->fm_sectors > 0;
    int length = fm ? 128 : format->sector_length;
    int sectors = fm ? format->fm_sectors : format->sectors;
    for (int r = 1; r <= sectors; ++r) {
      image_sector sector;
      sector.header_offset = at;
      sector.length = static_cast<uint16_t>(length);
      sector.r = static_cast<uint8_t>(r);
      sector.n = static_cast<uint8_t>(image_size_code(length));
      listed[static_cast<size_t>(t)].push_back(sector);
      at += length;
    }
  }
  image->sector_table = true;
  image->tracks = std::move(listed);
  image->high_density = format->high_density;
  image->formatted = true;
  return true;
}
