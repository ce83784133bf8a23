// The emulated disk BIOS of both machines over diskette images: formats, density, write
// protection, sector existence and size, D88 sector status, and each machine's status bytes.
#include "platform/bios/disk_bios.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// Every byte of an image differs from its neighbours and from the same place one sector on.
bytes pattern(size_t length) {
  bytes data(length);
  // One sector on, the value moves by 515, which is 13 modulo 251: byte 0 holds 0 and byte 512
  // holds 13. A transfer that starts in the wrong sector therefore shows up.
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>((i + i / 512 * 3) % 251);
  return data;
}

// Stores the low width bytes of value, lowest first: 4096 in four bytes becomes 00 10 00 00. It
// overwrites in place and does not grow the vector, so the field must already exist.
void put_le(bytes& data, size_t at, uint32_t value, int width) {
  for (int k = 0; k < width; ++k) data[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// Builds a header of 4096 bytes with the geometry fields in front of the raw sectors. The
// arguments are not checked against the data's length, which lets a caller describe a geometry the
// data does not have.
bytes fdi_image(const bytes& sectors, uint32_t type, uint32_t length, uint32_t per_track,
                uint32_t cylinders) {
  bytes image(4096 + sectors.size());
  std::copy(sectors.begin(), sectors.end(), image.begin() + 4096);
  put_le(image, 4, type, 4);
  put_le(image, 8, 4096, 4);
  put_le(image, 12, static_cast<uint32_t>(sectors.size()), 4);
  put_le(image, 16, length, 4);
  put_le(image, 20, per_track, 4);
  put_le(image, 24, 2, 4);
  put_le(image, 28, cylinders, 4);
  return image;
}

// The fill is that of head 0; d88_image adds the track number, so the same sector on head 1 holds
// fill + 1 and a mixed-up head is noticed.
struct d88_sector {
  uint8_t r;
  uint8_t status;
  uint8_t fill;
};

// A D88 image of two tracks (cylinder 0) with 512-byte sectors in the given order.
bytes d88_image(const std::vector<d88_sector>& order, uint8_t media, uint8_t protect = 0) {
  // The disk header with its table of track offsets takes 2B0h bytes. Table entries left at zero
  // stand for tracks that are not there.
  bytes image(0x2B0);
  image[0x1A] = protect;
  image[0x1B] = media;
  for (int track = 0; track < 2; ++track) {
    // Taken before the track's sectors are appended, so the image's present size is the place
    // where the track begins.
    put_le(image, 0x20 + 4 * track, static_cast<uint32_t>(image.size()), 4);
    for (const d88_sector& s : order) {
      bytes header(16);
      header[0] = 0;
      header[1] = static_cast<uint8_t>(track);
      header[2] = s.r;
      header[3] = 2;
      // Each sector header repeats the number of sectors in its track; a reader learns from it how
      // far the track goes.
      put_le(header, 4, static_cast<uint32_t>(order.size()), 2);
      header[8] = s.status;
      put_le(header, 14, 512, 2);
      image.insert(image.end(), header.begin(), header.end());
      // Header and data make 528 bytes a sector, the stride the tests below use to find a sector's
      // data.
      image.insert(image.end(), 512, static_cast<uint8_t>(s.fill + track));
    }
  }
  // The disk's own size can be filled in only after the last track. It also leads to the next disk
  // when several images stand in one file.
  put_le(image, 0x1C, static_cast<uint32_t>(image.size()), 4);
  return image;
}

// One sector as the tests list it. Sectors of different tracks may be mixed in the list, because
// nfd_image sorts them by track and keeps their order within a track.
struct nfd_sector {
  uint8_t track;  // the table's track number: cylinder * 2 + head, or the cylinder alone
  uint8_t r;
  uint8_t status;
  uint8_t fill;
};

// The table starts at 120h and has 163 tracks of 26 entries of 16 bytes, which ends at 10A00h; 16
// more bytes complete the header.
constexpr size_t nfd_header = 0x10A10;

// An NFD image with 512-byte sectors, entered in the given order into their tracks' tables.
bytes nfd_image(const std::vector<nfd_sector>& order, uint8_t device_type = 0x10, uint8_t heads = 2,
                const char* identification = "T98FDDIMAGE.R0") {
  bytes image(nfd_header);
  std::copy(identification, identification + 14, image.begin());
  put_le(image, 0x110, nfd_header, 4);
  image[0x115] = heads;
  // FFh in an entry's first byte marks it as unused. Without it, the zeros of a fresh vector would
  // read as sectors of cylinder 0.
  for (size_t e = 0; e < 163 * 26; ++e) image[0x120 + 16 * e] = 0xFF;
  int used[163] = {};
  // Going through the tracks outside and the list inside lays the data down in the table's order,
  // which is the only thing that tells where a sector's data lies in this format.
  for (int track = 0; track < 163; ++track) {
    for (const nfd_sector& s : order) {
      if (s.track != track) continue;
      uint8_t* entry = &image[0x120 + (track * 26 + used[track]++) * 16];
      // The table's track number is split by the head count: track 1 is cylinder 0, head 1 with
      // two heads, but cylinder 1, head 0 with one.
      entry[0] = static_cast<uint8_t>(track / heads);
      entry[1] = static_cast<uint8_t>(track % heads);
      entry[2] = s.r;
      entry[3] = 2;
      entry[4] = 1;
      entry[6] = s.status;
      entry[10] = device_type;
      image.insert(image.end(), 512, s.fill);
    }
  }
  return image;
}

// Drive 0 is the image file named by TARFD0. The emulated BIOS goes on with the diskette it has
// until bios_change_disks, so each change of the variable or of the file has to be followed by
// that call before it counts.
class DiskBios : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/disk_bios_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/drive0.img";
    setenv("TARFD0", path_.c_str(), 1);
    unsetenv("TARFD1");
    bios_change_disks();
  }
  void TearDown() override {
    // Lets go of the image before its file and folder are deleted, so the next test does not begin
    // with this one's diskette.
    bios_change_disks();
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
    unsetenv("TARFD0");
  }

  void insert(const bytes& image, mode_t mode = 0644) {
    // Removing the old file first lets a read-only image be replaced, and gives the new one an
    // inode of its own instead of changing a file that may still be in the drive.
    std::remove(path_.c_str());
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before its mode changes and before the drive looks at it.
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<long>(image.size()));
    chmod(path_.c_str(), mode);
    bios_change_disks();
  }
  bytes image_bytes() {
    std::ifstream in(path_, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
  }

  // Interrupt 1Bh: AH, AL (device and unit), BX bytes, CH code, CL cylinder, DH head, DL sector.
  int pc98(uint8_t command, uint8_t device, uint16_t count, uint8_t code, uint8_t cylinder,
           uint8_t head, uint8_t sector, void* buffer) {
    bios_registers regs;
    regs.ah = command;
    regs.al = device;
    regs.bx = count;
    regs.ch = code;
    regs.cl = cylinder;
    regs.dh = head;
    regs.dl = sector;
    regs.buffer = buffer;
    bios_interrupt(int_pc98_disk, regs);
    // The status counts only when the carry flag is set, so a successful call is reported as 0
    // whatever AH holds.
    return regs.carry ? regs.ah : 0;
  }

  // Interrupt 13h with a parameter table for the sector code and last sector.
  int int13(uint8_t command, uint8_t sectors, uint8_t cylinder, uint8_t sector, uint8_t head,
            uint8_t drive, void* buffer, uint8_t code = 2, uint8_t last_sector = 9) {
    // Only the sector size code and the last sector number vary between the tests. The code stands
    // for 128 << code bytes: 2 for 512, 3 for 1024.
    uint8_t table[11] = {0xD7, 0x40, 0x1E, code, last_sector, 0x1B, 0xFF, 0x54, 0xE5, 0, 8};
    const void* saved = bios_get_vector(vector_disk_table);
    bios_set_vector(vector_disk_table, table);
    bios_registers regs;
    regs.ah = command;
    regs.al = sectors;
    regs.ch = cylinder;
    regs.cl = sector;
    regs.dh = head;
    regs.dl = drive;
    regs.buffer = buffer;
    bios_interrupt(int_ibm_disk, regs);
    // The table lives on this function's stack, so the vector must be put back before returning.
    bios_set_vector(vector_disk_table, saved);
    return regs.carry ? regs.ah : 0;
  }

  std::string folder_;
  std::string path_;
};

