// The device layer of the floppy driver against a fake machine layer: names and geometries,
// the probe, the position arithmetic, the split at track ends, retries and error lines.
#include "tapeio/tapeio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/options.h"
#include "platform/dos/error.h"
#include "support/run_ended.h"
#include "tapeio/fake_bios.h"

namespace {

// Each test starts with an empty log, default options and no configuration to find. Tests then
// open a device by name, move to a position, and compare the requests that reach the fake machine
// layer with the expected ones.
class TapeTest : public testing::Test {
 protected:
  void SetUp() override {
    reset_fake_bios();
    options() = tar_options{};
    // No configuration file reaches the lookups: the built-in geometry applies.
    unsetenv("TAR");
    unsetenv("PATH");
  }

  // Opens name and forgets the probe's requests.
  void open(const char* name) {
    // A failed ASSERT_EQ leaves only this helper, so the test body still runs on. The reset also
    // empties the status queue, which is why tests queue their failures after calling open.
    ASSERT_EQ(tape_open(name), 0) << name;
    reset_fake_bios();
  }

  // Moves the position forward by blocks without looking at the requests.
  void skip_blocks(long blocks) {
    std::vector<char> bytes(blocks * 512);
    // The position moves by really reading, so it obeys the same track limit as other transfers.
    // Statuses queued before this call would be used up here or dropped by the reset.
    ASSERT_EQ(tape_read(bytes.data(), static_cast<long>(bytes.size())),
              static_cast<long>(bytes.size()));
    reset_fake_bios();
  }

  // The vector stays the same object across resets, but references to its elements do not survive
  // one, nor a further request that makes the vector grow.
  const std::vector<tape_request>& requests() { return fake_bios().requests; }

