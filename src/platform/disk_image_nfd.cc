// NFD images, revision 0: a fixed header with a table of sector identities, 26 for each of
// 163 tracks, and behind it the data of every used sector back to back in table order.
// Other revisions are not read: their images are unformatted diskettes.
#include <cstring>
#include <vector>

#include "platform/disk_image_format.h"

namespace {

constexpr char nfd_family[] = "T98FDDIMAGE.";
constexpr char nfd_revision_0[] = "T98FDDIMAGE.R0";  // with its terminating zero byte
constexpr int64_t nfd_fixed_header = 0x10A10;
constexpr int nfd_header_size_offset = 0x110;
constexpr int nfd_protect_offset = 0x114;
constexpr int nfd_heads_offset = 0x115;
constexpr int nfd_table_offset = 0x120;
constexpr int nfd_tracks = 163;
constexpr int nfd_track_entries = 26;
constexpr int nfd_entry_size = 16;
constexpr uint8_t nfd_unused = 0xFF;
// Larger size codes than this name no sector a diskette holds.
constexpr int nfd_size_code_limit = 7;
// The device types of 1.2 MB and 1.44 MB media.
constexpr uint8_t nfd_type_2hd = 0x90;
constexpr uint8_t nfd_type_144 = 0x30;

}  // namespace

// An NFD image is known by its identification text. Its tables must account for every byte
// of the file, or the diskette is unformatted.
bool recognise_nfd(disk_image* image, int64_t size) {
  char family[sizeof nfd_family - 1];
  if (size < static_cast<int64_t>(sizeof family)) return false;
  if (!move_image_bytes(image->fd, false, family, sizeof family, 0)) return false;
  if (std::memcmp(family, nfd_family, sizeof family) != 0) return false;
  image->sector_table = true;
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
      if (entry[3] > nfd_size_code_limit) return true;
      image_sector sector;
      sector.header_offset = at;
      sector.r = entry[2];
      sector.n = entry[3];
      sector.length = static_cast<uint16_t>(128 << entry[3]);
      sector.status = entry[6];
      at += sector.length;
      if (at > size) return true;
      track_bytes += sector.length;
      high_density = high_density || entry[10] == nfd_type_2hd || entry[10] == nfd_type_144;
      track.push_back(sector);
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