TEST_F(DiskBios, RawImageTracksLieInOrderOfCylinderAndHead) {
  bytes image = pattern(737280);
  insert(image);
  bytes buffer(1024);
  // Three tracks of nine sectors and two more sectors come before it: 29 * 512 = 14848.
  size_t at = ((1 * 2 + 1) * 9 + 2) * 512;  // cylinder 1, head 1, sector 3
  ASSERT_EQ(pc98(0x56, 0x10, 1024, 2, 1, 1, 3, buffer.data()), 0);
  EXPECT_EQ(buffer, bytes(image.begin() + at, image.begin() + at + 1024));
  buffer.assign(1024, 0);
  ASSERT_EQ(int13(0x02, 2, 1, 3, 1, 0, buffer.data()), 0);
  EXPECT_EQ(buffer, bytes(image.begin() + at, image.begin() + at + 1024));
}

TEST_F(DiskBios, WritesChangeOnlyTheirSectors) {
  bytes image = pattern(1474560);
  insert(image);
  bytes data(9216, 0x5A);
  // Bit 40h of the head asks for high density, so 41h is head 1 of such a diskette. This writes
  // the whole last track, 18 sectors of 512 bytes.
  ASSERT_EQ(int13(0x03, 18, 79, 1, 0x41, 0, data.data(), 2, 18), 0);
  ASSERT_EQ(pc98(0x55, 0x90, 512, 2, 0, 0, 18, data.data()), 0);
  // Track 159 starts at 159 * 9216 = 1465344 and reaches the end of the image. The other write
  // went to sector 18 of track 0, at 17 * 512.
  size_t last_track = (79 * 2 + 1) * 9216;
  std::fill(image.begin() + last_track, image.begin() + last_track + 9216, 0x5A);
  std::fill(image.begin() + 17 * 512, image.begin() + 18 * 512, 0x5A);
  EXPECT_EQ(image_bytes(), image);
}

TEST_F(DiskBios, PartOfALargeSectorMovesOnlyThatPart) {
  // 77 cylinders, 2 heads and 8 sectors of 1024 bytes make 1261568, so half a sector can be asked
  // for with a count of 512.
  bytes image = pattern(1261568);
  insert(image);
  bytes half(512, 0x77);
  ASSERT_EQ(pc98(0x55, 0x90, 512, 3, 0, 0, 2, half.data()), 0);
  std::fill(image.begin() + 1024, image.begin() + 1536, 0x77);
  EXPECT_EQ(image_bytes(), image);  // the rest of the sector keeps its bytes
  bytes got(512);
  // Sector 3 starts at 2048: sector numbers advance by the sector size, not by the byte count of
  // the request.
  ASSERT_EQ(pc98(0x56, 0x90, 512, 3, 0, 0, 3, got.data()), 0);
  EXPECT_EQ(got, bytes(image.begin() + 2048, image.begin() + 2560));
}

TEST_F(DiskBios, FdiImageDataStartsBehindItsHeader) {
  bytes sectors = pattern(1228800);
  insert(fdi_image(sectors, 0x90, 512, 15, 80));
  bytes buffer(512);
  ASSERT_EQ(int13(0x02, 1, 2, 15, 0x41, 0, buffer.data(), 2, 15), 0);
  // Five tracks of 15 sectors and 14 more: 89 * 512 = 45568, counted from the end of the 4096-byte
  // header.
  size_t at = ((2 * 2 + 1) * 15 + 14) * 512;
  EXPECT_EQ(buffer, bytes(sectors.begin() + at, sectors.begin() + at + 512));
}

TEST_F(DiskBios, FdiImagesOfEveryDriveTypeInTheWildAreRead) {
  bytes sectors = pattern(737280);
  bytes buffer(512);
  // The accepted types have bit 10h set and the rest of the low half clear. The density does not
  // follow the type: 90h, too, is read here as a double density diskette, as its 9 sectors of 512
  // bytes are.
  for (uint32_t type : {0x10, 0x30, 0x50, 0x70, 0x90, 0xB0, 0xD0, 0xF0}) {
    insert(fdi_image(sectors, type, 512, 9, 80));
    EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 79, 1, 9, buffer.data()), 0) << type;
    EXPECT_EQ(buffer, bytes(sectors.end() - 512, sectors.end())) << type;
  }
  // 00h and 20h lack bit 10h, 11h has a low bit set, and 190h does not fit in a byte. A refused
  // image looks like a drive that is not ready.
  for (uint32_t type : {0x00, 0x20, 0x11, 0x190}) {
    insert(fdi_image(sectors, type, 512, 9, 80));
    EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0x60) << type;
  }
}

TEST_F(DiskBios, NfdSectorsAreFoundByNumberAndTheirDataLieInTableOrder) {
  // Track 0 holds its sectors in the order 1, 3, 2, so reading sectors 2 and 3 has to fetch the
  // third stored piece and then the second.
  insert(nfd_image({{0, 1, 0, 10}, {0, 3, 0, 30}, {0, 2, 0, 20}, {1, 1, 0, 11}, {1, 2, 0, 21}}));
  bytes buffer(2 * 512);
  ASSERT_EQ(pc98(0x56, 0x10, 2 * 512, 2, 0, 0, 2, buffer.data()), 0);
  bytes expected(512, 20);
  expected.insert(expected.end(), 512, 30);
  EXPECT_EQ(buffer, expected);
  // Sectors 1 and 2 of the second track follow each other and move in one piece; the data of
  // the first track stays as it was.
  bytes before = image_bytes();
  bytes data = pattern(2 * 512);
  ASSERT_EQ(int13(0x03, 2, 0, 1, 1, 0, data.data(), 2, 2), 0);
  // Three sectors of the first track lie before the second track's data.
  std::copy(data.begin(), data.end(), before.begin() + nfd_header + 3 * 512);
  EXPECT_EQ(image_bytes(), before);
  // A missing sector in a track that has others gives C0h; a track with no sectors at all gives
  // E0h.
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 3, buffer.data()), 0xC0);
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 1, 0, 1, buffer.data()), 0xE0);
}