  // 10240 bytes are 20 blocks of 512, the buffer-full that the tests transfer.
  std::vector<char> buffer = std::vector<char>(10240);
};

struct block_place {
  const char* name;
  long block;
  int cylinder, head, sector;
};

// The fourth geometry field counts 512-byte blocks per track whatever the sector size, while
// sector numbers start at 1. With 1024-byte sectors, block 17 is block 1 of track 1, which lies in
// sector 1 of head 1. With 256-byte sectors, block 3 begins at sector 3 * 2 + 1 = 7. A first track
// of 2 puts block 0 on cylinder 1, head 0.
TEST_F(TapeTest, BlocksMapOntoCylinderHeadAndSector) {
  const block_place places[] = {
      {":0", 0, 0, 0, 1},
      {":0", 9, 0, 1, 1},
      {":0", 18, 1, 0, 1},
      {":0", 1439, 79, 1, 9},
      {":0:S:512:9:160:2:0", 0, 1, 0, 1},
      {":0:L:1024:16:154:0:0", 2, 0, 0, 2},
      {":0:L:1024:16:154:0:0", 17, 0, 1, 1},
      {":0:S:256:32:154:0:0", 3, 0, 0, 7},
  };
  for (const block_place& place : places) {
    open(place.name);
    skip_blocks(place.block);
    ASSERT_EQ(tape_read(buffer.data(), 512), 512);
    ASSERT_EQ(requests().size(), 1u);
    const tape_request& r = requests()[0];
    EXPECT_EQ(r.operation, tape_op_read);
    EXPECT_EQ(r.cylinder, place.cylinder) << place.name << " block " << place.block;
    EXPECT_EQ(r.head, place.head) << place.name << " block " << place.block;
    EXPECT_EQ(r.sector, place.sector) << place.name << " block " << place.block;
    EXPECT_EQ(r.count, 512);
  }
}

TEST_F(TapeTest, ProbeReadsOneBlockOfTheProbeTrackWithDeviceTypeOne) {
  ASSERT_EQ(tape_open(":2:S:512:9:160:2:0"), 0);
  ASSERT_EQ(requests().size(), 1u);
  const tape_request& probe = requests()[0];
  EXPECT_EQ(probe.operation, tape_op_probe);
  // The high digit carries the device type, 1, and the low digit the unit, 2.
  EXPECT_EQ(probe.unit, 0x12);
  EXPECT_EQ(probe.cylinder, 0);
  EXPECT_EQ(probe.head, 0);
  EXPECT_EQ(probe.sector, 1);
  EXPECT_EQ(probe.count, 512);
  EXPECT_EQ(probe.sector_code, 2);
  // Sector code 2 and 9 blocks per track, as the fake packs them: 2 * 1000 + 9.
  EXPECT_EQ(fake_bios().opens, std::vector<int>{2009});
}

TEST_F(TapeTest, ProbeFallsBackToDeviceTypeSevenAndKeepsIt) {
  fake_bios().statuses = {0x60, 0x60};  // both attempts with device type 1
  ASSERT_EQ(tape_open(":1:L:1024:16:154:0:0"), 0);
  ASSERT_EQ(requests().size(), 3u);
  EXPECT_EQ(requests()[0].unit, 0x91);
  EXPECT_EQ(requests()[1].unit, 0x91);
  // With type 7 in place of 1, 0x91 becomes 0xF1: the top bit, which the L geometry sets, and unit
  // 1 stay as they were.
  EXPECT_EQ(requests()[2].unit, 0xF1);
  reset_fake_bios();
  ASSERT_EQ(tape_write(buffer.data(), 1024), 1024);
  EXPECT_EQ(requests()[0].unit, 0xF1);
  EXPECT_EQ(requests()[0].operation, tape_op_write);
  EXPECT_EQ(requests()[0].sector_code, 3);
}

TEST_F(TapeTest, ProbeThatFailsWithBothTypesIsDeviceNotReady) {
  // Two attempts for each of the two types use up the four failures. The 0 behind them would let a
  // fifth request succeed, so the open fails only if the probe stops at four.
  fake_bios().statuses = {0x60, 0x60, 0x60, 0x60, 0};
  // A stale error is planted to show that the failed probe clears it; error 0 is what gives the
  // text "Device not ready".
  errno = EINVAL;
  EXPECT_EQ(tape_open(":0"), -1);
  EXPECT_EQ(dos_last_error(), 0);
  EXPECT_STREQ(dos_error_text(dos_last_error()), "Device not ready");
  EXPECT_EQ(requests().size(), 4u);
}

TEST_F(TapeTest, BufferFullIsSplitAtTrackEnds) {
  open(":0");
  ASSERT_EQ(tape_write(buffer.data(), 10240), 10240);
  ASSERT_EQ(requests().size(), 3u);
  // 20 blocks from the start of a 9-block track split into 9, 9 and 2 blocks.
  const long counts[] = {4608, 4608, 1024};
  const int heads[] = {0, 1, 0};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(requests()[i].count, counts[i]);
    EXPECT_EQ(requests()[i].cylinder, i / 2);
    EXPECT_EQ(requests()[i].head, heads[i]);
    EXPECT_EQ(requests()[i].sector, 1);
  }
  EXPECT_EQ(requests()[1].buffer, buffer.data() + 4608);
  EXPECT_EQ(requests()[2].buffer, buffer.data() + 9216);
  // The next buffer-full goes on from block 2 of the third track.
  reset_fake_bios();
  ASSERT_EQ(tape_write(buffer.data(), 10240), 10240);
  EXPECT_EQ(requests()[0].sector, 3);
  // Two blocks of the track are already written, so 7 * 512 = 3584 bytes are left up to its end.
  EXPECT_EQ(requests()[0].count, 3584);
}

TEST_F(TapeTest, LargeSectorsNeedTwoRequestsForABufferFull) {
  open(":0:L:1024:16:154:0:0");
  ASSERT_EQ(tape_read(buffer.data(), 10240), 10240);
  ASSERT_EQ(requests().size(), 2u);
  // 16 blocks fill the first track, in eight sectors of 1024 bytes; the other 4 go to the second
  // head.
  EXPECT_EQ(requests()[0].count, 16 * 512);
  EXPECT_EQ(requests()[0].sector, 1);
  EXPECT_EQ(requests()[1].count, 4 * 512);
  EXPECT_EQ(requests()[1].head, 1);
  EXPECT_EQ(requests()[1].sector, 1);
}

