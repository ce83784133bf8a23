// Diskette images: the input is an image file (of any format the drives read, or anything else).
// Its format is recognised, and sectors are read and written straight through the image layer,
// guided by what the image says of itself; then the floppy driver opens it in drive 0 under a few
// geometries and moves one buffer-full through the machine's emulated BIOS. Built once per
// machine layer. Every buffer is exactly as long as its request, so a byte moved beyond it
// is caught.
// The B-16/J-3100 layer builds its parameter table from the first geometry of a run, so each
// geometry is the first of a run of its own, followed by all the others in turn.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "main/options.h"
#include "platform/bios/disk_image.h"
#include "tapeio/machine.h"
#include "tapeio/tapeio.h"

namespace {

constexpr long buffer_size = 20 * 512;
constexpr int reserve = 1024;  // the stream keeps its buffer behind this much room
std::string image_path;

void move_sectors(disk_image& image, bool write, bool high_density, int cylinder, int head,
                  int sector, int size_code, long count) {
  if (count <= 0 || count > 64 * 1024) return;
  auto buffer = std::make_unique<char[]>(static_cast<size_t>(count));
  image_request request;
  request.write = write;
  request.high_density = high_density;
  request.cylinder = cylinder;
  request.head = head;
  request.sector = sector;
  request.size_code = size_code;
  request.count = count;
  request.buffer = buffer.get();
  int sector_status = 0;
  transfer_image(image, request, &sector_status);
}

void exercise_image_layer() {
  disk_image image;
  if (!open_image(image_path.c_str(), &image) || !image.formatted) return;
  bool hd = image.high_density;
  if (image.sector_table) {
    // The sectors to try are taken first: a write may lay the image out anew.
    struct probe {
      int cylinder, head, r, n;
    };
    std::vector<probe> probes;
    for (size_t t = 0; t < image.tracks.size() && t < 6; ++t) {
      const auto& track = image.tracks[t];
      for (size_t k = 0; k < track.size() && k < 4; ++k) {
        probes.push_back(
            {static_cast<int>(t / 2), static_cast<int>(t % 2), track[k].r, track[k].n});
      }
    }
    for (const probe& p : probes) {
      long length = 128L << (p.n & 3);
      move_sectors(image, false, hd, p.cylinder, p.head, p.r, p.n, length);
      move_sectors(image, false, hd, p.cylinder, p.head, p.r, p.n, 3 * length - 100);
      move_sectors(image, true, hd, p.cylinder, p.head, p.r, p.n, 2 * length);
    }
  } else {
    long length = 128L << image.size_code;
    long track = length * image.sectors_per_track;
    move_sectors(image, false, hd, 0, 0, 1, image.size_code, track);
    move_sectors(image, false, hd, image.cylinders - 1, image.surfaces - 1, 2, image.size_code,
                 track - length / 2);
    move_sectors(image, false, hd, 0, 0, 1, image.size_code, track + length);
    move_sectors(image, true, hd, 0, image.surfaces - 1, 1, image.size_code, track);
  }
}

void exercise_geometry(const char* name, char* block) {
  options().blocking = 0;
  try {
    if (tape_open(name) != 0) return;
    if (tape_read(block + reserve, buffer_size) == buffer_size) {
      tape_seek(buffer_size);
      tape_write(block + reserve, buffer_size - 512);  // an odd block count
    }
    tape_close();
  } catch (const run_ended&) {
    // A request that kept failing ended the run with its error line.
  }
}

void exercise_driver() {
  static const char* const geometries[] = {
      ":0",
      ":0:L:1024:16:154:0:0",
      ":0:L:512:18:160:0:0",
      ":0:S:256:8:80:0:0",
      ":0:S:512:8:160:1:0",
      ":0:L:512:8:154:0:0",
      ":0:L:512:15:160:0:0",
      ":0:S:256:32:80:0:0",
  };
  auto block = std::make_unique<char[]>(reserve + buffer_size);
  for (const char* first : geometries) {
    tape_bios_reset();
    exercise_geometry(first, block.get());
    for (const char* name : geometries) {
      if (name != first) exercise_geometry(name, block.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzzing();
  image_path = scratch_dir() + "/disk.img";
  setenv("TARFD0", image_path.c_str(), 1);
  unsetenv("TAR");
  unsetenv("PATH");  // no stray "_tar" of the machine's
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  input_scope scope;
  write_bytes(image_path, data, size);
  exercise_image_layer();
  exercise_driver();
  return 0;
}