TEST_F(DiskBios, NfdStatusDensityAndOneHeadedTracks) {
  insert(nfd_image({{0, 1, 0, 10}, {0, 2, 0xB0, 20}}));
  bytes buffer(1024);
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0);
  // The transfer covers a good and a bad sector and reports the bad one, while the read of sector
  // 1 alone succeeded. The other machine reports the same stored status B0h as 10h.
  EXPECT_EQ(pc98(0x56, 0x10, 1024, 2, 0, 0, 1, buffer.data()), 0xB0);
  EXPECT_EQ(int13(0x02, 1, 0, 2, 0, 0, buffer.data(), 2, 2), 0x10);
  // The device type of 1.2 MB and 1.44 MB media makes the diskette high density.
  for (uint8_t type : {0x90, 0x30}) {
    insert(nfd_image({{0, 1, 0, 10}}, type));
    EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0xE0) << int{type};
    EXPECT_EQ(pc98(0x56, 0x90, 512, 2, 0, 0, 1, buffer.data()), 0) << int{type};
  }
  // One head: the table's track 1 is cylinder 1.
  insert(nfd_image({{0, 1, 0, 10}, {1, 1, 0, 11}}, 0x10, 1));
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 1, 0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 11);
  // With one head there is no head 1, so the request finds no track, even though the table has a
  // second one.
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0xE0);
}

TEST_F(DiskBios, D88SectorsAreFoundByNumberInAnyOrder) {
  insert(d88_image({{1, 0, 10}, {3, 0, 30}, {2, 0, 20}, {4, 0, 40}}, 0x10));
  bytes buffer(3 * 512);
  // Stored as 1, 3, 2, 4 but asked for as 2, 3, 4. On head 1 the fills are one higher, hence 21,
  // 31 and 41.
  ASSERT_EQ(pc98(0x56, 0x10, 3 * 512, 2, 0, 1, 2, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 21);
  EXPECT_EQ(buffer[512], 31);
  EXPECT_EQ(buffer[1024], 41);
  EXPECT_EQ(buffer[1535], 41);
  // A write over sectors 2 to 4 leaves every header and sector 1 as they were.
  bytes before = image_bytes();
  bytes data(3 * 512, 0xEE);
  ASSERT_EQ(int13(0x03, 3, 0, 2, 0, 0, data.data(), 2, 4), 0);
  bytes after = image_bytes();
  size_t track0 = 0x2B0;
  for (int k : {1, 2, 3}) {  // sectors 3, 2 and 4 of the first track in file order
    // Each sector before it takes 528 bytes, and 16 more skip its own header, which has to stay
    // unchanged.
    size_t data_at = track0 + k * 528 + 16;
    std::fill(before.begin() + data_at, before.begin() + data_at + 512, 0xEE);
  }
  EXPECT_EQ(after, before);
}

TEST_F(DiskBios, D88SectorsInFileOrderMoveTogether) {
  insert(d88_image({{1, 0, 10}, {2, 0, 20}, {3, 0, 30}}, 0x10));
  bytes expected;
  for (uint8_t fill : {11, 21, 31}) expected.insert(expected.end(), 512, fill);
  bytes buffer(3 * 512);
  ASSERT_EQ(int13(0x02, 3, 0, 1, 1, 0, buffer.data(), 2, 3), 0);
  EXPECT_EQ(buffer, expected);
  bytes before = image_bytes();
  // 1124 bytes are two whole sectors and the first 100 bytes of a third; the transfer must step
  // over the headers between them and keep the third sector's remaining 412 bytes.
  bytes data = pattern(2 * 512 + 100);
  ASSERT_EQ(pc98(0x55, 0x10, 2 * 512 + 100, 2, 0, 1, 1, data.data()), 0);
  size_t track1 = 0x2B0 + 3 * 528;
  std::copy(data.begin(), data.begin() + 512, before.begin() + track1 + 16);
  std::copy(data.begin() + 512, data.begin() + 1024, before.begin() + track1 + 528 + 16);
  std::copy(data.begin() + 1024, data.end(), before.begin() + track1 + 2 * 528 + 16);
  EXPECT_EQ(image_bytes(), before);
}

TEST_F(DiskBios, D88SectorStatusFailsTheRead) {
  insert(d88_image({{1, 0, 10}, {2, 0xB0, 20}, {3, 0xE0, 30}}, 0x10));
  bytes buffer(3 * 512);
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(pc98(0x56, 0x10, 1024, 2, 0, 0, 1, buffer.data()), 0xB0);
  EXPECT_EQ(int13(0x02, 2, 0, 1, 0, 0, buffer.data(), 2, 3), 0x10);
  // The status stored with the sector is passed on as it is to the PC-98 side; interrupt 13h
  // translates it, E0h to 02h and B0h to 10h.
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 3, buffer.data()), 0xE0);
  EXPECT_EQ(int13(0x02, 1, 0, 3, 0, 0, buffer.data(), 2, 3), 0x02);
}

// One fault and the status each machine reports for it. The two arrays of results in the test
// below must keep the order of the cases, since they are matched by index.
struct status_case {
  const char* what;
  uint8_t pc98_status, int13_status;
};

TEST_F(DiskBios, EachMachineAnswersInItsOwnStatusBytes) {
  bytes buffer(4608);
  insert(pattern(737280));
  const status_case cases[] = {
      {"density", 0xE0, 0x02},
      {"no such cylinder", 0xE0, 0x02},
      {"sector past the track", 0xC0, 0x04},
      {"sector of another size", 0xC0, 0x04},
  };
  // In order: a high density request on a double density diskette, cylinder 80 of 0 to 79, a
  // transfer running from sector 9 into a tenth, and a size code for 1024-byte sectors.
  int pc98_got[] = {
      pc98(0x56, 0x90, 512, 2, 0, 0, 1, buffer.data()),
      pc98(0x56, 0x10, 512, 2, 80, 0, 1, buffer.data()),
      pc98(0x56, 0x10, 1024, 2, 0, 0, 9, buffer.data()),
      pc98(0x56, 0x10, 1024, 3, 0, 0, 1, buffer.data()),
  };
  // The third call sets the table's last sector to 18, so it is the missing tenth sector that
  // fails the request and not the table's bound.
  int int13_got[] = {
      int13(0x02, 1, 0, 1, 0x40, 0, buffer.data()),
      int13(0x02, 1, 80, 1, 0, 0, buffer.data()),
      int13(0x02, 2, 0, 9, 0, 0, buffer.data(), 2, 18),
      int13(0x02, 1, 0, 1, 0, 0, buffer.data(), 3, 8),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(pc98_got[i], cases[i].pc98_status) << cases[i].what;
    EXPECT_EQ(int13_got[i], cases[i].int13_status) << cases[i].what;
  }
  // The table's last sector bounds a request even where the track has more.
  EXPECT_EQ(int13(0x02, 2, 0, 8, 0, 0, buffer.data(), 2, 8), 0x04);
}

TEST_F(DiskBios, WriteProtectionComesFromTheModeBitsOrTheImagesOwnByte) {
  bytes data(512, 1);
  insert(pattern(737280), 0444);
  EXPECT_EQ(pc98(0x55, 0x10, 512, 2, 0, 0, 1, data.data()), 0x70);
  EXPECT_EQ(int13(0x03, 1, 0, 1, 0, 0, data.data()), 0x03);
  // Protection stops only writes; the same image still reads.
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, data.data()), 0);
  EXPECT_EQ(image_bytes(), pattern(737280));
  insert(d88_image({{1, 0, 10}}, 0x10, 0x10));
  EXPECT_EQ(pc98(0x55, 0x10, 512, 2, 0, 0, 1, data.data()), 0x70);
  EXPECT_EQ(int13(0x03, 1, 0, 1, 0, 0, data.data(), 2, 1), 0x03);
  bytes nfd = nfd_image({{0, 1, 0, 10}});
  // The write-protect byte of an NFD header; the file itself stays writable, so the refusal can
  // come only from the image.
  nfd[0x114] = 1;
  insert(nfd);
  EXPECT_EQ(pc98(0x55, 0x10, 512, 2, 0, 0, 1, data.data()), 0x70);
  EXPECT_EQ(image_bytes(), nfd);
}

