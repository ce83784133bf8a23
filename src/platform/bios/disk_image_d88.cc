// D88 images: a header with the disk's size, write protection and media, a table of track
// offsets, and on each track its sectors, every one behind a 16-byte header of its own. A
// file may hold several disks one after the other, each starting where the one before ends.
#include <algorithm>
#include <vector>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

// No diskette holds more; a larger disk is taken for something else rather than read whole.
constexpr int64_t d88_size_limit = 8 * 1024 * 1024;
// More sectors than a sector number can name would not be a diskette track.
constexpr int d88_sector_limit = 255;

}  // namespace

// A D88 file is known by the size fields of its disks, which lead from its start exactly to
// its end; the whole of the disk in use is read once to take in its sector headers.
bool recognise_d88(disk_image* image, int64_t size) {
  int64_t start = 0;
  int64_t disk_start = -1;
  int64_t disk_size = 0;
  for (int disk = 1; start < size; ++disk) {
    uint8_t head[d88_header_size];
    if (disk > d88_disk_limit || size - start < d88_header_size ||
        !move_image_bytes(image->fd, false, head, d88_header_size, start)) {
      return false;
    }
    int64_t length = image_le32(head + d88_size_offset);
    if (length < d88_header_size || length > d88_size_limit || length > size - start) {
      return false;
    }
    if (disk == image->disk) {
      disk_start = start;
      disk_size = length;
    }
    start += length;
  }
  image->sector_table = true;
  if (disk_start < 0) return true;  // no such disk in the file
  image->disk_start = disk_start;
  size = disk_size;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!move_image_bytes(image->fd, false, bytes.data(), static_cast<long>(size), disk_start)) {
    return true;
  }
  const uint8_t* data = bytes.data();
  int entries = image_le32(data + d88_table_offset) == d88_table_offset + 4 * d88_short_tracks
                    ? d88_short_tracks
                    : d88_tracks;
  int64_t table_end = d88_table_offset + 4 * entries;
  std::vector<std::vector<image_sector>> tracks(entries);
  for (int t = 0; t < entries; ++t) {
    int64_t at = image_le32(data + d88_table_offset + 4 * t);
    if (at == 0) continue;
    if (at < table_end || at + d88_sector_header > size) return true;
    int count = static_cast<int>(image_le16(data + at + d88_sector_count_offset));
    if (count > d88_sector_limit) return true;
    for (int k = 0; k < count; ++k) {
      if (at + d88_sector_header > size) return true;
      image_sector sector;
      sector.header_offset = disk_start + at;
      sector.header_length = d88_sector_header;
      sector.r = data[at + 2];
      sector.n = data[at + 3];
      sector.status = data[at + d88_status_offset];
      sector.length = static_cast<uint16_t>(image_le16(data + at + d88_data_length_offset));
      std::copy(data + at, data + at + d88_sector_header, sector.header);
      at += d88_sector_header + sector.length;
      if (at > size) return true;
      tracks[t].push_back(sector);
    }
  }
  image->tracks = std::move(tracks);
  image->write_protected = image->write_protected || data[d88_protect_offset] != 0;
  image->high_density = data[d88_media_offset] == d88_media_2hd;
  image->formatted = true;
  return true;
}
