// fdimage: writes a blank formatted diskette image of a standard format, in any of the image
// formats the archivers' drives (TARFD0..TARFD3) read. Every sector holds the fill byte of
// formatting. Installed as archiver-fdimage.
//
//   fdimage [-f raw|fdi|d88|nfd|nfd1|dcp|dcu|dip|fdd|imd] [--disks N] FORMAT FILE
//
// --disks makes a D88 file of N disks, one after the other.
// FORMAT is 2hd (1.2 MB, 1024-byte sectors), 2hc (1.2 MB, 512-byte sectors), 144 (1.44 MB),
// 2dd (720 KB) or 640 (640 KB). The image is written beside FILE and renamed into its place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"
#include "platform/dos/console.h"
#include "platform/dos/error.h"
#include "platform/dos/file.h"
#include "platform/dos/time.h"

namespace {

constexpr char fill_byte = static_cast<char>(0xE5);
// Where an NFD revision 1 image's first track table goes, behind the fixed header.
constexpr int nfd1_first_table = 0x3C0;

struct format {
  const char* name;
  int sector_length;
  int sectors_per_track;
  int cylinders;
  uint8_t drive_type;  // the FDI drive type and the NFD device type
  uint8_t d88_media;
};

constexpr format formats[] = {
    {"2hd", 1024, 8, 77, device_type_2hd, d88_media_2hd},
    {"2hc", 512, 15, 80, device_type_2hd, d88_media_2hd},
    {"144", 512, 18, 80, device_type_144, d88_media_2hd},
    {"2dd", 512, 9, 80, device_type_2dd, d88_media_2dd},
    {"640", 512, 8, 80, device_type_2dd, d88_media_2dd},
};

constexpr int heads = 2;

void put_le(std::string& image, size_t at, uint32_t value, int width) {
  for (int k = 0; k < width; ++k) image[at + k] = static_cast<char>(value >> (8 * k));
}

std::string raw_image(const format& f) {
  return std::string(
      static_cast<size_t>(f.sector_length) * f.sectors_per_track * heads * f.cylinders, fill_byte);
}

std::string fdi_image(const format& f) {
  std::string data = raw_image(f);
  std::string image(fdi_made_header_size, '\0');
  put_le(image, fdi_drive_type_offset, f.drive_type, 4);
  put_le(image, fdi_header_size_offset, fdi_made_header_size, 4);
  put_le(image, fdi_data_size_offset, static_cast<uint32_t>(data.size()), 4);
  put_le(image, fdi_sector_length_offset, f.sector_length, 4);
  put_le(image, fdi_sectors_offset, f.sectors_per_track, 4);
  put_le(image, fdi_surfaces_offset, heads, 4);
  put_le(image, fdi_cylinders_offset, f.cylinders, 4);
  return image + data;
}

std::string d88_image(const format& f) {
  std::string image(d88_header_size, '\0');
  image[d88_media_offset] = static_cast<char>(f.d88_media);
  std::string sector_header(d88_sector_header, '\0');
  sector_header[3] = static_cast<char>(image_size_code(f.sector_length));
  put_le(sector_header, d88_sector_count_offset, f.sectors_per_track, 2);
  put_le(sector_header, d88_data_length_offset, f.sector_length, 2);
  std::string data(f.sector_length, fill_byte);
  for (int track = 0; track < f.cylinders * heads && track < d88_tracks; ++track) {
    put_le(image, d88_table_offset + 4 * track, static_cast<uint32_t>(image.size()), 4);
    for (int r = 1; r <= f.sectors_per_track; ++r) {
      sector_header[0] = static_cast<char>(track / heads);
      sector_header[1] = static_cast<char>(track % heads);
      sector_header[2] = static_cast<char>(r);
      image += sector_header;
      image += data;
    }
  }
  put_le(image, d88_size_offset, static_cast<uint32_t>(image.size()), 4);
  return image;
}

// The sector identities of every track, then the sectors themselves, in table order.
std::string nfd_image(const format& f) {
  std::string image(nfd_fixed_header, '\0');
  image.replace(0, sizeof nfd_revision_0, nfd_revision_0, sizeof nfd_revision_0);
  put_le(image, nfd_header_size_offset, nfd_fixed_header, 4);
  image[nfd_heads_offset] = static_cast<char>(heads);
  for (int track = 0; track < nfd_tracks; ++track) {
    for (int k = 0; k < nfd_track_entries; ++k) {
      size_t entry =
          nfd_table_offset + (static_cast<size_t>(track) * nfd_track_entries + k) * nfd_entry_size;
      if (track >= f.cylinders * heads || k >= f.sectors_per_track) {
        image[entry] = static_cast<char>(nfd_unused);
        continue;
      }
      image[entry] = static_cast<char>(track / heads);
      image[entry + 1] = static_cast<char>(track % heads);
      image[entry + 2] = static_cast<char>(k + 1);
      image[entry + 3] = static_cast<char>(image_size_code(f.sector_length));
      image[entry + nfd_mfm_offset] = 1;
      image[entry + nfd_sector_type] = static_cast<char>(f.drive_type);
    }
  }
  return image + raw_image(f);
}

// The DCP format code of a diskette: the code of the table's entry of its geometry.
constexpr uint8_t dcp_code(const format& f) {
  for (const dcp_format& d : dcp_formats) {
    if (d.fm_sectors == 0 && d.sector_length == f.sector_length &&
        d.sectors == f.sectors_per_track && d.cylinders == f.cylinders) {
      return d.code;
    }
  }
  return 0;
}

constexpr bool has_dcp_codes() {
  for (const format& f : formats) {
    if (dcp_code(f) == 0) return false;
  }
  return true;
}
static_assert(has_dcp_codes(), "every diskette has a DCP format code");

// A header that names the geometry, then the sectors in track order.
std::string dcp_image(const format& f) {
  std::string image(dcp_header_size, '\0');
  image[0] = static_cast<char>(dcp_code(f));
  for (int track = 0; track < f.cylinders * heads; ++track) image[dcp_map_offset + track] = 1;
  image[dcp_header_size - 1] = 1;  // every track stored
  return image + raw_image(f);
}

// Outside readers know a DIP image by its size; its header stays zero.
std::string dip_image(const format& f) {
  return std::string(dip_header_size, '\0') + raw_image(f);
}

// Every sector stored, in track order behind the sector map.
std::string fdd_image(const format& f) {
  std::string image(fdd_map_offset, '\0');
  image.replace(0, sizeof fdd_identification - 1, fdd_identification);
  image.resize(fdd_data_offset, static_cast<char>(fdd_unused));
  size_t data = image.size();
  for (int track = 0; track < f.cylinders * heads && track < fdd_tracks; ++track) {
    for (int k = 0; k < f.sectors_per_track; ++k) {
      size_t entry =
          fdd_map_offset + (static_cast<size_t>(track) * fdd_track_entries + k) * fdd_entry_size;
      image[entry] = static_cast<char>(track / heads);
      image[entry + 1] = static_cast<char>(track % heads);
      image[entry + 2] = static_cast<char>(k + 1);
      image[entry + 3] = static_cast<char>(image_size_code(f.sector_length));
      image[entry + fdd_fill_offset] = static_cast<char>(fdd_stored);
      put_le(image, entry + fdd_kept_offset, 0, 3);
      put_le(image, entry + fdd_data_pointer, static_cast<uint32_t>(data), 4);
      data += f.sector_length;
    }
  }
  return image + raw_image(f);
}

// One record per track, every sector kept as its fill byte alone.
std::string imd_image(const format& f) {
  std::tm now{};
  dos_local_time(dos_time_now(), &now);
  char line[64];
  std::snprintf(line, sizeof line, "%s1.18: %02d/%02d/%04d %02d:%02d:%02d\r\n", imd_identification,
                now.tm_mday, now.tm_mon + 1, now.tm_year + 1900, now.tm_hour, now.tm_min,
                now.tm_sec);
  std::string image =
      std::string(line) + "archiver-fdimage\r\n" + static_cast<char>(imd_comment_end);
  bool high_density = f.sector_length * f.sectors_per_track >= high_density_track_bytes;
  for (int track = 0; track < f.cylinders * heads; ++track) {
    image += static_cast<char>(high_density ? imd_mode_mfm_500 : imd_mode_mfm_250);
    image += static_cast<char>(track / heads);
    image += static_cast<char>(track % heads);
    image += static_cast<char>(f.sectors_per_track);
    image += static_cast<char>(image_size_code(f.sector_length));
    for (int r = 1; r <= f.sectors_per_track; ++r) image += static_cast<char>(r);
    for (int r = 1; r <= f.sectors_per_track; ++r) {
      image += static_cast<char>(imd_compressed);
      image += fill_byte;
    }
  }
  return image;
}

// The fixed header, each track's table of sectors (no special-read records), then the
// sectors in track order.
std::string nfd1_image(const format& f) {
  int tracks = f.cylinders * heads;
  int table_size = nfd1_summary_size + nfd1_sector_size * f.sectors_per_track;
  std::string image(nfd1_first_table + static_cast<size_t>(tracks) * table_size, '\0');
  image.replace(0, sizeof nfd_revision_1, nfd_revision_1, sizeof nfd_revision_1);
  put_le(image, nfd_header_size_offset, static_cast<uint32_t>(image.size()), 4);
  image[nfd_heads_offset] = static_cast<char>(heads);
  for (int track = 0; track < tracks; ++track) {
    size_t table = nfd1_first_table + static_cast<size_t>(track) * table_size;
    put_le(image, nfd_table_offset + 4 * track, static_cast<uint32_t>(table), 4);
    put_le(image, table, f.sectors_per_track, 2);
    for (int k = 0; k < f.sectors_per_track; ++k) {
      size_t entry = table + nfd1_summary_size + nfd1_sector_size * k;
      image[entry] = static_cast<char>(track / heads);
      image[entry + 1] = static_cast<char>(track % heads);
      image[entry + 2] = static_cast<char>(k + 1);
      image[entry + 3] = static_cast<char>(image_size_code(f.sector_length));
      image[entry + nfd_mfm_offset] = 1;
      image[entry + nfd1_sector_type] = static_cast<char>(f.drive_type);
    }
  }
  static_assert(nfd1_first_table >= nfd1_fixed_header);
  return image + raw_image(f);
}

struct image_kind {
  const char* name;
  std::string (*make)(const format& f);
  const char* only_format;  // the one diskette the kind holds, or null for every one
};

const image_kind image_kinds[] = {
    {"raw", raw_image, nullptr}, {"fdi", fdi_image, nullptr},   {"d88", d88_image, nullptr},
    {"nfd", nfd_image, nullptr}, {"nfd1", nfd1_image, nullptr}, {"dcp", dcp_image, nullptr},
    {"dcu", dcp_image, nullptr}, {"dip", dip_image, "2hd"},     {"fdd", fdd_image, nullptr},
    {"imd", imd_image, nullptr},
};

int usage(const char* program) {
  con_printf(stderr_handle,
             "usage: %s [-f raw|fdi|d88|nfd|nfd1|dcp|dcu|dip|fdd|imd] [--disks N] FORMAT FILE\n"
             "FORMAT: 2hd (1.2 MB, 1024-byte sectors), 2hc (1.2 MB), 144 (1.44 MB), 2dd (720 "
             "KB), 640 (640 KB)\n",
             program);
  con_flush();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "fdimage";
  if (const char* slash = std::strrchr(program, '/')) program = slash + 1;
  int at = 1;
  const char* kind_name = "raw";
  int disks = 0;
  while (at + 1 < argc && argv[at][0] == '-') {
    if (std::strcmp(argv[at], "-f") == 0) {
      kind_name = argv[at + 1];
    } else if (std::strcmp(argv[at], "--disks") == 0) {
      char* end = nullptr;
      long count = std::strtol(argv[at + 1], &end, 10);
      if (*end != '\0' || count < 1 || count > d88_disk_limit) return usage(program);
      disks = static_cast<int>(count);
    } else {
      return usage(program);
    }
    at += 2;
  }
  if (argc - at != 2) return usage(program);
  const format* chosen = nullptr;
  for (const format& f : formats) {
    if (std::strcmp(f.name, argv[at]) == 0) chosen = &f;
  }
  const image_kind* kind = nullptr;
  for (const image_kind& k : image_kinds) {
    if (std::strcmp(k.name, kind_name) == 0) kind = &k;
  }
  if (chosen == nullptr || kind == nullptr) return usage(program);
  if (disks > 0 && kind->make != d88_image) return usage(program);
  if (kind->only_format != nullptr && std::strcmp(kind->only_format, chosen->name) != 0) {
    con_printf(stderr_handle, "%s: a %s image holds only the %s format\n", program, kind->name,
               kind->only_format);
    con_flush();
    return 2;
  }
  std::string image = kind->make(*chosen);
  if (disks > 1) {
    std::string disk = image;
    for (int k = 1; k < disks; ++k) image += disk;
  }
  // Written beside the name and put in its place whole: a link at the name is replaced, and
  // a failure leaves the old file as it was.
  const char* path = argv[at + 1];
  if (dos_replace_file(path, image.data(), static_cast<long>(image.size())) != 0) {
    con_printf(stderr_handle, "%s: %s: %s\n", program, path, dos_error_text(dos_last_error()));
    return 1;
  }
  con_flush();
  return 0;
}