TEST_F(DiskBios, EmptyDrivesAndUnformattedImagesAreNotReady) {
  bytes buffer(1024);
  // Asks both machines, since a diskette that cannot be used has a status of its own on each: 60h
  // and 80h.
  auto expect_not_ready = [&](const char* what) {
    EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0x60) << what;
    EXPECT_EQ(int13(0x02, 1, 0, 1, 0, 0, buffer.data()), 0x80) << what;
  };
  expect_not_ready("no image file");
  setenv("TARFD0", "", 1);
  bios_change_disks();
  expect_not_ready("empty variable");
  setenv("TARFD0", folder_.c_str(), 1);
  bios_change_disks();
  expect_not_ready("a folder");
  setenv("TARFD0", path_.c_str(), 1);
  // One byte more than a 720 KB diskette: a raw image is recognised by its exact size.
  insert(pattern(737281));
  expect_not_ready("a size of no format");
  bytes fdi = fdi_image(pattern(737280), 0x10, 512, 9, 80);
  // The header now claims one sector more than the file holds.
  put_le(fdi, 12, 737280 + 512, 4);
  insert(fdi);
  expect_not_ready("FDI data size beyond the file");
  bytes d88 = d88_image({{1, 0, 1}, {2, 0, 2}}, 0x10);
  // Track 1's offset becomes the file's size, so no byte of the track is in the file.
  put_le(d88, 0x24, static_cast<uint32_t>(d88.size()), 4);
  insert(d88);
  expect_not_ready("D88 track past the end");
  d88 = d88_image({{1, 0, 1}, {2, 0, 2}}, 0x10);
  // Sets the length of track 0's second sector. Its data begins at 1232, and 2000 bytes from there
  // end at 3232, beyond the 2800 of the file.
  put_le(d88, 0x2B0 + 528 + 14, 2000, 2);
  insert(d88);
  expect_not_ready("D88 sector length past the end");
  d88 = d88_image({{1, 0, 1}}, 0x10);
  // The first sector header claims five sectors in its track, but only two sectors are in the
  // whole file.
  put_le(d88, 0x2B0 + 4, 5, 2);
  insert(d88);
  expect_not_ready("D88 sector count past the end");
  d88 = d88_image({{1, 0, 1}, {2, 0, 2}}, 0x10);
  // Two tracks over the same bytes would let a write to one change the other, so the image is
  // refused as a whole.
  put_le(d88, 0x24, 0x2B0, 4);
  insert(d88);
  expect_not_ready("D88 tracks at the same offset");
  d88 = d88_image({{1, 0, 1}, {2, 0, 2}}, 0x10);
  // Here the overlap is partial: track 1 begins at the second sector of track 0.
  put_le(d88, 0x24, 0x2B0 + 528, 4);
  insert(d88);
  expect_not_ready("D88 track starting at the second sector of another");
  // Each altered case below works on its own copy, so one fault at a time is tested against an
  // image that is otherwise good.
  const bytes nfd = nfd_image({{0, 1, 0, 1}, {1, 1, 0, 2}});
  struct {
    const char* what;
    bytes image;
  } nfd_cases[] = {
      {"NFD revision 1 with the tables of revision 0",
       nfd_image({{0, 1, 0, 1}}, 0x10, 2, "T98FDDIMAGE.R1")},
      {"NFD header cut short", bytes(nfd.begin(), nfd.begin() + 0x10000)},
      {"NFD data short of the table", bytes(nfd.begin(), nfd.end() - 1)},
      {"NFD data beyond the table",
       [&] {
         bytes longer = nfd;
         longer.push_back(0);
         return longer;
       }()},
      {"NFD header size past the end",
       [&] {
         bytes b = nfd;
         put_le(b, 0x110, static_cast<uint32_t>(b.size() + 1), 4);
         return b;
       }()},
      {"NFD header size inside the table",
       [&] {
         bytes b = nfd;
         // 1000h lies inside the sector table, which ends at 10A00h, so the data would overlap the
         // entries that describe it.
         put_le(b, 0x110, 0x1000, 4);
         return b;
       }()},
      {"NFD with three heads",
       [&] {
         bytes b = nfd;
         b[0x115] = 3;
         return b;
       }()},
      {"NFD size code beyond any sector",
       [&] {
         bytes b = nfd;
         // Byte 3 of the first entry is the size code. 200 would mean 128 shifted left 200 times,
         // a length no integer here can hold.
         b[0x120 + 3] = 200;
         return b;
       }()},
  };
  for (const auto& c : nfd_cases) {
    insert(c.image);
    expect_not_ready(c.what);
  }
  EXPECT_EQ(int13(0x02, 1, 0, 1, 0, 1, buffer.data()), 0x80) << "drive 1 unset";
  EXPECT_EQ(int13(0x02, 1, 0, 1, 0, 4, buffer.data()), 0x80) << "drive 4";
}

TEST_F(DiskBios, D88TracksInAnyOrderThatShareNoBytesAreRead) {
  bytes d88 = d88_image({{1, 0, 1}, {2, 0, 2}}, 0x10);
  // Only the offsets are exchanged, not the sector headers. Head 1 then reads the bytes stored
  // first, whose headers still say head 0: the place in the offset table decides the track.
  put_le(d88, 0x20, 0x2B0 + 2 * 528, 4);  // the tracks' places swapped: track 0 lies second
  put_le(d88, 0x24, 0x2B0, 4);
  insert(d88);
  bytes buffer(512);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 2, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 2);
}

// Another program cuts the image short, or writes over its header, while it is in the drive:
// the request fails as a data error, the file is left as the other program made it, and so it
// stays until the diskette is changed, even when the header comes back.
TEST_F(DiskBios, AnImageChangedWhileInTheDriveIsNeverWrittenAgain) {
  struct {
    const char* what;
    bytes image;
    uint8_t device;
    size_t header_byte;  // a byte of the header; none for a raw image
  } cases[] = {
      {"raw", pattern(737280), 0x10, 0},
      {"FDI", fdi_image(pattern(737280), 0x10, 512, 9, 80), 0x10, 20},
      {"D88", d88_image({{1, 0, 1}, {2, 0, 2}}, 0x10), 0x10, 0x1B},
      {"NFD", nfd_image({{0, 1, 0, 1}, {1, 1, 0, 2}}), 0x10, 0x120 + 2},
  };
  bytes data(512, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    insert(c.image);
    // The first write succeeds, which proves the image was accepted and is in the drive before it
    // is changed from outside.
    ASSERT_EQ(pc98(0x55, c.device, 512, 2, 0, 0, 1, data.data()), 0);
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    EXPECT_EQ(pc98(0x55, c.device, 512, 2, 0, 1, 1, data.data()), 0xB0);
    // The other machine sees the same data error under its own number, 10h for B0h.
    EXPECT_EQ(int13(0x03, 1, 0, 1, 1, 0, data.data(), 2, 2), 0x10);
    EXPECT_EQ(pc98(0x56, c.device, 512, 2, 0, 0, 1, data.data()), 0xB0);
    // Still empty: neither the failed writes nor the read put anything back into the file.
    EXPECT_EQ(image_bytes(), bytes());
    // A raw image has no header to compare, so only the shortened file is tested for it.
    if (c.header_byte == 0) continue;

    insert(c.image);
    ASSERT_EQ(pc98(0x56, c.device, 512, 2, 0, 0, 1, data.data()), 0);
    bytes other = c.image;
    // One flipped bit keeps the length the same, so only a comparison of the header's contents can
    // notice the change.
    other[c.header_byte] ^= 1;
    // Opening for input as well keeps the file from being emptied, so the very file in the drive
    // is overwritten in place.
    std::ofstream(path_, std::ios::binary | std::ios::in)
        .write(reinterpret_cast<const char*>(other.data()), static_cast<long>(other.size()));
    EXPECT_EQ(pc98(0x55, c.device, 512, 2, 0, 1, 1, data.data()), 0xB0);
    EXPECT_EQ(image_bytes(), other);
    std::ofstream(path_, std::ios::binary | std::ios::in)
        .write(reinterpret_cast<const char*>(c.image.data()), static_cast<long>(c.image.size()));
    // The header is as it was, yet the request still fails: once a change has been seen, the
    // refusal lasts until the diskette is changed.
    EXPECT_EQ(pc98(0x55, c.device, 512, 2, 0, 1, 1, data.data()), 0xB0);
    EXPECT_EQ(image_bytes(), c.image);
    bios_change_disks();  // the same diskette put in again
    EXPECT_EQ(pc98(0x55, c.device, 512, 2, 0, 1, 1, data.data()), 0);
  }
}

