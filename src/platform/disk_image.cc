// Diskette image formats. An image is recognised by its content first (D88 by its own size
// field, FDI by its header words), then a raw image by its size. Whatever an image's tables
// say, nothing outside the file is ever read: a table that points past the end makes the
// diskette unformatted.
#include "platform/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/path.h"

namespace {

constexpr int64_t d88_header_size = 0x2B0;
constexpr int64_t d88_table_offset = 0x20;
constexpr int d88_tracks = 164;
constexpr int d88_short_tracks = 160;  // when the first track follows a 160-entry table
constexpr int d88_protect_offset = 0x1A;
constexpr int d88_media_offset = 0x1B;
constexpr int d88_size_offset = 0x1C;
constexpr uint8_t d88_media_2hd = 0x20;
constexpr int d88_sector_header = 16;
// No diskette holds more; a larger image is taken for something else rather than read whole.
constexpr int64_t d88_size_limit = 8 * 1024 * 1024;
// More sectors than a sector number can name would not be a diskette track.
constexpr int d88_sector_limit = 255;

constexpr int fdi_header_words = 8;
constexpr int high_density_track_bytes = 7680;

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

uint32_t le16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int size_code_of(int64_t length) {
  for (int code = 0; code <= 3; ++code) {
    if (length == (128 << code)) return code;
  }
  return -1;
}

// Reads or writes count bytes at offset, going on after short transfers. True when all moved.
bool move_bytes(int fd, bool write, void* buffer, long count, int64_t offset) {
  char* at = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t n = write ? ::pwrite(fd, at, static_cast<size_t>(count), offset)
                      : ::pread(fd, at, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= n;
    offset += n;
  }
  return true;
}

// The same for a gathered run of pieces that lie back to back in the file.
bool move_pieces(int fd, bool write, std::vector<iovec>& pieces, int64_t offset) {
  size_t first = 0;
  while (first < pieces.size()) {
    int n_pieces = static_cast<int>(std::min<size_t>(pieces.size() - first, IOV_MAX));
    ssize_t n = write ? ::pwritev(fd, &pieces[first], n_pieces, offset)
                      : ::preadv(fd, &pieces[first], n_pieces, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    offset += n;
    while (n > 0 && first < pieces.size()) {
      size_t step = std::min<size_t>(static_cast<size_t>(n), pieces[first].iov_len);
      pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + step;
      pieces[first].iov_len -= step;
      n -= static_cast<ssize_t>(step);
      if (pieces[first].iov_len == 0) ++first;
    }
  }
  return true;
}

// A D88 image is known by its own size field. Returns false when that field does not give
// the file's size (it is then no D88 image); a D88 image whose tables point outside it
// comes back unformatted.
bool recognise_d88(disk_image* image, int64_t size) {
  if (size < d88_header_size || size > d88_size_limit) return false;
  uint8_t head[d88_header_size];
  if (!move_bytes(image->fd, false, head, d88_header_size, 0)) return false;
  if (le32(head + d88_size_offset) != size) return false;
  image->d88 = true;
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  if (!move_bytes(image->fd, false, bytes.data(), static_cast<long>(size), 0)) return true;
  const uint8_t* data = bytes.data();
  int entries = le32(data + d88_table_offset) == d88_table_offset + 4 * d88_short_tracks
                    ? d88_short_tracks
                    : d88_tracks;
  int64_t table_end = d88_table_offset + 4 * entries;
  std::vector<std::vector<image_sector>> tracks(entries);
  for (int t = 0; t < entries; ++t) {
    int64_t at = le32(data + d88_table_offset + 4 * t);
    if (at == 0) continue;
    if (at < table_end || at + d88_sector_header > size) return true;
    int count = static_cast<int>(le16(data + at + 4));
    if (count > d88_sector_limit) return true;
    for (int k = 0; k < count; ++k) {
      if (at + d88_sector_header > size) return true;
      image_sector sector;
      sector.header_offset = at;
      sector.r = data[at + 2];
      sector.n = data[at + 3];
      sector.status = data[at + 8];
      sector.length = static_cast<uint16_t>(le16(data + at + 14));
      std::copy(data + at, data + at + d88_sector_header, sector.header);
      at += d88_sector_header + sector.length;
      if (at > size) return true;
      tracks[t].push_back(sector);
    }
  }
  image->tracks = std::move(tracks);
  image->write_protected = image->write_protected || data[d88_protect_offset] != 0;
  image->high_density = data[d88_media_offset] == d88_media_2hd;
  image->formatted = true;
  return true;
}

void set_uniform_layout(disk_image* image, int64_t start, int sector_length, int sectors,
                        int surfaces, int cylinders) {
  image->data_start = start;
  image->size_code = size_code_of(sector_length);
  image->sectors_per_track = sectors;
  image->surfaces = surfaces;
  image->cylinders = cylinders;
  image->high_density = sector_length * sectors >= high_density_track_bytes;
  image->formatted = true;
}

// An FDI image is known by its first two header words; returns false for anything else.
bool recognise_fdi(disk_image* image, int64_t size) {
  uint8_t head[4 * fdi_header_words];
  if (size < static_cast<int64_t>(sizeof head)) return false;
  if (!move_bytes(image->fd, false, head, sizeof head, 0)) return false;
  uint32_t type = le32(head + 4);
  if (le32(head) != 0 || (type != 0x10 && type != 0x30 && type != 0x90)) return false;
  int64_t header_size = le32(head + 8);
  int64_t data_size = le32(head + 12);
  int64_t sector_length = le32(head + 16);
  int64_t sectors = le32(head + 20);
  int64_t surfaces = le32(head + 24);
  int64_t cylinders = le32(head + 28);
  bool sound = header_size >= static_cast<int64_t>(sizeof head) &&
               header_size + data_size == size && size_code_of(sector_length) >= 0 &&
               sectors >= 1 && sectors <= 255 && surfaces >= 1 && surfaces <= 2 && cylinders >= 1 &&
               cylinders <= 255 && sector_length * sectors * surfaces * cylinders == data_size;
  if (sound) {
    set_uniform_layout(image, header_size, static_cast<int>(sector_length),
                       static_cast<int>(sectors), static_cast<int>(surfaces),
                       static_cast<int>(cylinders));
  }
  return true;
}

void recognise_raw(disk_image* image, int64_t size) {
  for (const raw_format& format : raw_formats) {
    if (format.size == size) {
      set_uniform_layout(image, 0, format.sector_length, format.sectors_per_track, 2,
                         format.cylinders);
      return;
    }
  }
}

image_status transfer_uniform(disk_image& image, const image_request& request) {
  if (request.cylinder >= image.cylinders || request.head >= image.surfaces) {
    return image_no_address_mark;
  }
  long length = 128L << image.size_code;
  long sectors = (request.count + length - 1) / length;
  if (request.size_code != image.size_code || request.sector < 1 ||
      request.sector + sectors - 1 > image.sectors_per_track) {
    return image_no_sector;
  }
  int64_t track = static_cast<int64_t>(request.cylinder) * image.surfaces + request.head;
  int64_t offset =
      image.data_start + (track * image.sectors_per_track + request.sector - 1) * length;
  return move_bytes(image.fd, request.write, request.buffer, request.count, offset)
             ? image_ok
             : image_data_error;
}

const image_sector* find_sector(const std::vector<image_sector>& track, int r) {
  for (const image_sector& sector : track) {
    if (sector.r == r) return &sector;
  }
  return nullptr;
}

image_status transfer_d88(disk_image& image, const image_request& request, int* sector_status) {
  size_t t = static_cast<size_t>(request.cylinder) * 2 + static_cast<size_t>(request.head);
  if (request.head > 1 || t >= image.tracks.size() || image.tracks[t].empty()) {
    return image_no_address_mark;
  }
  const std::vector<image_sector>& track = image.tracks[t];
  long length = 128L << request.size_code;
  long count = (request.count + length - 1) / length;
  std::vector<const image_sector*> run;
  for (long k = 0; k < count; ++k) {
    const image_sector* sector = find_sector(track, request.sector + static_cast<int>(k));
    if (sector == nullptr || sector->n != request.size_code || sector->length != length) {
      return image_no_sector;
    }
    if (!request.write && sector->status != 0) {
      *sector_status = sector->status;
      return image_sector_status;
    }
    run.push_back(sector);
  }
  // Sectors that follow each other in the file go in one call, with the headers between
  // them read into scratch room (or rewritten as they are).
  std::vector<uint8_t> scratch(run.size() * d88_sector_header);
  std::vector<iovec> pieces;
  char* memory = static_cast<char*>(request.buffer);
  long left = request.count;
  int64_t start = 0;
  for (size_t k = 0; k < run.size(); ++k) {
    const image_sector* sector = run[k];
    bool follows = k > 0 && sector->header_offset ==
                                run[k - 1]->header_offset + d88_sector_header + run[k - 1]->length;
    if (!follows) {
      if (!pieces.empty() && !move_pieces(image.fd, request.write, pieces, start)) {
        return image_data_error;
      }
      pieces.clear();
      start = sector->header_offset + d88_sector_header;
    } else {
      uint8_t* header = request.write ? const_cast<uint8_t*>(sector->header)
                                      : scratch.data() + k * d88_sector_header;
      pieces.push_back({header, d88_sector_header});
    }
    long part = std::min(left, length);
    pieces.push_back({memory, static_cast<size_t>(part)});
    memory += part;
    left -= part;
  }
  if (!pieces.empty() && !move_pieces(image.fd, request.write, pieces, start)) {
    return image_data_error;
  }
  return image_ok;
}

}  // namespace

disk_image::~disk_image() {
  if (fd >= 0) ::close(fd);
}

bool open_image(const char* path, disk_image* image) {
  std::string linux_path = to_linux_path(path);
  struct stat st;
  if (::stat(linux_path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
    return false;
  }
  // A diskette's write-protect tab binds everyone: the mode bits decide, not the kernel.
  image->write_protected = (st.st_mode & 0222) == 0;
  int fd = -1;
  if (!image->write_protected) {
    do {
      fd = ::open(linux_path.c_str(), O_RDWR | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) {
    image->write_protected = true;
    do {
      fd = ::open(linux_path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  }
  if (fd < 0) return false;
  image->fd = fd;
  off_t size = ::lseek(fd, 0, SEEK_END);  // a block device's size, too
  if (size <= 0) return true;
  if (!recognise_d88(image, size) && !recognise_fdi(image, size)) recognise_raw(image, size);
  return true;
}

image_status transfer_image(disk_image& image, const image_request& request, int* sector_status) {
  if (!image.formatted) return image_not_ready;
  if (request.write && image.write_protected) return image_protected;
  if (request.high_density != image.high_density) return image_no_address_mark;
  if (request.size_code < 0 || request.size_code > 3) return image_no_sector;
  if (request.count <= 0) return image_ok;
  return image.d88 ? transfer_d88(image, request, sector_status) : transfer_uniform(image, request);
}
