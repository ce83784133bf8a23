// What every diskette image format shares: each format has one file beside disk_image.cc that
// recognises its images and describes where each sector's bytes lie and what status it
// carries; disk_image.cc opens the file, asks each format in turn and moves the bytes.
// Where each format keeps its fields is written once, in image_layout.h.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/bios/disk_image.h"

// A diskette track holds at least this many data bytes on high-density media.
constexpr int high_density_track_bytes = 7680;

// Reads or writes count bytes at offset of fd, going on after short transfers. True when all
// moved.
bool move_image_bytes(int fd, bool write, void* buffer, long count, int64_t offset);
// True when the file of an image of size bytes begins with the length bytes of text.
bool image_starts_with(const disk_image& image, int64_t size, const char* text, size_t length);
// Little-endian numbers of a header.
uint32_t image_le16(const uint8_t* p);
uint32_t image_le32(const uint8_t* p);
// The size code N of a sector length (128 << N), 0 to 3; -1 for any other length.
int image_size_code(int64_t length);
// Makes the image formatted with the same sectors on every track, stored from start on in
// track order.
void set_uniform_layout(disk_image* image, int64_t start, int sector_length, int sectors,
                        int surfaces, int cylinders);

// Takes in the layout that a recogniser found, for open_image: an image whose sectors share
// bytes becomes unformatted; otherwise the size its sectors need and the bytes in front of the
// first one are kept, and every transfer first sees that the file still holds them. A format
// that rewrites its own header or tables calls it again afterwards. Never quadratic: the
// sectors are sorted once by their place in the file.
void note_image_layout(disk_image* image);

// Writes bytes as the image's whole file anew: into a file of its own beside it (beside the
// file a link leads to, for an image reached through one), with the same mode, synced, then
// renamed over it, so that a failure leaves the old image whole. The new file stays open as
// image->fd. Unlike dos_replace_file, which replaces a link itself, the link stays, and the
// drive goes on with the file it wrote. Returns false when the old image stays.
bool replace_image_file(disk_image* image, const std::vector<uint8_t>& bytes);

// Each format's recogniser looks at an image of size bytes whose file is image->fd. It returns
// false when the image is not of its format (and leaves it untouched); true when it is, with
// formatted set only when the image's tables describe sectors that all lie inside the file.
bool recognise_d88(disk_image* image, int64_t size);
bool recognise_nfd(disk_image* image, int64_t size);
bool recognise_fdi(disk_image* image, int64_t size);
bool recognise_dcp(disk_image* image, int64_t size);
bool recognise_dip(disk_image* image, int64_t size);
bool recognise_fdd(disk_image* image, int64_t size);
bool recognise_imd(disk_image* image, int64_t size);
bool recognise_raw(disk_image* image, int64_t size);