TEST_F(DiskBios, RecalibrateNeedsOnlyADiskette) {
  EXPECT_EQ(pc98(0x07, 0x10, 0, 0, 0, 0, 0, nullptr), 0x60);
  // 1000 bytes match no diskette format, so reads would fail; recalibrating moves only the head
  // and asks no more than that a file is there.
  insert(pattern(1000));
  EXPECT_EQ(pc98(0x07, 0x10, 0, 0, 0, 0, 0, nullptr), 0);
}

TEST_F(DiskBios, ChangedDiskettesAreSeenAfterTheChange) {
  insert(bytes(737280, 1));
  bytes buffer(512);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0);
  std::string other = folder_ + "/other.img";
  std::ofstream(other, std::ios::binary) << std::string(737280, '\2');
  // Renaming puts a new file under the old name. The drive keeps to the one it had, which is why
  // the next read still brings 1.
  std::rename(other.c_str(), path_.c_str());
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 1);  // the diskette in the drive until it is changed
  bios_change_disks();
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 2);
}

// --- DCP/DCU, DIP, FDD, IMD, NFD revision 1, D88 sets ---------------------------------------

// 512-byte sectors, each filled with its byte.
bytes sectors_of(std::initializer_list<uint8_t> fills) {
  bytes data;
  for (uint8_t fill : fills) data.insert(data.end(), 512, fill);
  return data;
}

// A DCP image of a format code with the given tracks mapped (or every track stored under a
// map of track 0 alone); every sector holds the byte track * 32 + R.
bytes dcp_image(uint8_t code, int tracks, int sectors, size_t length, size_t first_length,
                const std::vector<int>& mapped, bool every = false) {
  // The format code, one map byte for each of 160 tracks, and the byte for the wrong-map case's
  // layout to come out at A2h, 162 in all.
  bytes image(0xA2);
  image[0] = code;
  for (int t : mapped) image[1 + t] = 1;
  if (every) image[1] = 1;
  for (int t = 0; t < tracks; ++t) {
    // Unmapped tracks take no room in the file, so a track's place depends on how many mapped ones
    // come before it.
    if (!every && image[1 + t] == 0) continue;
    for (int r = 1; r <= sectors; ++r) {
      // The value is cut to a byte: track 159, sector 9 gives 5097, stored as 233. Track 0 may
      // have a sector length of its own.
      image.insert(image.end(), t == 0 ? first_length : length, static_cast<uint8_t>(t * 32 + r));
    }
  }
  return image;
}

// One format code with its geometry. The size codes stand for 128 << n bytes, and high_density
// selects the device byte the test uses.
struct dcp_case {
  uint8_t code;
  int tracks, sectors;
  uint8_t n;
  bool high_density;
  uint8_t first_n;  // of track 0 (BASIC diskettes)
};

TEST_F(DiskBios, DcpTracksOfEveryFormatCodeAreStoredAsTheirMapSays) {
  const dcp_case cases[] = {
      {0x01, 154, 8, 3, true, 3},  {0x02, 160, 15, 2, true, 2},  {0x03, 160, 18, 2, true, 2},
      {0x04, 160, 8, 2, false, 2}, {0x05, 160, 9, 2, false, 2},  {0x08, 160, 9, 3, true, 3},
      {0x11, 154, 26, 1, true, 0}, {0x19, 160, 16, 1, false, 1}, {0x21, 160, 26, 1, true, 1},
  };
  for (const dcp_case& c : cases) {
    SCOPED_TRACE(int{c.code});
    size_t length = 128u << c.n;
    uint8_t device = c.high_density ? 0x90 : 0x10;
    // Track 3, cylinder 1 head 1, is stored directly behind track 0 because 1 and 2 are not
    // mapped. A reader that multiplied the track number by the track length would miss it.
    insert(dcp_image(c.code, c.tracks, c.sectors, length, 128u << c.first_n, {0, 3}));
    bytes buffer(2 * length);
    ASSERT_EQ(pc98(0x56, device, static_cast<uint16_t>(2 * length), c.n, 1, 1, 2, buffer.data()),
              0);
    bytes expected(length, 3 * 32 + 2);
    expected.insert(expected.end(), length, 3 * 32 + 3);
    EXPECT_EQ(buffer, expected);
    // Only 128 bytes are asked for, the smallest sector size, which is what track 0 has under code
    // 11h. The last sector is found only if track 0's own length is used.
    ASSERT_EQ(
        pc98(0x56, device, 128, c.first_n, 0, 0, static_cast<uint8_t>(c.sectors), buffer.data()),
        0);
    EXPECT_EQ(buffer[0], c.sectors);
    // Flipping bit 80h turns the device byte into that of the other density, 90h into 10h and
    // back.
    EXPECT_EQ(pc98(0x56, device ^ 0x80, 128, c.first_n, 0, 0, 1, buffer.data()), 0xE0);
    // A track left out of the map is unformatted, for reading and for writing.
    EXPECT_EQ(pc98(0x56, device, 128, c.n, 0, 1, 1, buffer.data()), 0xE0);
    EXPECT_EQ(pc98(0x55, device, 128, c.n, 0, 1, 1, buffer.data()), 0xE0);
    // Half the track count is the first cylinder behind the format's last one: 77 for 154 tracks,
    // 80 for 160.
    EXPECT_EQ(pc98(0x56, device, 128, c.n, static_cast<uint8_t>(c.tracks / 2), 0, 1, buffer.data()),
              0xE0);
  }
  // A wrong map over an image of every track: every track is there.
  insert(dcp_image(0x05, 160, 9, 512, 512, {}, true));
  bytes buffer(512);
  // The map admits only track 0, but the file is long enough for all 160, and its length wins.
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 79, 1, 9, buffer.data()), 0);
  EXPECT_EQ(buffer, bytes(512, static_cast<uint8_t>(159 * 32 + 9)));
}

