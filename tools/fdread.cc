// fdread: reads every sector of a diskette image through the drives' image code, track by
// track and each track's sectors by number from 1, and writes them as a raw image: what the
// archivers' drives see on the diskette, for comparing with other tools' reading of it.
// Built beside the programs for the tests; not installed.
//
//   fdread IMAGE RAW
#include <cstring>
#include <string>
#include <vector>

#include "platform/bios/disk_image.h"
#include "platform/dos/console.h"
#include "platform/dos/error.h"
#include "platform/dos/file.h"

namespace {

// Appends the sectors of one track, numbered 1 to count, of size code n. False when one
// fails to read.
bool read_track(disk_image& image, int track, int count, int n, std::string* raw) {
  std::vector<char> data(static_cast<size_t>(count) << (7 + n));
  image_request request;
  request.high_density = image.high_density;
  request.cylinder = track / 2;
  request.head = track % 2;
  request.size_code = n;
  request.count = static_cast<long>(data.size());
  request.buffer = data.data();
  int status = 0;
  if (transfer_image(image, request, &status) != image_ok) return false;
  raw->append(data.data(), data.size());
  return true;
}

bool read_image(disk_image& image, std::string* raw) {
  if (!image.formatted) return false;
  if (!image.sector_table) {
    int tracks = image.cylinders * image.surfaces;
    for (int t = 0; t < tracks; ++t) {
      int track = image.surfaces == 2 ? t : t * 2;
      if (!read_track(image, track, image.sectors_per_track, image.size_code, raw)) return false;
    }
    return true;
  }
  for (size_t t = 0; t < image.tracks.size(); ++t) {
    const std::vector<image_sector>& sectors = image.tracks[t];
    if (sectors.empty()) continue;
    if (!read_track(image, static_cast<int>(t), static_cast<int>(sectors.size()), sectors[0].n,
                    raw)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    con_printf(stderr_handle, "usage: fdread IMAGE RAW\n");
    con_flush();
    return 2;
  }
  disk_image image;
  std::string raw;
  if (!open_image(argv[1], &image) || !read_image(image, &raw)) {
    con_printf(stderr_handle, "fdread: %s: not a readable diskette image\n", argv[1]);
    con_flush();
    return 1;
  }
  int handle = dos_create(argv[2]);
  bool written = handle >= 0 && dos_write(handle, raw.data(), static_cast<long>(raw.size())) ==
                                    static_cast<long>(raw.size());
  written = handle >= 0 && dos_close(handle) == 0 && written;
  if (!written) {
    con_printf(stderr_handle, "fdread: %s: %s\n", argv[2], dos_error_text(dos_last_error()));
    con_flush();
    return 1;
  }
  con_flush();
  return 0;
}
