// Diskette images: opening an image file, asking each format whether it knows it (D88 by
// its own size fields, NFD, FDD and IMD by their identification texts, FDI by its header
// words, DCP/DCU by their format code, track map and size, then DIP and a raw image by their
// sizes), and moving a request's bytes by what the format found. Whatever an
// image's tables say, nothing outside the file is ever read: a table that points past the
// end, or two sectors that share bytes, make the diskette unformatted. What the image was
// recognised as is seen again before every transfer, so that an image that another program
// has cut short or given another header meanwhile is never written (a write past its new end
// would grow it back with a hole where its header was).
#include "platform/bios/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/bios/disk_image_format.h"
#include "platform/bios/image_layout.h"
#include "platform/dos/path.h"
#include "platform/os_calls.h"

bool move_image_bytes(int fd, bool write, void* buffer, long count, int64_t offset) {
  char* at = static_cast<char*>(buffer);
  while (count > 0) {
    ssize_t n = write ? os.pwrite(fd, at, static_cast<size_t>(count), offset)
                      : os.pread(fd, at, static_cast<size_t>(count), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    count -= n;
    offset += n;
  }
  return true;
}

bool image_starts_with(const disk_image& image, int64_t size, const char* text, size_t length) {
  std::vector<char> start(length);
  return size >= static_cast<int64_t>(length) &&
         move_image_bytes(image.fd, false, start.data(), static_cast<long>(length), 0) &&
         std::memcmp(start.data(), text, length) == 0;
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
// an NFD header fits.
constexpr int64_t header_check_limit = 128 * 1024;
static_assert(nfd_fixed_header <= header_check_limit);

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
  bool same = os.lseek(image.fd, 0, SEEK_END) >= image.needed_size;
  if (same && !image.header.empty()) {
    header_now.resize(image.header.size());
    same = move_image_bytes(image.fd, false, header_now.data(),
                            static_cast<long>(header_now.size()), image.disk_start) &&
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
    ssize_t n = write ? os.pwritev(fd, &pieces[first], n_pieces, offset)
                      : os.preadv(fd, &pieces[first], n_pieces, offset);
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

constexpr size_t no_sector = static_cast<size_t>(-1);

size_t find_sector(const std::vector<image_sector>& track, int r) {
  for (size_t k = 0; k < track.size(); ++k) {
    if (track[k].r == r) return k;
  }
  return no_sector;
}

image_status transfer_listed(disk_image& image, const image_request& request, int* sector_status) {
  size_t t = static_cast<size_t>(request.cylinder) * 2 + static_cast<size_t>(request.head);
  if (request.head > 1 || t >= image.tracks.size() || image.tracks[t].empty()) {
    return image_no_address_mark;
  }
  long length = 128L << request.size_code;
  long count = (request.count + length - 1) / length;
  std::vector<size_t> run;
  std::vector<size_t> unstored;
  for (long k = 0; k < count; ++k) {
    size_t index = find_sector(image.tracks[t], request.sector + static_cast<int>(k));
    if (index == no_sector) return image_no_sector;
    const image_sector& sector = image.tracks[t][index];
    if (sector.n != request.size_code || sector.length != length) return image_no_sector;
    if (!request.write && sector.status != 0) {
      *sector_status = sector.status;
      return image_sector_status;
    }
    if (request.write && !sector.stored) unstored.push_back(index);
    run.push_back(index);
  }
  if (!unstored.empty() &&
      (image.store_sectors == nullptr || !image.store_sectors(image, t, unstored))) {
    return image_data_error;
  }
  // Storing may have laid the image out anew: the sectors are taken from its tables again.
  if (t >= image.tracks.size() || image.tracks[t].size() <= run.back()) return image_data_error;
  const std::vector<image_sector>& track = image.tracks[t];
  // Sectors that follow each other in the file go in one call, with the headers between
  // them read into scratch room (or rewritten as they are).
  std::vector<uint8_t> scratch(run.size() * sizeof track[0].header);
  std::vector<iovec> pieces;
  int64_t start = 0;
  auto flush = [&] {
    bool moved = pieces.empty() || move_pieces(image.fd, request.write, pieces, start);
    pieces.clear();
    return moved;
  };
  char* memory = static_cast<char*>(request.buffer);
  long left = request.count;
  const image_sector* before = nullptr;
  for (size_t k = 0; k < run.size(); ++k) {
    const image_sector& sector = track[run[k]];
    long part = std::min(left, length);
    if (!sector.stored) {
      if (request.write || !flush()) return image_data_error;
      std::memset(memory, sector.fill, static_cast<size_t>(part));
      before = nullptr;
    } else {
      bool follows =
          before != nullptr &&
          sector.header_offset == before->header_offset + before->header_length + before->length;
      if (!follows) {
        if (!flush()) return image_data_error;
        start = sector.header_offset + sector.header_length;
      } else if (sector.header_length > 0) {
        uint8_t* header = request.write ? const_cast<uint8_t*>(sector.header)
                                        : scratch.data() + k * sizeof sector.header;
        pieces.push_back({header, sector.header_length});
      }
      pieces.push_back({memory, static_cast<size_t>(part)});
      before = &sector;
    }
    memory += part;
    left -= part;
  }
  return flush() ? image_ok : image_data_error;
}

// Where the digits behind the last '@' of path begin, when they name a disk; 0 otherwise.
size_t disk_number_at(const std::string& path) {
  size_t at = path.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == path.size() || path.size() - at > 4) {
    return 0;
  }
  for (size_t k = at + 1; k < path.size(); ++k) {
    if (path[k] < '0' || path[k] > '9') return 0;
  }
  return at + 1;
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
        if (!sector.stored) continue;  // its bytes, if any, lie among the header's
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
    first = extents.empty() ? image->disk_start : extents.front().start;
    end = extents.empty() ? 0 : extents.back().end;
  }
  image->needed_size = end;
  image->header.resize(
      static_cast<size_t>(std::min(first - image->disk_start, header_check_limit)));
  if (!move_image_bytes(image->fd, false, image->header.data(),
                        static_cast<long>(image->header.size()), image->disk_start)) {
    image->formatted = false;
  }
}

disk_image::~disk_image() {
  if (fd >= 0) os.close(fd);
}

bool replace_image_file(disk_image* image, const std::vector<uint8_t>& bytes) {
  struct stat st;
  if (os.fstat(image->fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // An image reached through a link is the file the link leads to: that file is replaced,
  // and the link stays.
  char* resolved = os.realpath(image->path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  std::string target = resolved;
  std::free(resolved);
  std::string temporary;
  int fd = create_beside(target, O_RDWR, 0600, &temporary);
  if (fd < 0) return false;
  bool written = os.fchmod(fd, st.st_mode & 07777) == 0 &&
                 move_image_bytes(fd, true, const_cast<uint8_t*>(bytes.data()),
                                  static_cast<long>(bytes.size()), 0) &&
                 os.fsync(fd) == 0 &&
                 os.renameat(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str()) == 0;
  if (!written) {
    os.close(fd);
    os.unlinkat(AT_FDCWD, temporary.c_str(), 0);
    return false;
  }
  os.close(image->fd);
  image->fd = fd;
  image->file_size = static_cast<int64_t>(bytes.size());
  return true;
}

bool open_image(const char* path, disk_image* image) {
  std::string linux_path = to_linux_path(path);
  struct stat st;
  if (os_stat(linux_path.c_str(), &st) != 0) {
    size_t digits = disk_number_at(linux_path);
    if (digits == 0) return false;
    image->disk = std::stoi(linux_path.substr(digits));
    linux_path.resize(digits - 1);
    if (image->disk < 1 || os_stat(linux_path.c_str(), &st) != 0) return false;
  }
  if (!(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) return false;
  // A diskette's write-protect tab binds everyone: the mode bits decide, not the kernel.
  image->write_protected = (st.st_mode & 0222) == 0;
  int fd = -1;
  if (!image->write_protected) {
    fd = open_file(AT_FDCWD, linux_path.c_str(), O_RDWR | O_CLOEXEC);
  }
  if (fd < 0) {
    image->write_protected = true;
    fd = open_file(AT_FDCWD, linux_path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (fd < 0) return false;
  image->fd = fd;
  image->path = linux_path;
  off_t size = os.lseek(fd, 0, SEEK_END);  // a block device's size, too
  image->file_size = size;
  if (size <= 0) return true;
  // Only a D88 file holds several disks.
  if (!recognise_d88(image, size) && image->disk == 1) {
    for (auto* recognise : {recognise_nfd, recognise_fdi, recognise_fdd, recognise_imd,
                            recognise_dcp, recognise_dip, recognise_raw}) {
      if (recognise(image, size)) break;
    }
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