TEST_F(DiskBios, DipSectorsLieBehindAHeaderThatWritesLeaveAlone) {
  bytes image = pattern(256 + 1261568);
  insert(image);
  bytes buffer(1024);
  // Cylinder 76, head 1, sector 8 is the last sector, so its data must end exactly at the end of
  // the file.
  ASSERT_EQ(pc98(0x56, 0x90, 1024, 3, 76, 1, 8, buffer.data()), 0);
  EXPECT_EQ(buffer, bytes(image.end() - 1024, image.end()));
  bytes data(1024, 0x42);
  ASSERT_EQ(int13(0x03, 1, 0, 1, 0x40, 0, data.data(), 3, 8), 0);
  // Sector 1 begins behind the 256-byte header, and only its 1024 bytes change.
  std::fill(image.begin() + 256, image.begin() + 256 + 1024, 0x42);
  EXPECT_EQ(image_bytes(), image);
}

struct fdd_sector {
  uint8_t track, r;
  uint8_t fill;  // FFh: stored, its data filled with the track and R
};

// A header of DCh bytes and 160 tracks of 26 entries of 12 bytes each: sector data starts at
// 50140.
constexpr size_t fdd_data = 0xDC + 160 * 26 * 12;

// An FDD image of 512-byte sectors; the data of the stored sectors lie in the reverse order
// of the list.
bytes fdd_image(const std::vector<fdd_sector>& sectors) {
  bytes image(fdd_data, 0xFF);
  std::fill(image.begin(), image.begin() + 0xDC, 0);
  std::copy_n("VFD1.0", 6, image.begin());
  int used[160] = {};
  std::vector<const fdd_sector*> stored;
  for (const fdd_sector& s : sectors) {
    // Inserting at the front reverses the order, so the data can be found only through the offsets
    // in the entries. The pointers stay good because the list itself does not change.
    if (s.fill == 0xFF) stored.insert(stored.begin(), &s);
  }
  for (const fdd_sector& s : sectors) {
    uint8_t* entry = &image[0xDC + (s.track * 26 + used[s.track]++) * 12];
    entry[0] = s.track / 2;
    entry[1] = s.track % 2;
    entry[2] = s.r;
    entry[3] = 2;
    entry[4] = s.fill;
    entry[5] = entry[6] = entry[7] = 0x33;  // undocumented, kept
    size_t place = std::find(stored.begin(), stored.end(), &s) - stored.begin();
    // A fill-byte sector has no data in the file and gets the offset FFFFFFFFh; the place worked
    // out above is then not used.
    uint32_t at = s.fill == 0xFF ? static_cast<uint32_t>(fdd_data + place * 512) : 0xFFFFFFFF;
    for (int k = 0; k < 4; ++k) entry[8 + k] = static_cast<uint8_t>(at >> (8 * k));
  }
  for (const fdd_sector* s : stored) image.insert(image.end(), 512, s->track * 16 + s->r);
  return image;
}

TEST_F(DiskBios, FddSectorsLieWhereTheirEntriesSayAndFillByteSectorsAreStoredWhenWritten) {
  insert(fdd_image({{0, 1, 0xFF}, {0, 2, 0xE5}, {0, 3, 0xFF}, {1, 1, 0xFF}}));
  bytes buffer(3 * 512);
  ASSERT_EQ(pc98(0x56, 0x10, 3 * 512, 2, 0, 0, 1, buffer.data()), 0);
  bytes expected = sectors_of({1, 0xE5, 3});
  EXPECT_EQ(buffer, expected);
  // Writing the front of the fill-byte sector stores it at the end of the file, the rest of
  // it still the fill byte, and points its entry there.
  bytes before = image_bytes();
  bytes data(100, 0x77);
  // 100 bytes are less than a sector, so the other 412 have to come from the fill byte when the
  // sector gets room of its own.
  ASSERT_EQ(pc98(0x55, 0x10, 100, 2, 0, 0, 2, data.data()), 0);
  bytes after = image_bytes();
  ASSERT_EQ(after.size(), before.size() + 512);
  bytes sector(100, 0x77);
  sector.insert(sector.end(), 412, 0xE5);
  EXPECT_EQ(bytes(after.end() - 512, after.end()), sector);
  size_t entry = 0xDC + 12;
  // FFh now says that the sector is stored, and its offset is the old end of the file.
  before[entry + 4] = 0xFF;
  uint32_t at = static_cast<uint32_t>(before.size());
  for (int k = 0; k < 4; ++k) before[entry + 8 + k] = static_cast<uint8_t>(at >> (8 * k));
  // Apart from those five bytes of the entry the old part of the file is unchanged, the 33h bytes
  // included.
  EXPECT_EQ(bytes(after.begin(), after.begin() + before.size()), before);
  ASSERT_EQ(int13(0x02, 3, 0, 1, 0, 0, buffer.data(), 2, 3), 0);
  std::copy(sector.begin(), sector.end(), expected.begin() + 512);
  EXPECT_EQ(buffer, expected);
  bios_change_disks();  // and so it reads from the file
  buffer.assign(buffer.size(), 0);
  ASSERT_EQ(int13(0x02, 3, 0, 1, 0, 0, buffer.data(), 2, 3), 0);
  EXPECT_EQ(buffer, expected);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 17);
}

// An IMD image with one record: cylinder 0, head 1, MFM at 250 kbit/s, 512-byte sectors of
// the given numbers and kinds, plain ones filled with R.
bytes imd_image(const std::vector<std::pair<uint8_t, uint8_t>>& sectors) {
  std::string text = "IMD 1.18: 01/02/2026 10:00:00\r\nfixture\x1A";
  bytes image(text.begin(), text.end());
  // Mode, cylinder, head, number of sectors and size code; the sector numbers follow, and then
  // each sector's kind with its data.
  bytes record = {5, 0, 1, static_cast<uint8_t>(sectors.size()), 2};
  for (const auto& [r, kind] : sectors) record.push_back(r);
  for (const auto& [r, kind] : sectors) {
    record.push_back(kind);
    // Odd kinds carry the full 512 bytes. Even ones above 0 carry a single byte that stands for
    // the whole sector, and kind 0 carries nothing.
    if (kind % 2 == 1) record.insert(record.end(), 512, r);
    if (kind != 0 && kind % 2 == 0) record.push_back(static_cast<uint8_t>(0xE0 + r));
  }
  image.insert(image.end(), record.begin(), record.end());
  return image;
}

TEST_F(DiskBios, ImdCompressedSectorsReadAsTheirByteAndErrorSectorsAsBadSectors) {
  // Kinds 1 and 2 are plain data, 3 and 4 deleted data, 5 and 6 data read with an error, each as
  // full and compressed; 0 has no data.
  insert(imd_image({{1, 1}, {2, 2}, {3, 1}, {4, 5}, {5, 6}, {6, 0}, {7, 3}, {8, 4}}));
  bytes buffer(3 * 512);
  ASSERT_EQ(pc98(0x56, 0x10, 3 * 512, 2, 0, 1, 1, buffer.data()), 0);
  bytes expected = sectors_of({1, 0xE2, 3});
  EXPECT_EQ(buffer, expected);
  ASSERT_EQ(pc98(0x56, 0x10, 1024, 2, 0, 1, 7, buffer.data()), 0);  // deleted data reads
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[512], 0xE8);
  for (uint8_t r : {4, 5, 6}) {
    EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, r, buffer.data()), 0xB0) << int{r};
    EXPECT_EQ(int13(0x02, 1, 0, r, 1, 0, buffer.data(), 2, 8), 0x10) << int{r};
  }
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0xE0);
  EXPECT_EQ(pc98(0x56, 0x90, 512, 2, 0, 1, 1, buffer.data()), 0xE0);
  // A plain sector is written in place.
  struct stat st_before {
  }, st_after{};
  stat(path_.c_str(), &st_before);
  bytes before = image_bytes();
  bytes data(512, 0x5A);
  ASSERT_EQ(pc98(0x55, 0x10, 512, 2, 0, 1, 3, data.data()), 0);
  stat(path_.c_str(), &st_after);
  // The same inode shows that the file was changed in place and not replaced by a new one.
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  // Behind the comment, the record's five bytes and eight numbers, sectors 1 and 2, and the
  // kind byte of sector 3.
  size_t third =
      static_cast<size_t>(std::find(before.begin(), before.end(), 0x1A) - before.begin()) + 1 + 5 +
      8 + 513 + 2 + 1;
  EXPECT_EQ(image_bytes().size(), before.size());
  std::fill(before.begin() + third, before.begin() + third + 512, 0x5A);
  EXPECT_EQ(image_bytes(), before);
}