TEST_F(TapeTest, VolumeEndsAfterSeventyTwoBufferFulls) {
  open(":0");
  // 72 buffer-fulls of 20 blocks are 1440 blocks, exactly the 160 tracks of 9. The next write
  // finds no room and returns 0 without a request.
  for (int i = 0; i < 72; ++i) ASSERT_EQ(tape_write(buffer.data(), 10240), 10240) << i;
  reset_fake_bios();
  EXPECT_EQ(tape_write(buffer.data(), 10240), 0);
  EXPECT_TRUE(requests().empty());
}

TEST_F(TapeTest, TransferReachingTheTrackLimitPartWayReturnsZero) {
  for (bool write : {false, true}) {
    open(":0:S:512:9:2:0:0");
    // Two tracks of 9 blocks leave 9 blocks after this. The 20-block transfer still moves those
    // 4608 bytes, then meets the limit and returns 0, not the bytes moved.
    skip_blocks(9);
    EXPECT_EQ(write ? tape_write(buffer.data(), 10240) : tape_read(buffer.data(), 10240), 0);
    ASSERT_EQ(requests().size(), 1u);
    EXPECT_EQ(requests()[0].count, 4608);
  }
}

TEST_F(TapeTest, ShortLastWriteBeyondTheLastWholeBufferFullEndsTheVolume) {
  options().blocking = 20;
  open(":0:L:1024:16:154:0:0");  // 2,464 blocks: 123 buffer-fulls and 4 blocks
  // The position is now at the end of buffer-full 123. The 4 blocks asked for would fit on the
  // disk, but they lie beyond the last whole buffer-full of 20, so the volume counts as ended.
  skip_blocks(2460);
  EXPECT_EQ(tape_write(buffer.data(), 2048), 0);
  EXPECT_TRUE(requests().empty());
  options().blocking = 4;  // 616 buffer-fulls: the same write is read back
  open(":0:L:1024:16:154:0:0");
  skip_blocks(2460);
  EXPECT_EQ(tape_write(buffer.data(), 2048), 2048);
  EXPECT_EQ(requests().size(), 1u);
}

TEST_F(TapeTest, FourFailuresThenSuccessIsSilent) {
  open(":0");
  // The fifth attempt finds the queue empty and gets 0. Each failure that is followed by another
  // attempt makes one call to tape_bios_retry, hence four.
  fake_bios().statuses = {0xC0, 0xC0, 0xC0, 0xC0};
  testing::internal::CaptureStderr();
  EXPECT_EQ(tape_read(buffer.data(), 512), 512);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(requests().size(), 5u);
  EXPECT_EQ(fake_bios().retries.size(), 4u);
}

