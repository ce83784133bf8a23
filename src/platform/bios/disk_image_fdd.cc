// FDD images (the Virtual98 emulator's): an identification text, a map of 26 sector entries
// for each of 160 tracks, and the sectors' data wherever their entries say. A sector of one
// repeated byte is not stored: its entry holds the byte, and a write stores the sector at the
// end of the file.
#include <algorithm>
#include <vector>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

// Larger size codes than this name no sector a diskette holds.
constexpr int fdd_size_code_limit = 6;
// No diskette holds more; a larger image is taken for something else.
constexpr int64_t fdd_size_limit = 16 * 1024 * 1024;

// Stores the sector at the end of the file, filled with its fill byte, then points its entry
// at it; the entry's fill byte changes last, so that until then the sector reads as before.
bool store_fdd_sector(disk_image& image, image_sector& sector) {
  int64_t at = image.file_size;
  if (at + sector.length > fdd_size_limit) return false;
  std::vector<uint8_t> data(sector.length, sector.fill);
  uint8_t pointer[4];
  for (int k = 0; k < 4; ++k) pointer[k] = static_cast<uint8_t>(at >> (8 * k));
  uint8_t stored = fdd_stored;
  if (!move_image_bytes(image.fd, true, data.data(), sector.length, at)) return false;
  image.file_size = at + sector.length;
  if (!move_image_bytes(image.fd, true, pointer, sizeof pointer,
                        sector.table_offset + fdd_data_pointer) ||
      !move_image_bytes(image.fd, true, &stored, 1, sector.table_offset + fdd_fill_offset)) {
    return false;
  }
  sector.header_offset = at;
  sector.stored = true;
  return true;
}

bool store_fdd_sectors(disk_image& image, size_t track, const std::vector<size_t>& sectors) {
  bool stored = true;
  for (size_t index : sectors) {
    stored = store_fdd_sector(image, image.tracks[track][index]);
    if (!stored) break;
  }
  note_image_layout(&image);  // the map has changed
  return stored && image.formatted;
}

}  // namespace

// An FDD image is known by its identification text. Every stored sector must lie inside the
// file behind the map (and, as open_image sees, apart from every other), or the diskette is
// unformatted.
bool recognise_fdd(disk_image* image, int64_t size) {
  if (!image_starts_with(*image, size, fdd_identification, sizeof fdd_identification - 1))
    return false;
  image->sector_table = true;
  if (size < fdd_data_offset || size > fdd_size_limit) return true;
  std::vector<uint8_t> map(static_cast<size_t>(fdd_data_offset - fdd_map_offset));
  if (!move_image_bytes(image->fd, false, map.data(), static_cast<long>(map.size()),
                        fdd_map_offset)) {
    return true;
  }
  std::vector<std::vector<image_sector>> tracks(fdd_tracks);
  long longest_track = 0;
  for (int t = 0; t < fdd_tracks; ++t) {
    long track_bytes = 0;
    for (int k = 0; k < fdd_track_entries; ++k) {
      size_t place = static_cast<size_t>(t * fdd_track_entries + k) * fdd_entry_size;
      const uint8_t* entry = map.data() + place;
      if (entry[0] == fdd_unused) continue;
      if (entry[3] > fdd_size_code_limit) return true;
      image_sector sector;
      sector.table_offset = fdd_map_offset + static_cast<int64_t>(place);
      sector.r = entry[2];
      sector.n = entry[3];
      sector.length = static_cast<uint16_t>(128 << entry[3]);
      sector.stored = entry[fdd_fill_offset] == fdd_stored;
      sector.fill = entry[fdd_fill_offset];
      if (sector.stored) {
        sector.header_offset = image_le32(entry + fdd_data_pointer);
        if (sector.header_offset < fdd_data_offset || sector.header_offset + sector.length > size) {
          return true;
        }
      }
      track_bytes += sector.length;
      tracks[static_cast<size_t>(t)].push_back(sector);
    }
    longest_track = std::max(longest_track, track_bytes);
  }
  image->tracks = std::move(tracks);
  image->store_sectors = store_fdd_sectors;
  image->high_density = longest_track >= high_density_track_bytes;
  image->formatted = true;
  return true;
}
