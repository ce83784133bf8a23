// Raw images: nothing but the sectors in track order, known only by the size of one of the
// standard formats.
#include "platform/bios/disk_image_format.h"

namespace {

struct raw_format {
  int64_t size;
  int sector_length;
  int sectors_per_track;
  int cylinders;
};

constexpr raw_format raw_formats[] = {
    {1261568, 1024, 8, 77},  // PC-9801 2HD
    {1228800, 512, 15, 80},  // 2HC
    {1474560, 512, 18, 80},  // 1.44 MB
    {737280, 512, 9, 80},    // 2DD 720 KB
    {655360, 512, 8, 80},    // 2DD 640 KB
    {368640, 512, 9, 40},    // 2D 360 KB
    {327680, 512, 8, 40},    // 2D 320 KB
};

}  // namespace

bool recognise_raw(disk_image* image, int64_t size) {
  for (const raw_format& format : raw_formats) {
    if (format.size == size) {
      set_uniform_layout(image, 0, format.sector_length, format.sectors_per_track, 2,
                         format.cylinders);
      return true;
    }
  }
  return false;
}
