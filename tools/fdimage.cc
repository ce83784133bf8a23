// fdimage: writes a blank formatted diskette image of a standard format, as raw sectors, FDI,
// D88 or NFD, for the archivers' drives (TARFD0..TARFD3). Every sector holds the fill byte of
// formatting. Installed as archiver-fdimage.
//
//   fdimage [-f raw|fdi|d88|nfd] FORMAT FILE
//
// FORMAT is 2hd (1.2 MB, 1024-byte sectors), 2hc (1.2 MB, 512-byte sectors), 144 (1.44 MB),
// 2dd (720 KB) or 640 (640 KB). The image is written beside FILE and renamed into its place.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/disk_image_format.h"
#include "platform/dos.h"

namespace {

constexpr char fill_byte = static_cast<char>(0xE5);
constexpr int fdi_header_size = 4096;
constexpr int d88_header_size = 0x2B0;
constexpr int d88_table_entries = 164;
constexpr char nfd_identification[] = "T98FDDIMAGE.R0";
constexpr int nfd_header_size = 0x10A10;
constexpr int nfd_tracks = 163;
constexpr int nfd_track_entries = 26;
constexpr int nfd_entry_size = 16;

struct format {
  const char* name;
  int sector_length;
  int sectors_per_track;
  int cylinders;
  uint8_t drive_type;  // the FDI drive type and the NFD device type
  uint8_t d88_media;
};

const format formats[] = {
    {"2hd", 1024, 8, 77, 0x90, 0x20}, {"2hc", 512, 15, 80, 0x90, 0x20},
    {"144", 512, 18, 80, 0x30, 0x20}, {"2dd", 512, 9, 80, 0x10, 0x10},
    {"640", 512, 8, 80, 0x10, 0x10},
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
  std::string image(fdi_header_size, '\0');
  put_le(image, 4, f.drive_type, 4);
  put_le(image, 8, fdi_header_size, 4);
  put_le(image, 12, static_cast<uint32_t>(data.size()), 4);
  put_le(image, 16, f.sector_length, 4);
  put_le(image, 20, f.sectors_per_track, 4);
  put_le(image, 24, heads, 4);
  put_le(image, 28, f.cylinders, 4);
  return image + data;
}

std::string d88_image(const format& f) {
  std::string image(d88_header_size, '\0');
  image[0x1B] = static_cast<char>(f.d88_media);
  std::string sector_header(16, '\0');
  sector_header[3] = static_cast<char>(image_size_code(f.sector_length));
  put_le(sector_header, 4, f.sectors_per_track, 2);
  put_le(sector_header, 14, f.sector_length, 2);
  std::string data(f.sector_length, fill_byte);
  for (int track = 0; track < f.cylinders * heads && track < d88_table_entries; ++track) {
    put_le(image, 0x20 + 4 * track, static_cast<uint32_t>(image.size()), 4);
    for (int r = 1; r <= f.sectors_per_track; ++r) {
      sector_header[0] = static_cast<char>(track / heads);
      sector_header[1] = static_cast<char>(track % heads);
      sector_header[2] = static_cast<char>(r);
      image += sector_header;
      image += data;
    }
  }
  put_le(image, 0x1C, static_cast<uint32_t>(image.size()), 4);
  return image;
}

// The sector identities of every track, then the sectors themselves, in table order.
std::string nfd_image(const format& f) {
  std::string image(nfd_header_size, '\0');
  image.replace(0, sizeof nfd_identification, nfd_identification, sizeof nfd_identification);
  put_le(image, 0x110, nfd_header_size, 4);
  image[0x115] = static_cast<char>(heads);
  for (int track = 0; track < nfd_tracks; ++track) {
    for (int k = 0; k < nfd_track_entries; ++k) {
      size_t entry = 0x120 + (static_cast<size_t>(track) * nfd_track_entries + k) * nfd_entry_size;
      if (track >= f.cylinders * heads || k >= f.sectors_per_track) {
        image[entry] = static_cast<char>(0xFF);
        continue;
      }
      image[entry] = static_cast<char>(track / heads);
      image[entry + 1] = static_cast<char>(track % heads);
      image[entry + 2] = static_cast<char>(k + 1);
      image[entry + 3] = static_cast<char>(image_size_code(f.sector_length));
      image[entry + 4] = 1;  // MFM
      image[entry + 10] = static_cast<char>(f.drive_type);
    }
  }
  return image + raw_image(f);
}

int usage(const char* program) {
  con_printf(stderr_handle,
             "usage: %s [-f raw|fdi|d88|nfd] FORMAT FILE\n"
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
  std::string kind = "raw";
  if (at + 1 < argc && std::strcmp(argv[at], "-f") == 0) {
    kind = argv[at + 1];
    at += 2;
  }
  if (argc - at != 2) return usage(program);
  const format* chosen = nullptr;
  for (const format& f : formats) {
    if (std::strcmp(f.name, argv[at]) == 0) chosen = &f;
  }
  if (chosen == nullptr) return usage(program);
  std::string image;
  if (kind == "raw") {
    image = raw_image(*chosen);
  } else if (kind == "fdi") {
    image = fdi_image(*chosen);
  } else if (kind == "d88") {
    image = d88_image(*chosen);
  } else if (kind == "nfd") {
    image = nfd_image(*chosen);
  } else {
    return usage(program);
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