TEST_F(TapeTest, FiveFailuresPrintTheErrorLineAndEndWithStatusTwo) {
  struct failing_case {
    bool write;
    const char* line;
  };
  // Block 12 is block 3 of track 1, and the line counts both from 0, unlike the sector numbers in
  // the requests. The 6 blocks left on the track make the 3072 bytes.
  const failing_case cases[] = {
      {false, "Read error: code=0xb0 trk=1 sec=3 bytes=3072\n"},
      {true, "Write error: code=0xb0 trk=1 sec=3 bytes=3072\n"},
  };
  for (const failing_case& c : cases) {
    open(":0");
    skip_blocks(12);
    fake_bios().statuses = {0xB0, 0xB0, 0xB0, 0xB0, 0xB0};
    // Without this the error would end the test process. It turns the end of the run into a
    // run_ended that carries the exit status; the -1 below remains if nothing is thrown.
    catch_run_end catcher;
    int status = -1;
    testing::internal::CaptureStderr();
    try {
      if (c.write) {
        tape_write(buffer.data(), 10240);
      } else {
        tape_read(buffer.data(), 10240);
      }
    } catch (const run_ended& ended) {
      status = ended.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(requests().size(), 5u);
    EXPECT_EQ(fake_bios().retries.size(), 4u);
  }
}

TEST_F(TapeTest, ProbeHasTwoAttempts) {
  fake_bios().statuses = {0x60, 0};
  ASSERT_EQ(tape_open(":0"), 0);
  EXPECT_EQ(requests().size(), 2u);
  // The second attempt still uses device type 1; type 7 is tried only after both have failed.
  EXPECT_EQ(requests()[1].unit, 0x10);
  EXPECT_EQ(fake_bios().retries.size(), 1u);
}

TEST_F(TapeTest, SeekMovesBackWholeBlocks) {
  open(":0");
  skip_blocks(40);
  // 10240 bytes are 20 blocks, so the position goes from 40 back to 20, which is block 2 of track
  // 2: cylinder 1, head 0, sector 3.
  tape_seek(10240);
  ASSERT_EQ(tape_read(buffer.data(), 512), 512);
  EXPECT_EQ(requests()[0].cylinder, 1);
  EXPECT_EQ(requests()[0].head, 0);
  EXPECT_EQ(requests()[0].sector, 3);  // block 20
  reset_fake_bios();
  // The read above left the position at 21. Only the whole block in 700 bytes counts, so the
  // position returns to 20 and the same sector is read again.
  tape_seek(700);
  ASSERT_EQ(tape_read(buffer.data(), 512), 512);
  EXPECT_EQ(requests()[0].sector, 3);
  EXPECT_EQ(tape_close(), 0);
}

TEST_F(TapeTest, BadNamesAndGeometriesAreRefused) {
  struct refusal {
    const char* name;
    int error;
  };
  const refusal refusals[] = {
      {"/dev/rfd4", ENODEV},
      {":9", ENODEV},
      {"/dev/rfd", EINVAL},
      {"/dev/rfdx", EINVAL},
      {"/DEV/RFD0", EINVAL},
      {"/dev/rfd02hd", EINVAL},  // no configuration entry
      {"/dev/rfd1:S:500:9:160:0:0", EINVAL},
      {"/dev/rfd1:X:512:9:160:0:0", EINVAL},
      {"/dev/rfd1:S:512:0:160:0:0", EINVAL},
      {"/dev/rfd1:S:512:9:0:0:0", EINVAL},
      {"/dev/rfd1:S:512:9:160:0:0:20x", EINVAL},
      {"/dev/rfd1:S:512:9:160", EINVAL},
      {"/dev/rfd1:S:512", EINVAL},
      {"/dev/rfd1:", EINVAL},
      {"/dev/rfd1:S", EINVAL},
      {"/dev/rfd1:S;512:9:160:0:0", EINVAL},
      {"/dev/rfd1:S:512:9:160:0:0:20:1", EINVAL},
      // 1024-byte sectors on tracks or buffer-fulls of an odd number of blocks
      {":0:L:1024:15:154:0:0", EINVAL},
      {":0:L:1024:16:154:0:0:5", EINVAL},
      // cylinders and sector numbers beyond what the BIOS registers hold
      {":0:S:512:9:513:0:0", EINVAL},
      {":0:S:512:256:160:0:0", EINVAL},
      {":0:S:256:128:160:0:0", EINVAL},
      {":0:S:512:9:160:0:512", EINVAL},
      {":0:S:512:9:99999999999999999999:0:0", EINVAL},
  };
  for (const refusal& r : refusals) {
    // Cleared for each name, so that an error left by the one before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(tape_open(r.name), -1) << r.name;
    EXPECT_EQ(dos_last_error(), r.error) << r.name;
  }
  // Each of these names is refused before the probe, so the machine layer sees no request.
  EXPECT_TRUE(requests().empty());
}

// The probe track may be missing or empty, the first track may be empty, and the letter may be in
// lower case. 512 tracks are the most accepted, as 513 are refused above.
TEST_F(TapeTest, GeometryFieldsMayBeShortOrEmpty) {
  const char* names[] = {
      ":0:S:512:9:160:0",
      ":0:s:512:9:160:",
      "/dev/rfd3:l:512:18:160:0:0",
      ":0:S:512:9:512:0:0",
      ":0:S:512:9:160:0::",
      ":0:S:512:9:160:0:0:0",
      "/dev/rfd0:L:1024:16:154:0:0:20",
  };
  for (const char* name : names) EXPECT_EQ(tape_open(name), 0) << name;
}

TEST_F(TapeTest, GeometryBlockingFactorAppliesOnlyWhenNoneIsSet) {
  // SetUp left the factor at 0, which means none is set, so the 10 of the geometry is taken over.
  ASSERT_EQ(tape_open("/dev/rfd0:S:512:9:160:0:0:10"), 0);
  EXPECT_EQ(options().blocking, 10);
  options().blocking = 4;
  ASSERT_EQ(tape_open("/dev/rfd0:S:512:9:160:0:0:10"), 0);
  EXPECT_EQ(options().blocking, 4);
  // A factor that is set decides, also for the rule of 1024-byte sectors.
  ASSERT_EQ(tape_open(":0:L:1024:16:154:0:0:5"), 0);
  // An odd factor of 512-byte blocks would cut a 1024-byte sector in half. The 5 set here decides
  // over the even 4 of the geometry, so the open is refused.
  options().blocking = 5;
  EXPECT_EQ(tape_open(":0:L:1024:16:154:0:0:4"), -1);
  EXPECT_EQ(dos_last_error(), EINVAL);
  options().blocking = 0;
  EXPECT_EQ(tape_open(":0:L:1024:16:154:0:0:5"), -1);
  EXPECT_EQ(options().blocking, 0);  // a refused geometry leaves the factor alone
}

TEST_F(TapeTest, FirstTrackOfTheGeometryHoldsBlockZeroAndProbeTrackIsOwn) {
  ASSERT_EQ(tape_open(":0:S:512:9:160:4:7"), 0);
  // Track 7 is cylinder 3, head 1, and track 4 is cylinder 2, head 0: the probe reads its own
  // track and leaves the position at block 0.
  EXPECT_EQ(requests()[0].cylinder, 3);
  EXPECT_EQ(requests()[0].head, 1);
  reset_fake_bios();
  ASSERT_EQ(tape_read(buffer.data(), 512), 512);
  EXPECT_EQ(requests()[0].cylinder, 2);
  EXPECT_EQ(requests()[0].head, 0);
}

TEST_F(TapeTest, ConfigurationEntriesNameTheGeometries) {
  char folder[] = "/tmp/tapeio_test.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string config = std::string(folder) + "/_tar";
  auto write_config = [&](const char* text) {
    FILE* file = std::fopen(config.c_str(), "w");
    std::fputs(text, file);
    std::fclose(file);
  };
  // The lookup finds the _tar file in the folder that TAR names.
  setenv("TAR", folder, 1);
  write_config("# formats\n2hd :L:1024:16:154:0:0\nnothing\n.DEFAULT /dev/rfd0\n");
  // A name with neither suffix nor geometry takes the first entry of the file, here 2hd after the
  // comment line.
  ASSERT_EQ(tape_open("/dev/rfd1"), 0);
  EXPECT_EQ(requests()[0].unit, 0x91);
  EXPECT_EQ(requests()[0].sector_code, 3);
  // The suffix after the unit digit picks the entry, whatever the case of its letters.
  EXPECT_EQ(tape_open("/dev/rfd02HD"), 0);
  EXPECT_EQ(tape_open(":0nothing"), -1);  // an entry without a value
  EXPECT_EQ(dos_last_error(), EINVAL);
  EXPECT_EQ(tape_open(":0.default"), -1);  // an archive name is no geometry
  EXPECT_EQ(dos_last_error(), EINVAL);
  write_config(".DEFAULT /dev/rfd0\n2hd :L:1024:16:154:0:0\n");
  // The first entry is now the archive name, which gives no geometry, and the lookup does not go
  // on to 2hd. Naming the suffix still finds that entry.
  EXPECT_EQ(tape_open("/dev/rfd1"), -1);
  EXPECT_EQ(dos_last_error(), EINVAL);
  EXPECT_EQ(tape_open("/dev/rfd12hd"), 0);
  unsetenv("TAR");
  std::remove(config.c_str());
  rmdir(folder);
}

}  // namespace
