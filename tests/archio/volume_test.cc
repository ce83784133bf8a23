// The write side of a volume change over DOS files that fill up, and reading the volumes
// back through the stream as the commands do.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "archio/archio.h"
#include "archio/files.h"
#include "main/options.h"
#include "tardir/header.h"

namespace {

// The letters repeat after 23 bytes, a length that shares no factor with 512, so data read back
// one block or one record too early or too late does not compare equal.
std::string member_data(int64_t size) {
  std::string data(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 23);
  return data;
}

// Copies the block out, so the result does not depend on the string's alignment or lifetime.
// Nothing checks the offset: the callers assert the file's size first.
tar_block block_at(const std::string& bytes, size_t offset) {
  tar_block block;
  std::memcpy(&block, bytes.data() + offset, sizeof block);
  return block;
}

// The parameter is the blocking factor, so a record is GetParam() * 512 bytes and the tests' sizes
// are worked out from it.
class VolumeWrite : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/volume-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    v1_ = dir_ + "/v1";
    v2_ = dir_ + "/v2";
    unsetenv("USER");
  }
  void TearDown() override {
    options() = tar_options{};
    current_member() = member_progress{};
    std::filesystem::remove_all(dir_);
  }
  void set_options() {
    options() = tar_options{};
    options().archive_names[0] = v1_.c_str();
    options().archive_names[1] = v2_.c_str();
    options().multi_volume = true;
    options().no_wait = true;
    options().blocking = static_cast<int16_t>(GetParam());
  }
  // Creates the archive of data.bin as the adding command does, in a child whose files
  // may grow to limit bytes.
  void write_archive(int64_t member_size, long long limit) {
    // The child keeps the file-size limit and the open archive's state to itself; the parent later
    // reads both volumes without the limit.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Unless ignored, this signal would kill the child at the limit; ignored, it leaves the
      // write to come back short or fail, as on a full disk. The limit holds for each file
      // separately, so the second volume must fit under it too.
      signal(SIGXFSZ, SIG_IGN);
      rlimit fsize{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
      setrlimit(RLIMIT_FSIZE, &fsize);
      set_options();
      open_arch("w");
      char* room;
      alloc_arch(block_size, &room);
      std::memset(room, 0, block_size);
      member_info info;
      info.mode = 0100644;
      info.size = member_size;
      info.mtime = 777;
      make_header(reinterpret_cast<tar_block*>(room), "data.bin", &info, '0');
      write_arch(block_size);
      member_progress& member = current_member();
      // Set before the first data byte goes out, because a volume change can happen inside
      // alloc_arch below; the continuation header is later checked for this name, mode and time.
      member = {member_size, info.mode, info.mtime, "data.bin", member_size};
      std::string data = member_data(member_size);
      while (member.remaining > 0) {
        int n = alloc_arch(static_cast<int>(member.remaining), &room);
        std::memcpy(room, data.data() + (member_size - member.remaining), n);
        write_arch(n);
        // Lowered only after the commit, since the copy above takes its place in the data from it.
        member.remaining -= n;
      }
      // Negating and masking gives the bytes missing to a full block: a size of 1524 gives 12, and
      // the two end blocks make it 1036.
      int padding = static_cast<int>(-member_size & (block_size - 1)) + 2 * block_size;
      while (padding > 0) {
        int n = alloc_arch(padding, &room);
        std::memset(room, 0, n);
        write_arch(n);
        padding -= n;
      }
      // _exit keeps the child from running on into the test framework; 3 tells a failed close from
      // a clean end.
      _exit(close_arch() == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
  }

  // Reads the pair back as the extraction does: the change is invisible to the command.
  void expect_read_back(const std::string& data) {
    set_options();
    open_arch("r");
    char* at;
    char name[name_buffer_size];
    member_info info;
    ASSERT_EQ(read_arch(block_size, &at), block_size);
    ASSERT_EQ(decode_header(name, &info, reinterpret_cast<tar_block*>(at)), 'V');
    note_volume(name, &info);
    ASSERT_EQ(read_arch(block_size, &at), block_size);
    ASSERT_EQ(decode_header(name, &info, reinterpret_cast<tar_block*>(at)), '0');
    member_progress& member = current_member();
    // As in writing, the progress must be in place before the data is read, since the volume may
    // change within the loop.
    member = {info.size, info.mode, info.mtime, "data.bin", info.size};
    std::string got;
    while (member.remaining > 0) {
      int n = read_arch(member.remaining, &at);
      ASSERT_GT(n, 0);
      got.append(at, static_cast<size_t>(n));
      member.remaining -= n;
    }
    EXPECT_EQ(got, data);
    // The null pointer passes over the member's padding, so that the next read begins at the end
    // block.
    read_arch(-info.size & (block_size - 1), nullptr);
    ASSERT_EQ(read_arch(block_size, &at), block_size);
    EXPECT_EQ(is_end_block(reinterpret_cast<tar_block*>(at)), 1);
    close_arch();
  }

  std::string dir_, v1_, v2_;
};

TEST_P(VolumeWrite, MemberCutByAFullFileGoesOnBehindTheHeaders) {
  int record = GetParam() * block_size;
  int64_t on_first = 2 * record - 2 * block_size;  // behind the volume and member headers
  // With blocking 2, a record is 1024 bytes, 1024 bytes of data fit on the first volume, and the
  // member is 1524 long.
  int64_t size = on_first + 500;
  write_archive(size, 2LL * record + 1000);  // the third write-out fits only in part

  std::string first = read_all(v1_);
  ASSERT_EQ(first.size(), static_cast<size_t>(2 * record));  // cut back to whole records
  char name[name_buffer_size];
  member_info info;
  tar_block v1_header = block_at(first, 0);
  ASSERT_EQ(decode_header(name, &info, &v1_header), 'V');
  int32_t stamp = info.mtime;

  std::string second = read_all(v2_);
  std::string data = member_data(size);
  // Volume header 512, continuation header 512, the last 500 bytes with 12 of padding, and two end
  // blocks of 1024.
  ASSERT_EQ(second.size(), 2560u);
  tar_block v2_header = block_at(second, 0);
  EXPECT_EQ(decode_header(name, &info, &v2_header), 'V');
  EXPECT_STREQ(name, "tar Volume 2");
  EXPECT_EQ(info.mtime, stamp);
  tar_block continuation = block_at(second, 512);
  EXPECT_EQ(decode_header(name, &info, &continuation), 'M');
  EXPECT_STREQ(name, "data.bin");
  EXPECT_EQ(info.size, 500);
  EXPECT_EQ(info.mode, 0100644);
  EXPECT_EQ(info.mtime, 777);
  EXPECT_EQ(read_octal(&continuation, offset_field, size_field_max), on_first);
  EXPECT_EQ(second.substr(1024),
            data.substr(static_cast<size_t>(on_first)) + std::string(12 + 1024, '\0'));
  EXPECT_EQ(first.substr(1024), data.substr(0, static_cast<size_t>(on_first)));
  expect_read_back(data);
}

TEST_P(VolumeWrite, BoundaryBetweenMembersNeedsNoContinuation) {
  int record = GetParam() * block_size;
  // With blocking 2 this is 924 bytes; padded to 1024 and behind two headers, it fills exactly
  // 2048.
  int64_t size = 2 * record - 2 * block_size - 100;  // padded, it ends with record 2
  write_archive(size, 2LL * record + 300);
  EXPECT_EQ(read_all(v1_).size(), static_cast<size_t>(2 * record));
  std::string second = read_all(v2_);
  // One volume header and two end blocks, with no continuation header between them.
  ASSERT_EQ(second.size(), 1536u);
  char name[name_buffer_size];
  member_info info;
  tar_block v2_header = block_at(second, 0);
  EXPECT_EQ(decode_header(name, &info, &v2_header), 'V');
  EXPECT_EQ(second.substr(512), std::string(1024, '\0'));
  expect_read_back(member_data(size));
}

// A member of many records on each volume: the first volume is read in pieces of several
// records up to its end, and the member goes on behind the next volume's headers.
TEST_P(VolumeWrite, LargeMemberReadsOnAcrossTheChange) {
  int record = GetParam() * block_size;
  // With blocking 2, 31420 bytes: the first volume takes 20480 with its two headers, leaving 11964
  // for the second.
  int64_t size = 30LL * record + 700;
  write_archive(size, 20LL * record + 1000);
  EXPECT_EQ(read_all(v1_).size(), static_cast<size_t>(20 * record));
  expect_read_back(member_data(size));
}

// Blocking 1 is left out because writing a multi-volume archive refuses it.
INSTANTIATE_TEST_SUITE_P(Blocking, VolumeWrite, ::testing::Values(2, 4, 20));

}  // namespace