TEST_F(DiskBios, ImdMapsAndSizeTablesArePassedOverToTheSectors) {
  // Cylinder 0, head 1 with both maps flagged, and a table of sizes in place of a code; then a
  // record of cylinder 1 at 500 kbit/s, which makes the diskette high density.
  std::string text = "IMD 1.18: 01/02/2026 10:00:00\r\nmaps\x1A";
  bytes image(text.begin(), text.end());
  // C1h is head 1 with both map flags, and FFh announces a table of sizes. After the numbers 2 and
  // 1 come the cylinder map 0, 0 and the head map 1, 1.
  bytes record = {5, 0, 0xC1, 2, 0xFF, 2, 1, 0, 0, 1, 1};
  // Two sizes of 512, low byte first, standing behind the maps.
  record.insert(record.end(), {0x00, 0x02, 0x00, 0x02});
  record.push_back(1);
  record.insert(record.end(), 512, 0x22);
  record.insert(record.end(), {2, 0x11});
  image.insert(image.end(), record.begin(), record.end());
  image.insert(image.end(), {3, 1, 0, 1, 2, 1, 1});
  image.insert(image.end(), 512, 0x33);
  insert(image);
  bytes buffer(2 * 512);
  // Cylinder 0 was recorded at 250 kbit/s but is read as high density: the density belongs to the
  // diskette as a whole. Sector 2 is stored first, so the data must be put in order by number.
  ASSERT_EQ(pc98(0x56, 0x90, 2 * 512, 2, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(buffer, sectors_of({0x11, 0x22}));
  ASSERT_EQ(pc98(0x56, 0x90, 512, 2, 1, 0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 0x33);
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 1, 0, 1, buffer.data()), 0xE0);
}

TEST_F(DiskBios, ImdWriteToACompressedSectorWritesTheWholeImageAnewInItsPlace) {
  insert(imd_image({{1, 2}, {2, 1}, {3, 2}, {4, 0}}), 0640);
  struct stat st_before {};
  stat(path_.c_str(), &st_before);
  // The whole of sector 1 and the first 100 bytes of sector 2, so a single request touches a
  // compressed and a full sector.
  bytes data(512 + 100, 0x5A);
  ASSERT_EQ(pc98(0x55, 0x10, 512 + 100, 2, 0, 1, 1, data.data()), 0);
  // Every compressed sector is stored in full, the one written with its new bytes.
  bytes sector_2(100, 0x5A);
  sector_2.insert(sector_2.end(), 412, 2);
  bytes expected = imd_image({{1, 1}, {2, 1}, {3, 1}, {4, 0}});
  // From the end: the kind byte of sector 4, which has no data, and three stored sectors of 513
  // bytes with their kind bytes. This is the kind byte of sector 1.
  size_t sectors_at = expected.size() - 3 * 513 - 1;
  std::fill(expected.begin() + sectors_at + 1, expected.begin() + sectors_at + 513, 0x5A);
  std::copy(sector_2.begin(), sector_2.end(), expected.begin() + sectors_at + 514);
  // Sector 3 was not written, but it is expanded too, from its single byte E3h.
  std::fill(expected.begin() + sectors_at + 2 * 513 + 1, expected.begin() + sectors_at + 3 * 513,
            0xE3);
  EXPECT_EQ(image_bytes(), expected);
  struct stat st_after {};
  stat(path_.c_str(), &st_after);
  // A different inode shows that a new file took the old one's place; it has to carry over the old
  // mode.
  EXPECT_NE(st_after.st_ino, st_before.st_ino);
  EXPECT_EQ(st_after.st_mode & 07777, 0640u);
  // Nothing is left beside it, and the drive goes on with the new file.
  EXPECT_EQ(system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
  bytes buffer(512);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 3, buffer.data()), 0);
  EXPECT_EQ(buffer, bytes(512, 0xE3));
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 4, buffer.data()), 0xB0);  // still no data
  // Writing gives the sector without data its contents, after which it reads normally.
  ASSERT_EQ(pc98(0x55, 0x10, 512, 2, 0, 1, 4, data.data()), 0);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 4, buffer.data()), 0);
  EXPECT_EQ(buffer, bytes(512, 0x5A));
}

