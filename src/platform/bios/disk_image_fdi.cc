// FDI images: a header of eight little-endian words (a zero word, the drive type, the header
// size, the data size, the sector size, sectors per track, surfaces, cylinders), then the
// sectors in track order.
#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"

namespace {

// Tools write the drive type 10h for 640 and 720 KB media, 30h for 1.44 MB, 90h for 1.2 MB,
// and vary its 40h and 80h bits as they please; the geometry comes from the other words.
bool is_fdi_drive_type(uint32_t type) {
  return (type & ~uint32_t{0xE0}) == device_type_2dd;
}

}  // namespace

// An FDI image is known by its first two header words.
bool recognise_fdi(disk_image* image, int64_t size) {
  uint8_t head[4 * fdi_header_words];
  if (size < static_cast<int64_t>(sizeof head)) return false;
  if (!move_image_bytes(image->fd, false, head, sizeof head, 0)) return false;
  if (image_le32(head) != 0 || !is_fdi_drive_type(image_le32(head + fdi_drive_type_offset)))
    return false;
  int64_t header_size = image_le32(head + fdi_header_size_offset);
  int64_t data_size = image_le32(head + fdi_data_size_offset);
  int64_t sector_length = image_le32(head + fdi_sector_length_offset);
  int64_t sectors = image_le32(head + fdi_sectors_offset);
  int64_t surfaces = image_le32(head + fdi_surfaces_offset);
  int64_t cylinders = image_le32(head + fdi_cylinders_offset);
  bool sound = header_size >= static_cast<int64_t>(sizeof head) &&
               header_size + data_size == size && image_size_code(sector_length) >= 0 &&
               sectors >= 1 && sectors <= 255 && surfaces >= 1 && surfaces <= 2 && cylinders >= 1 &&
               cylinders <= 255 && sector_length * sectors * surfaces * cylinders == data_size;
  if (sound) {
    set_uniform_layout(image, header_size, static_cast<int>(sector_length),
                       static_cast<int>(sectors), static_cast<int>(surfaces),
                       static_cast<int>(cylinders));
  }
  return true;
}
