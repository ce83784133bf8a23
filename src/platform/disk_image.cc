// Diskette images: opening an image file, asking each format whether it knows it (D88 by
// its own size field, NFD by its identification text, FDI by its header words, then a raw
// image by its size), and moving a request's bytes by what the format found. Whatever an
// image's tables say, nothing outside the file is ever read: a table that points past the
// end, or two sectors that share bytes, make the diskette unformatted. What the image was
// recognised as is seen again before every transfer, so that an image that another program
// has cut short or given another header meanwhile is never written (a write past its new end
// would grow it back with a hole where its header was).
#include "platform/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/disk_image_format.h"
#include "platform/path.h"

bool move_image_bytes(int fd, bool write, void* buffer, long count, int64_t offset) {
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

uint32_t image_le16(const uint8_t* p) {
  return p[0] | (p[1] << 8);
}
uint32_t image_le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int image_size_code(int64_t length) {
  for (int code = 0; code <= 3; ++code) {
    if (length == (128 << code)) return code;
  }
  return -1;
}

void set_uniform_layout(disk_image* image, int64_t start, int sector_length, int sectors,
                        int surfaces, int cylinders) {
  image->data_start = start;
  image->size_code = image_size_code(sector_length);
  image->sectors_per_track = sectors;
  image->surfaces = surfaces;
  image->cylinders = cylinders;
  image->high_density = sector_length * sectors >= high_density_track_bytes;
  image->formatted = true;
}

namespace {

// The most of an image's header that the check before every transfer compares; the whole of
// an NFD header (0x10A10 bytes) fits.
constexpr int64_t header_check_limit = 128 * 1024;

// The header as the file holds it at the check, kept between transfers.
std::vector<uint8_t> header_now;

// Where one sector's bytes lie in the file, its own header included.
struct extent {
  int64_t start;
  int64_t end;
};

// True while the image still holds what it was recognised as: the size that its sectors need,
// and the same header. Once it does not, it never does again.
bool holds_recognised(disk_image& image) {
  if (image.changed) return false;
  bool same = ::lseek(image.fd, 0, SEEK_END) >= image.needed_size;
  if (same && !image.header.empty()) {
    header_now.resize(image.header.size());
    same = move_image_bytes(image.fd, false, header_now.data(),
                            static_cast<long>(header_now.size()), 0) &&
           header_now == image.header;
  }
  image.changed = !same;
  return same;
}

// Reads or writes a gathered run of pieces that lie back to back in the file.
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
  return move_image_bytes(image.fd, request.write, request.buffer, request.count, offset)
             ? image_ok
             : image_data_error;
}

const image_sector* find_sector(const std::vector<image_sector>& track, int r) {
  for (const image_sector& sector : track) {
    if (sector.r == r) return &sector;
  }
  return nullptr;
}

image_status transfer_listed(disk_image& image, const image_request& request, int* sector_status) {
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
  std::vector<uint8_t> scratch(run.size() * sizeof run[0]->header);
  std::vector<iovec> pieces;
  char* memory = static_cast<char*>(request.buffer);
  long left = request.count;
  int64_t start = 0;
  for (size_t k = 0; k < run.size(); ++k) {
    const image_sector* sector = run[k];
    const image_sector* before = k > 0 ? run[k - 1] : nullptr;
    bool follows =
        before != nullptr &&
        sector->header_offset == before->header_offset + before->header_length + before->length;
    if (!follows) {
      if (!pieces.empty() && !move_pieces(image.fd, request.write, pieces, start)) {
        return image_data_error;
      }
      pieces.clear();
      start = sector->header_offset + sector->header_length;
    } else if (sector->header_length > 0) {
      uint8_t* header = request.write ? const_cast<uint8_t*>(sector->header)
                                      : scratch.data() + k * sizeof sector->header;
      pieces.push_back({header, sector->header_length});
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

void note_image_layout(disk_image* image) {
  image->header.clear();
  if (!image->formatted) return;
  int64_t first = image->data_start;
  int64_t end = image->data_start +
                (static_cast<int64_t>(image->cylinders) * image->surfaces * image->sectors_per_track
                 << (7 + image->size_code));
  if (image->sector_table) {
    std::vector<extent> extents;
    for (const std::vector<image_sector>& track : image->tracks) {
      for (const image_sector& sector : track) {
        int64_t start = sector.header_offset;
        extents.push_back({start, start + sector.header_length + sector.length});
      }
    }
    std::sort(extents.begin(), extents.end(), [](const extent& a, const extent& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    for (size_t k = 1; k < extents.size(); ++k) {
      // Two sectors in the same bytes: a write to one would change the other.
      if (extents[k].start < extents[k - 1].end) {
        image->formatted = false;
        return;
      }
    }
    first = extents.empty() ? 0 : extents.front().start;
    end = extents.empty() ? 0 : extents.back().end;
  }
  image->needed_size = end;
  image->header.resize(static_cast<size_t>(std::min(first, header_check_limit)));
  if (!move_image_bytes(image->fd, false, image->header.data(),
                        static_cast<long>(image->header.size()), 0)) {
    image->formatted = false;
  }
}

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
  if (!recognise_d88(image, size) && !recognise_nfd(image, size) && !recognise_fdi(image, size)) {
    recognise_raw(image, size);
  }
  note_image_layout(image);
  return true;
}

image_status transfer_image(disk_image& image, const image_request& request, int* sector_status) {
  if (!image.formatted) return image_not_ready;
  if (request.write && image.write_protected) return image_protected;
  if (request.high_density != image.high_density) return image_no_address_mark;
  if (request.size_code < 0 || request.size_code > 3) return image_no_sector;
  if (request.count <= 0) return image_ok;
  if (!holds_recognised(image)) return image_data_error;
  return image.sector_table ? transfer_listed(image, request, sector_status)
                            : transfer_uniform(image, request);
}