TEST_F(DiskBios, ImdImageReachedThroughALinkIsWrittenAnewWhereTheLinkLeads) {
  insert(imd_image({{1, 2}}));
  std::string link = folder_ + "/link.imd";
  ASSERT_EQ(symlink("drive0.img", link.c_str()), 0);
  setenv("TARFD0", link.c_str(), 1);
  bios_change_disks();
  bytes data(512, 0x5A);
  ASSERT_EQ(pc98(0x55, 0x10, 512, 2, 0, 1, 1, data.data()), 0);
  bios_change_disks();
  char target[64] = {};
  // The link's text, drive0.img, has ten characters: the link is still a link and was not replaced
  // by the new image.
  EXPECT_EQ(readlink(link.c_str(), target, sizeof target - 1), 10);
  bytes expected = imd_image({{1, 1}});
  std::fill(expected.end() - 512, expected.end(), 0x5A);
  EXPECT_EQ(image_bytes(), expected);
  EXPECT_EQ(system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 2").c_str()), 0);
  bytes buffer(512);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(buffer, data);
  // The folder must be empty for TearDown to remove it, and TearDown deletes only the image.
  std::remove(link.c_str());
}

TEST_F(DiskBios, ImdImageThatCannotBeWrittenAnewStaysWhole) {
  const bytes image = imd_image({{1, 2}, {2, 2}});
  insert(image);
  // A file-size limit below the stored image makes the new file fail to be written.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    // Storing two compressed sectors in full adds 1022 bytes, so a limit of 100 above the present
    // size stops the new file partway.
    rlimit limit = {static_cast<rlim_t>(image.size() + 100), RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    bytes data(512, 0x5A);
    // The BIOS status leaves the child as its exit status; B0h fits into the eight bits that
    // waitpid passes on.
    _exit(pc98(0x55, 0x10, 512, 2, 0, 1, 1, data.data()));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0xB0);
  EXPECT_EQ(image_bytes(), image);
  EXPECT_EQ(system(("test $(ls -A '" + folder_ + "' | wc -l) -eq 1").c_str()), 0);
}

struct nfd1_track {
  std::vector<std::pair<uint8_t, uint8_t>> sectors;  // R and status, 512 bytes filled with R
  uint8_t specials;  // special-read records, each with one retry of 100 bytes of FFh
};

// An NFD revision 1 image: the fixed header, one table per track behind it, then the data.
bytes nfd1_image(const std::vector<nfd1_track>& tracks, uint8_t heads = 2, uint8_t type = 0x10) {
  bytes image(0x3C0);
  std::copy_n("T98FDDIMAGE.R1", 14, image.begin());
  image[0x115] = heads;
  bytes data;
  for (size_t t = 0; t < tracks.size(); ++t) {
    // A track without sectors keeps the offset 0 in the header and gets no table.
    if (tracks[t].sectors.empty()) continue;
    put_le(image, 0x120 + 4 * t, static_cast<uint32_t>(image.size()), 4);
    bytes table(16);
    put_le(table, 0, static_cast<uint32_t>(tracks[t].sectors.size()), 2);
    put_le(table, 2, tracks[t].specials, 2);
    for (const auto& [r, status] : tracks[t].sectors) {
      bytes entry = {static_cast<uint8_t>(t / heads),
                     static_cast<uint8_t>(t % heads),
                     r,
                     2,
                     1,
                     0,
                     status,
                     0,
                     0,
                     0,
                     0,
                     type,
                     0,
                     0,
                     0,
                     0};
      table.insert(table.end(), entry.begin(), entry.end());
      data.insert(data.end(), 512, r);
    }
    for (int k = 0; k < tracks[t].specials; ++k) {
      bytes record(16);
      record[9] = 1;
      put_le(record, 10, 100, 4);
      table.insert(table.end(), record.begin(), record.end());
      // The record's first read and its one retry, 100 bytes each. They stand behind the track's
      // sectors, so the next track's data moves back by 200 for each record.
      data.insert(data.end(), 200, 0xFF);
    }
    image.insert(image.end(), table.begin(), table.end());
  }
  // Where the data begins is known only when the last track table is in place.
  put_le(image, 0x110, static_cast<uint32_t>(image.size()), 4);
  image.insert(image.end(), data.begin(), data.end());
  return image;
}

TEST_F(DiskBios, Nfd1SectorsFollowInTableOrderAndSpecialReadDataIsPassedOver) {
  insert(nfd1_image({{{{2, 0}, {1, 0}}, 2}, {{{1, 0}, {2, 0xB0}, {3, 0}}, 1}}));
  bytes before = image_bytes();
  bytes buffer(2 * 512);
  ASSERT_EQ(pc98(0x56, 0x10, 2 * 512, 2, 0, 0, 1, buffer.data()), 0);
  bytes expected = sectors_of({1, 2});
  EXPECT_EQ(buffer, expected);
  // Between the tables and this sector lie two sectors and two special-read records of track 0:
  // 1024 + 400 bytes to pass over.
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(pc98(0x56, 0x10, 1024, 2, 0, 1, 1, buffer.data()), 0xB0);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 3, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 3);
  // Writing track 1 changes its sectors' data, never the special-read data around them.
  bytes data(512, 0x5A);
  ASSERT_EQ(pc98(0x55, 0x10, 512, 2, 0, 1, 3, data.data()), 0);
  // The file ends with sector 3 of track 1 and then that track's 200 bytes of special-read data.
  size_t track_1 = before.size() - 200 - 512;
  std::fill(before.begin() + track_1, before.begin() + track_1 + 512, 0x5A);
  EXPECT_EQ(image_bytes(), before);
  // Additional information behind the data is no part of it.
  bytes with_more = nfd1_image({{{{1, 0}}, 0}});
  put_le(with_more, 0x3B0, static_cast<uint32_t>(with_more.size()), 4);
  with_more.insert(with_more.end(), 64, 0xAA);
  insert(with_more);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 1);
  // Without the pointer at 3B0h nothing accounts for the 64 bytes behind the data, and the image
  // is refused.
  put_le(with_more, 0x3B0, 0, 4);
  insert(with_more);
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0x60);
  // One head: the table's track 1 is cylinder 1; the device type sets the density.
  insert(nfd1_image({{{{1, 0}}, 0}, {{{1, 0}}, 0}}, 1, 0x90));
  EXPECT_EQ(pc98(0x56, 0x90, 512, 2, 1, 0, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 1);
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 1, 0, 1, buffer.data()), 0xE0);
}

TEST_F(DiskBios, D88SetDisksAreNamedByNumberAndWritesKeepTheOthers) {
  bytes set;
  for (uint8_t fill : {10, 20, 30}) {
    bytes disk = d88_image({{1, 0, fill}}, 0x10);
    set.insert(set.end(), disk.begin(), disk.end());
  }
  insert(set);
  bytes buffer(512);
  for (const char* name : {"", "@1", "@2", "@3"}) {
    SCOPED_TRACE(name);
    setenv("TARFD0", (path_ + name).c_str(), 1);
    bios_change_disks();
    // A name without a number means the first disk. On head 1 the fills are one higher, so the
    // disks answer 11, 21 and 31.
    uint8_t disk = *name ? name[1] - '0' : 1;
    ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
    EXPECT_EQ(buffer[0], disk * 10 + 1);
  }
  bytes data(512, 0x5A);
  ASSERT_EQ(int13(0x03, 1, 0, 1, 0, 0, data.data(), 2, 1), 0);
  // The loop has left disk 3 in the drive, so the write must land behind the first two disks,
  // which are of equal size.
  size_t third_disk = 2 * (set.size() / 3);
  std::fill(set.begin() + third_disk + 0x2B0 + 16, set.begin() + third_disk + 0x2B0 + 16 + 512,
            0x5A);
  EXPECT_EQ(image_bytes(), set);
  // Each disk is a diskette of its own: writing one in another drive changes nothing of it.
  setenv("TARFD1", (path_ + "@1").c_str(), 1);
  bios_change_disks();
  // Read first, so that drive 0 already has its diskette when the other drive writes to the same
  // file.
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
  // Device byte 11h is unit 1, where TARFD1 has put the first disk of the set.
  ASSERT_EQ(pc98(0x55, 0x11, 512, 2, 0, 0, 1, data.data()), 0);
  std::fill(set.begin() + 0x2B0 + 16, set.begin() + 0x2B0 + 16 + 512, 0x5A);
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 31);
  EXPECT_EQ(image_bytes(), set);
  unsetenv("TARFD1");
  for (const char* name : {"@4", "@0"}) {
    setenv("TARFD0", (path_ + name).c_str(), 1);
    bios_change_disks();
    EXPECT_NE(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0) << name;
  }
  // A file whose name ends in @2 is that file; a set whose sizes do not lead to its end is
  // not a D88 file.
  std::string named = folder_ + "/one@2";
  // The file holds only the first disk of the set. Taken as disk 2 of a file called one, the name
  // would lead nowhere; the 11 read below shows that the full name was used.
  std::ofstream(named, std::ios::binary)
      .write(reinterpret_cast<const char*>(set.data()), static_cast<long>(set.size() / 3));
  setenv("TARFD0", named.c_str(), 1);
  bios_change_disks();
  ASSERT_EQ(pc98(0x56, 0x10, 512, 2, 0, 1, 1, buffer.data()), 0);
  EXPECT_EQ(buffer[0], 11);
  std::remove(named.c_str());
  // One byte short, the last disk's size points beyond the end of the file, and even disk 1 is
  // refused.
  set.pop_back();
  insert(set);
  setenv("TARFD0", path_.c_str(), 1);
  bios_change_disks();
  EXPECT_EQ(pc98(0x56, 0x10, 512, 2, 0, 0, 1, buffer.data()), 0x60);
}

}  // namespace
