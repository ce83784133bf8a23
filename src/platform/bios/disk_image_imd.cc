// IMD images (ImageDisk): a line of text and a comment ended by 1Ah, then one record per
// track in any order: its mode, cylinder and head, its sectors' numbers (and cylinder and
// head maps, and sizes, when flagged), then each sector's data behind a byte of its kind. A
// sector of one repeated byte is kept as that byte: before such a sector is written, the
// whole image is written anew with its sectors stored in full.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

// No diskette holds more; a larger image is taken for something else rather than read whole.
constexpr int64_t imd_size_limit = 8 * 1024 * 1024;
constexpr size_t imd_track_limit = 2 * 256;

bool is_high_rate(int mode) {
  return mode == imd_mode_fm_500 || mode == imd_mode_mfm_500;
}

// Kinds 2, 4, 6 and 8 keep one byte for the whole sector; kind 0 keeps nothing.
bool is_compressed(uint8_t kind) {
  return kind != imd_no_data && kind % 2 == 0;
}

// Lists the sectors of every track of the image in bytes. Returns false when a record is not
// of the format or reaches past the end.
bool list_imd_tracks(const std::vector<uint8_t>& bytes,
                     std::vector<std::vector<image_sector>>* tracks, bool* high_density) {
  const uint8_t* end_of_comment =
      static_cast<const uint8_t*>(std::memchr(bytes.data(), imd_comment_end, bytes.size()));
  if (end_of_comment == nullptr) return false;
  const int64_t size = static_cast<int64_t>(bytes.size());
  int64_t at = end_of_comment - bytes.data() + 1;
  std::vector<bool> seen(imd_track_limit);
  tracks->assign(imd_track_limit, {});
  *high_density = false;
  while (at < size) {
    if (size - at < imd_record_header) return false;
    const uint8_t* record = bytes.data() + at;
    int mode = record[0];
    uint8_t head = record[2];
    int count = record[3];
    int code = record[4];
    if (mode > imd_mode_limit || (head & ~(imd_cylinder_map | imd_head_map | imd_head_bit)) != 0 ||
        (code > imd_size_code_limit && code != imd_size_table)) {
      return false;
    }
    size_t t = static_cast<size_t>(record[1]) * 2 + (head & imd_head_bit);
    if (seen[t]) return false;  // two records of one track
    seen[t] = true;
    int64_t numbers = at + imd_record_header;
    int64_t sizes = numbers + count + ((head & imd_cylinder_map) ? count : 0) +
                    ((head & imd_head_map) ? count : 0);
    at = sizes + (code == imd_size_table ? 2 * count : 0);
    if (at > size) return false;
    std::vector<image_sector>& track = (*tracks)[t];
    for (int k = 0; k < count; ++k) {
      if (at >= size) return false;
      long length =
          code == imd_size_table ? image_le16(bytes.data() + sizes + 2 * k) : 128L << code;
      uint8_t kind = bytes[static_cast<size_t>(at)];
      if (kind > imd_kind_limit || length == 0) return false;
      image_sector sector;
      sector.header_offset = at;
      sector.header_length = 1;
      sector.header[0] = kind;
      sector.length = static_cast<uint16_t>(length);
      sector.r = bytes[static_cast<size_t>(numbers + k)];
      int size_code = image_size_code(length);
      sector.n = static_cast<uint8_t>(size_code >= 0 ? size_code : 0xFF);
      sector.stored = kind != imd_no_data && !is_compressed(kind);
      if (kind == imd_no_data || kind >= imd_first_error_kind)
        sector.status = image_data_error_code;
      if (sector.stored) {
        at += 1 + length;
      } else if (kind == imd_no_data) {
        at += 1;
      } else {
        if (at + 1 >= size) return false;
        sector.fill = bytes[static_cast<size_t>(at + 1)];
        at += 2;
      }
      if (at > size) return false;
      track.push_back(sector);
    }
    *high_density = *high_density || is_high_rate(mode);
  }
  return true;
}

bool read_imd(disk_image* image, int64_t size, std::vector<uint8_t>* bytes) {
  if (size > imd_size_limit) return false;
  bytes->resize(static_cast<size_t>(size));
  return move_image_bytes(image->fd, false, bytes->data(), static_cast<long>(size), 0);
}

// Writes the image anew with every compressed sector, and the sectors to be written of the
// track, stored in full, then takes in the new file's tables.
bool store_imd_sectors(disk_image& image, size_t track, const std::vector<size_t>& sectors) {
  std::vector<const image_sector*> expanded;
  for (const std::vector<image_sector>& listed : image.tracks) {
    for (const image_sector& sector : listed) {
      if (is_compressed(sector.header[0])) expanded.push_back(&sector);
    }
  }
  for (size_t index : sectors) {
    const image_sector& sector = image.tracks[track][index];
    if (sector.header[0] == imd_no_data) expanded.push_back(&sector);
  }
  std::sort(expanded.begin(), expanded.end(), [](const image_sector* a, const image_sector* b) {
    return a->header_offset < b->header_offset;
  });
  std::vector<uint8_t> old_bytes;
  if (!read_imd(&image, image.file_size, &old_bytes)) return false;
  std::vector<uint8_t> bytes;
  int64_t copied = 0;
  for (const image_sector* sector : expanded) {
    bytes.insert(bytes.end(), old_bytes.begin() + copied,
                 old_bytes.begin() + sector->header_offset);
    uint8_t kind = sector->header[0];
    bytes.push_back(kind == imd_no_data ? imd_stored : static_cast<uint8_t>(kind - 1));
    bytes.insert(bytes.end(), sector->length, sector->fill);
    copied = sector->header_offset + (kind == imd_no_data ? 1 : 2);
  }
  bytes.insert(bytes.end(), old_bytes.begin() + copied, old_bytes.end());
  std::vector<std::vector<image_sector>> tracks;
  bool high_density = false;
  if (!list_imd_tracks(bytes, &tracks, &high_density) || !replace_image_file(&image, bytes)) {
    return false;
  }
  image.tracks = std::move(tracks);
  note_image_layout(&image);  // the file is another one
  return image.formatted;
}

}  // namespace

// An IMD image is known by its identification text; its records must lie inside the file.
bool recognise_imd(disk_image* image, int64_t size) {
  if (!image_starts_with(*image, size, imd_identification, sizeof imd_identification - 1))
    return false;
  image->sector_table = true;
  std::vector<uint8_t> bytes;
  std::vector<std::vector<image_sector>> tracks;
  bool high_density = false;
  if (!read_imd(image, size, &bytes) || !list_imd_tracks(bytes, &tracks, &high_density)) {
    return true;
  }
  image->tracks = std::move(tracks);
  image->store_sectors = store_imd_sectors;
  image->high_density = high_density;
  image->formatted = true;
  return true;
}
