// DIP images: a header of 256 bytes, kept as it is, then a raw 2HD image. Nothing but the
// size tells them apart.
#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

constexpr int64_t dip_size = dip_header_size + 2 * dip_cylinders * dip_sectors * dip_sector_length;

}  // namespace

bool recognise_dip(disk_image* image, int64_t size) {
  if (size != dip_size) return false;
  set_uniform_layout(image, dip_header_size, dip_sector_length, dip_sectors, 2, dip_cylinders);
  return true;
}
