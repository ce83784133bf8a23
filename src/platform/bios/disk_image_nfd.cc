// NFD images. Revision 0: a fixed header with a table of sector identities, 26 for each of
// 163 tracks, and behind it the data of every used sector back to back in table order.
// Revision 1: a header that points at a table of each track's sectors and special-read
// records, and behind it each track's sector data in table order, then the data of its
// special-read records, which are kept and never used. Other revisions are not read: their
// images are unformatted diskettes.
#include <cstring>
#include <vector>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

// Larger size codes than this name no sector a diskette holds.
constexpr int nfd_size_code_limit = 7;
// Revision 1: a track holds no more sectors, nor special-read records, than a sector number can
// name.
constexpr uint32_t nfd1_record_limit = 255;
// A header larger than this is taken for a lie rather than read.
constexpr int64_t nfd1_header_limit = 1024 * 1024;

bool is_high_density_type(uint8_t type) {
  return type == device_type_2hd || type == device_type_144;
}

// Adds to track the sector of an identity (C, H, R and N first, the BIOS status at 6) whose
// data lie at *at, and moves *at past them. False when the size code names no sector a
// diskette holds or the data pass the end of the file.
bool add_nfd_sector(const uint8_t* entry, int64_t size, int64_t* at,
                    std::vector<image_sector>* track) {
  if (entry[3] > nfd_size_code_limit) return false;
  image_sector sector;
  sector.header_offset = *at;
  sector.r = entry[2];
  sector.n = entry[3];
  sector.length = static_cast<uint16_t>(128 << entry[3]);
  sector.status = entry[nfd_status_offset];
  *at += sector.length;
  if (*at > size) return false;
  track->push_back(sector);
  return true;
}

// Revision 1: every track's table must lie inside the header, and its sectors and records
// must account for the data part up to the end of the file (or to the additional
// information behind it).
void recognise_nfd_revision_1(disk_image* image, int64_t size) {
  uint8_t fixed[nfd1_fixed_header];
  if (size < nfd1_fixed_header || !move_image_bytes(image->fd, false, fixed, sizeof fixed, 0)) {
    return;
  }
  int64_t at = image_le32(fixed + nfd_header_size_offset);
  int heads = fixed[nfd_heads_offset];
  if (at < nfd1_fixed_header || at > size || at > nfd1_header_limit || heads < 1 || heads > 2) {
    return;
  }
  const int64_t header_size = at;
  std::vector<uint8_t> header(static_cast<size_t>(header_size));
  if (!move_image_bytes(image->fd, false, header.data(), static_cast<long>(header_size), 0)) {
    return;
  }
  std::vector<std::vector<image_sector>> tracks(static_cast<size_t>(nfd1_tracks) * 2 / heads);
  bool high_density = false;
  for (int t = 0; t < nfd1_tracks; ++t) {
    int64_t table = image_le32(header.data() + nfd_table_offset + 4 * t);
    if (table == 0) continue;
    if (table < nfd1_fixed_header || table + nfd1_summary_size > header_size) return;
    uint32_t sectors = image_le16(header.data() + table);
    uint32_t specials = image_le16(header.data() + table + 2);
    const uint8_t* entry = header.data() + table + nfd1_summary_size;
    if (sectors > nfd1_record_limit || specials > nfd1_record_limit ||
        table + nfd1_summary_size + nfd1_sector_size * int64_t{sectors} +
                nfd1_special_size * int64_t{specials} >
            header_size) {
      return;
    }
    std::vector<image_sector>& track = tracks[static_cast<size_t>(t) * 2 / heads];
    long track_bytes = 0;
    for (uint32_t k = 0; k < sectors; ++k, entry += nfd1_sector_size) {
      if (!add_nfd_sector(entry, size, &at, &track)) return;
      track_bytes += track.back().length;
      high_density = high_density || is_high_density_type(entry[nfd1_sector_type]);
    }
    for (uint32_t k = 0; k < specials; ++k, entry += nfd1_special_size) {
      at += (int64_t{entry[nfd1_retry_count]} + 1) * image_le32(entry + nfd1_retry_length);
      if (at > size) return;
    }
    high_density = high_density || track_bytes >= high_density_track_bytes;
  }
  int64_t additional = image_le32(fixed + nfd1_fixed_header - 4);
  if (at != size && (additional == 0 || additional < at || additional > size)) return;
  image->tracks = std::move(tracks);
  image->write_protected = image->write_protected || fixed[nfd_protect_offset] != 0;
  image->high_density = high_density;
  image->formatted = true;
}

}  // namespace

// An NFD image is known by its identification text. Its tables must account for every byte
// of the file, or the diskette is unformatted.
bool recognise_nfd(disk_image* image, int64_t size) {
  if (!image_starts_with(*image, size, nfd_family, sizeof nfd_family - 1)) return false;
  image->sector_table = true;
  if (image_starts_with(*image, size, nfd_revision_1, sizeof nfd_revision_1)) {
    recognise_nfd_revision_1(image, size);
    return true;
  }
  if (size < nfd_fixed_header) return true;
  std::vector<uint8_t> header(static_cast<size_t>(nfd_fixed_header));
  if (!move_image_bytes(image->fd, false, header.data(), nfd_fixed_header, 0)) return true;
  if (std::memcmp(header.data(), nfd_revision_0, sizeof nfd_revision_0) != 0) return true;
  int64_t at = image_le32(header.data() + nfd_header_size_offset);
  int heads = header[nfd_heads_offset];
  if (at < nfd_fixed_header || at > size || heads < 1 || heads > 2) return true;
  // A one-headed image numbers its tracks by cylinder; the BIOS asks by cylinder and head.
  std::vector<std::vector<image_sector>> tracks(static_cast<size_t>(nfd_tracks) * 2 / heads);
  bool high_density = false;
  for (int t = 0; t < nfd_tracks; ++t) {
    std::vector<image_sector>& track = tracks[static_cast<size_t>(t) * 2 / heads];
    long track_bytes = 0;
    for (int k = 0; k < nfd_track_entries; ++k) {
      const uint8_t* entry =
          header.data() + nfd_table_offset + (t * nfd_track_entries + k) * nfd_entry_size;
      if (entry[0] == nfd_unused) continue;
      if (!add_nfd_sector(entry, size, &at, &track)) return true;
      track_bytes += track.back().length;
      high_density = high_density || is_high_density_type(entry[nfd_sector_type]);
    }
    high_density = high_density || track_bytes >= high_density_track_bytes;
  }
  if (at != size) return true;
  image->tracks = std::move(tracks);
  image->write_protected = image->write_protected || header[nfd_protect_offset] != 0;
  image->high_density = high_density;
  image->formatted = true;
  return true;
}
