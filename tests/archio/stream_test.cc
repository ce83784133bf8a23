// The archive stream over DOS files, standard input and output: blocking, the buffer's
// hand-outs, the step back of appending, the volume header and its number.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "archio/archio.h"
#include "archio/files.h"
#include "main/options.h"
#include "platform/dos/status.h"
#include "support/run_ended.h"
#include "tardir/header.h"

namespace {

std::string numbered_blocks(int count, char first) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += std::string(512, static_cast<char>(first + i));
  return bytes;
}

std::string pad(const std::string& data) {
  std::string padded = data;
  padded.resize((data.size() + 511) / 512 * 512, '\0');
  return padded;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/stream-test-XXXXXX";
    dir_ = mkdtemp(pattern);
    archive_ = dir_ + "/arch.tar";
    options() = tar_options{};
    options().archive_names[0] = archive_.c_str();
    current_member() = member_progress{};
    set_exit_status(0);
    unsetenv("USER");
  }
  void TearDown() override {
    // Opening again releases what a test left, even after a write that ended the run.
    options() = tar_options{};
    options().archive_names[0] = "/dev/null";
    open_arch("r");
    close_arch();
    options() = tar_options{};
    std::filesystem::remove_all(dir_);
  }
  // Commits bytes through alloc_arch and write_arch, as the adding command does.
  void put(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      char* room;
      int n = alloc_arch(static_cast<int>(bytes.size() - done), &room);
      ASSERT_GT(n, 0);
      std::memcpy(room, bytes.data() + done, static_cast<size_t>(n));
      write_arch(n);
      done += static_cast<size_t>(n);
    }
  }
  // Takes size bytes through read_arch, as the reading commands take a member's data, in
  // pieces as long as the stream hands out; the longest piece's length goes to *longest.
  std::string take(size_t size, int* longest) {
    std::string got;
    while (got.size() < size) {
      char* at;
      int n = read_arch(static_cast<int64_t>(size - got.size()), &at);
      if (n <= 0) break;
      got.append(at, static_cast<size_t>(n));
      *longest = std::max(*longest, n);
    }
    return got;
  }
  // Runs what should end the run; returns its status and standard error.
  template <typename F>
  std::pair<int, std::string> ended(F body) {
    catch_run_end catching;
    testing::internal::CaptureStderr();
    int status = -1;
    try {
      body();
    } catch (const run_ended& end) {
      status = end.status;
    }
    return {status, testing::internal::GetCapturedStderr()};
  }

  std::string dir_;
  std::string archive_;
};

TEST_F(StreamTest, LastRecordIsNotFilledUpToTheBufferSize) {
  open_arch("w");
  put(std::string(512, 'h') + pad(std::string(1, 'x')) + std::string(1024, '\0'));
  EXPECT_EQ(close_arch(), 0);
  EXPECT_EQ(read_all(archive_).size(), 2048u);
}

TEST_F(StreamTest, ClosingWithNothingCommittedWritesNothing) {
  open_arch("w");
  close_arch();
  EXPECT_EQ(read_all(archive_), "");

  write_all(archive_, "abc");
  open_arch("r");
  close_arch();
  EXPECT_EQ(read_all(archive_), "abc");
}

// A DOS file receives the bytes committed, however many records they make.
TEST_F(StreamTest, FileReceivesTheCommittedBytes) {
  for (int16_t blocking : {0, 1, 3, 63}) {
    options().blocking = blocking;
    for (int blocks : {1, 63, 257, 1000}) {
      open_arch("w");
      put(numbered_blocks(blocks, 'a'));
      close_arch();
      EXPECT_EQ(read_all(archive_), numbered_blocks(blocks, 'a')) << blocking << " " << blocks;
    }
  }
}

TEST_F(StreamTest, BadBlockingFactorsEndTheRunBeforeTheArchiveIsTouched) {
  write_all(archive_, "keep");
  struct {
    int16_t blocking;
    bool multi;
    const char* mode;
  } cases[] = {{64, false, "r"}, {64, false, "w"}, {1, true, "w"}, {1, true, "a"}};
  for (const auto& c : cases) {
    options().blocking = c.blocking;
    options().multi_volume = c.multi;
    auto [status, err] = ended([&] { open_arch(c.mode); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "tar: Bad blocking factor\n");
  }
  EXPECT_EQ(read_all(archive_), "keep");
  // Reading a multi-volume archive with blocking 1 is fine.
  options().blocking = 1;
  options().multi_volume = true;
  open_arch("r");
  char* at;
  EXPECT_EQ(read_arch(-1, &at), 4);
}

TEST_F(StreamTest, ReadHandsOutPiecesOfTheRecordAndTheShortRest) {
  options().blocking = 2;
  write_all(archive_, numbered_blocks(2, 'a') + std::string(100, 'z'));
  open_arch("r");
  char* at;
  ASSERT_EQ(read_arch(512, &at), 512);
  EXPECT_EQ(std::string(at, 512), std::string(512, 'a'));
  char* next;
  ASSERT_EQ(read_arch(-1, &next), 512);  // all that is left of this record
  EXPECT_EQ(next, at + 512);             // pointers into the one buffer
  ASSERT_EQ(read_arch(512, &at), 100);   // the short rest at the end of the file
  EXPECT_EQ(std::string(at, 100), std::string(100, 'z'));
}

TEST_F(StreamTest, CommitBeyondTheRoomIsFatal) {
  for (int16_t blocking : {1, 20}) {
    options().blocking = blocking;
    open_arch("w");
    int room = alloc_arch(-1, nullptr);
    auto [status, err] = ended([room] { write_arch(room + 1); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "tar: write_arch: Can't happen.\n");
  }
}

TEST_F(StreamTest, SeekBeforeAnythingWasHandedOutFails) {
  write_all(archive_, numbered_blocks(3, 'a'));
  open_arch("a");
  EXPECT_EQ(seek_arch(512), -1);
  char* at;
  read_arch(512, &at);
  EXPECT_EQ(seek_arch(1024), -1);
  EXPECT_EQ(seek_arch(512), 0);
  EXPECT_EQ(read_arch(512, &at), 512);  // the same block again
  EXPECT_EQ(at[0], 'a');
}

// Appending reads up to the end block, steps back over it and rewrites the record that
// held it from its start.
TEST_F(StreamTest, AppendRewritesTheRecordThatHoldsTheEndMark) {
  options().blocking = 2;
  std::string before = numbered_blocks(3, 'a') + std::string(1024, '\0');
  write_all(archive_, before);
  open_arch("a");
  char* at;
  int blocks = 0;
  while (read_arch(512, &at) == 512 && !is_end_block(reinterpret_cast<tar_block*>(at))) ++blocks;
  ASSERT_EQ(blocks, 3);
  ASSERT_EQ(seek_arch(512), 0);
  put(numbered_blocks(1, 'X') + std::string(1024, '\0'));
  close_arch();
  EXPECT_EQ(read_all(archive_),
            numbered_blocks(3, 'a') + numbered_blocks(1, 'X') + std::string(1024, '\0'));
}

TEST_F(StreamTest, AppendCreatesAMissingFile) {
  open_arch("a");
  close_arch();
  EXPECT_TRUE(std::filesystem::exists(archive_));
}

TEST_F(StreamTest, OpenFailureNamesTheArchive) {
  std::string missing = dir_ + "/none/arch.tar";
  options().archive_names[0] = missing.c_str();
  auto [status, err] = ended([] { open_arch("r"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tar: " + missing + ": No such file or directory\n");
}

TEST_F(StreamTest, FloppyNameWithoutDriveIsNotReady) {
  for (const char* name : {"/dev/rfd0", ":1"}) {
    options().archive_names[0] = name;
    auto [status, err] = ended([] { open_arch("r"); });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, std::string("tar: ") + name + ": Device not ready\n");
  }
}

TEST_F(StreamTest, AppendOnStandardOutputIsInvalid) {
  options().archive_names[0] = "-";
  auto [status, err] = ended([] { open_arch("a"); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tar: -: Invalid argument\n");
}

// Standard input and output of the test process, put back after each test.
class StandardStreamTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    saved_in_ = dup(0);
    saved_out_ = dup(1);
    options().archive_names[0] = "-";
  }
  void TearDown() override {
    close_arch();
    dup2(saved_in_, 0);
    dup2(saved_out_, 1);
    close(saved_in_);
    close(saved_out_);
    StreamTest::TearDown();
  }
  void input_from(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, 0);
    close(fd);
  }
  int saved_in_ = -1, saved_out_ = -1;
};

// Read in runs of records and passed over by seeking, a regular file hands out its bytes
// in order: each piece as much as asked for up to the end of what the last read brought,
// never less than the rest of its record, and ending short of the count only at the end
// of a record; a pass over never goes beyond the file's end.
TEST_F(StreamTest, FileHandsOutItsBytesWhateverTheRuns) {
  const std::string data = numbered_blocks(600, 'A') + std::string(300, 'z');
  const int64_t size = static_cast<int64_t>(data.size());
  write_all(archive_, data);
  for (int16_t blocking : {1, 7, 20, 63}) {
    const int64_t record = blocking * 512;
    options().blocking = blocking;
    open_arch("r");
    int64_t at = 0;
    int spanning = 0;  // pieces of more than one record
    for (int i = 0; at < size; ++i) {
      // Now and then a pass over of a few records, or of all that is left and more; pieces
      // of a few bytes, of a few records and more, and of all that is left.
      bool pass = i % 4 == 3;
      int64_t far = int64_t{1} << 40;
      int64_t wanted = pass         ? (i % 8 == 7 ? far : 3 * record + 100)
                       : i % 4 == 1 ? (i % 8 == 1 ? far : 5 * record + 7)
                                    : 200 * i + 1;
      char* piece = nullptr;
      int got = read_arch(wanted, pass ? nullptr : &piece);
      int64_t left = size - at;
      if (pass) {
        ASSERT_GT(got, 0) << blocking << " at " << at;
        ASSERT_LE(got, std::min(wanted, left)) << blocking << " at " << at;
      } else {
        int64_t record_left = std::min((at / record + 1) * record, size) - at;
        ASSERT_GE(got, std::min(wanted, record_left)) << blocking << " at " << at;
        ASSERT_LE(got, std::min(wanted, left)) << blocking << " at " << at;
        if (got < wanted && at + got < size) {
          EXPECT_EQ((at + got) % record, 0) << blocking << " at " << at;
        }
        EXPECT_EQ(std::string(piece, got), data.substr(at, got)) << blocking << " at " << at;
        if (got > record) ++spanning;
      }
      at += got;
    }
    EXPECT_GT(spanning, 0) << blocking;
    close_arch();
  }
}

// A member larger than a run makes the runs grow, once the buffer is empty, in writing and
// in reading: the pieces grow past the first runs' size, and the bytes stay the same.
TEST_F(StreamTest, RunsGrowForALargeMemberAndTheBytesStayTheSame) {
  std::string large(3 * 1024 * 1024 + 700, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4093);
  const std::string data = numbered_blocks(3, 'a') + large + numbered_blocks(5, 'p');
  const long first_run = 12 * 10240;  // 128 KiB at the default blocking factor
  open_arch("w");
  put(data.substr(0, 1536));
  char* room;
  EXPECT_LE(alloc_arch(-1, &room), first_run);
  put(data.substr(1536));
  EXPECT_GT(alloc_arch(-1, &room), first_run);
  close_arch();
  EXPECT_TRUE(read_all(archive_) == data);

  open_arch("a");
  char* at;
  ASSERT_EQ(read_arch(1536, &at), 1536);
  int longest = 0;
  EXPECT_TRUE(take(large.size(), &longest) == large);
  EXPECT_GT(longest, first_run);
  ASSERT_EQ(read_arch(512, &at), 512);
  EXPECT_EQ(std::string(at, 512), numbered_blocks(1, 'p'));
  // Back over that block, and the rest rewritten from the record that holds it.
  ASSERT_EQ(seek_arch(512), 0);
  put(numbered_blocks(1, 'X') + std::string(1024, '\0'));
  close_arch();
  const std::string appended = read_all(archive_);
  EXPECT_TRUE(appended.substr(0, 1536 + large.size()) == data.substr(0, 1536 + large.size()));
  EXPECT_EQ(appended.substr(1536 + large.size(), 1536),
            numbered_blocks(1, 'X') + std::string(1024, '\0'));
}

// After a piece of many records that ends inside one, the stream stands at that record:
// appending steps back over the end mark in it and rewrites the record from its start,
// and a short last record is read as it is.
TEST_F(StreamTest, AppendAfterALargePieceRewritesTheRecordOfTheEndMark) {
  options().blocking = 2;
  std::string data;
  for (int i = 0; i < 1000; ++i) data += std::string(512, static_cast<char>('a' + i % 23));
  // 1003 blocks: the end mark's first block ends record 500, its second is record 501.
  std::string before = numbered_blocks(1, 'h') + data + std::string(1024, '\0');
  write_all(archive_, before);
  open_arch("a");
  char* at;
  ASSERT_EQ(read_arch(512, &at), 512);
  int longest = 0;
  EXPECT_EQ(take(data.size(), &longest), data);
  EXPECT_GT(longest, 1024);
  ASSERT_EQ(read_arch(512, &at), 512);
  ASSERT_TRUE(is_end_block(reinterpret_cast<tar_block*>(at)));
  EXPECT_EQ(seek_arch(1536), -1);  // more than its record holds
  ASSERT_EQ(seek_arch(512), 0);
  put(numbered_blocks(1, 'X') + std::string(1024, '\0'));
  close_arch();
  EXPECT_EQ(read_all(archive_),
            before.substr(0, 1001 * 512) + numbered_blocks(1, 'X') + std::string(1024, '\0'));
}

TEST_F(StandardStreamTest, ReadsStandardInput) {
  write_all(archive_, numbered_blocks(2, 'a') + std::string(1024, '\0'));
  input_from(archive_);
  EXPECT_EQ(open_arch("r"), 0);
  char* at;
  ASSERT_EQ(read_arch(512, &at), 512);
  EXPECT_EQ(at[0], 'a');
}

TEST_F(StandardStreamTest, WritesStandardOutput) {
  std::string out = dir_ + "/out";
  int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
  EXPECT_EQ(open_arch("w"), 1);
  put(numbered_blocks(1, 'q'));
  close_arch();
  EXPECT_EQ(read_all(out), numbered_blocks(1, 'q'));
}

// Standard output is a pipe here (a new one for each archive, since closing the archive
// closes it): what its reader has received so far.
class RecordStreamTest : public StandardStreamTest {
 protected:
  void TearDown() override {
    StandardStreamTest::TearDown();
    if (reader_ >= 0) close(reader_);
  }
  void open_pipe() {
    if (reader_ >= 0) close(reader_);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // With standard output closed the pipe may have come as handle 1 itself.
    int writer = fcntl(ends[1], F_DUPFD, 3);
    reader_ = fcntl(ends[0], F_DUPFD, 3);
    close(ends[0]);
    close(ends[1]);
    dup2(writer, 1);
    close(writer);
    fcntl(reader_, F_SETFL, O_NONBLOCK);
  }
  std::string received() {
    std::string bytes;
    char piece[4096];
    ssize_t n;
    while ((n = read(reader_, piece, sizeof piece)) > 0) bytes.append(piece, n);
    return bytes;
  }
  int reader_ = -1;
};

// Every record reaches the reader as soon as it is complete, and the last one, however
// short, at close.
TEST_F(RecordStreamTest, BlockingFactorSetsTheRecordLength) {
  struct {
    int16_t blocking;
    int record;
  } cases[] = {{0, 10240}, {-5, 10240}, {1, 512}, {3, 1536}, {63, 32256}};
  for (const auto& c : cases) {
    options().blocking = c.blocking;
    open_pipe();
    open_arch("w");
    EXPECT_EQ(alloc_arch(-1, nullptr), c.record) << c.blocking;
    put(numbered_blocks(c.record / 512, 'a'));
    EXPECT_EQ(received(), "") << c.blocking;
    put(numbered_blocks(1, 'z'));
    EXPECT_EQ(received(), numbered_blocks(c.record / 512, 'a')) << c.blocking;
    close_arch();
    EXPECT_EQ(received(), numbered_blocks(1, 'z')) << c.blocking;
    if (c.blocking <= 0) {
      EXPECT_EQ(options().blocking, 20);
    }
  }
}

TEST_F(RecordStreamTest, AllocOfNothingOnAFullBufferWritesItOut) {
  options().blocking = 2;
  open_pipe();
  open_arch("w");
  put(numbered_blocks(2, 'a'));
  EXPECT_EQ(received(), "");
  EXPECT_EQ(alloc_arch(0, nullptr), 0);
  EXPECT_EQ(received(), numbered_blocks(2, 'a'));
  EXPECT_EQ(alloc_arch(600, nullptr), 600);
  EXPECT_EQ(alloc_arch(5000, nullptr), 1024);
}

TEST_F(StandardStreamTest, StandardInputWithoutEndMarkIsMissingIt) {
  write_all(archive_, numbered_blocks(1, 'a'));
  input_from(archive_);
  open_arch("r");
  char* at;
  ASSERT_EQ(read_arch(512, &at), 512);
  auto [status, err] = ended([&] { read_arch(512, &at); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tar: Missing end mark\n");
}

// A read of the answer that fails counts as the end of the input: the second one in a
// volume change ends the run as "q" would.
TEST_F(StandardStreamTest, FailedReadsOfTheAnswerCountAsEndsOfInput) {
  write_all(archive_, numbered_blocks(1, 'a'));
  options().archive_names[0] = archive_.c_str();
  int write_only = open("/dev/null", O_WRONLY);
  dup2(write_only, 0);
  close(write_only);
  open_arch("r");
  char* at;
  ASSERT_EQ(read_arch(512, &at), 512);
  auto [status, err] = ended([&] { read_arch(512, &at); });
  const std::string prompt = "Insert volume 2 in " + archive_ + " and hit return: ";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, prompt + "No volume header\n" + prompt + "tar: aborted\n");
}

TEST_F(StreamTest, FullDiskWithoutMultiVolumeIsOutOfTape) {
  options().archive_names[0] = "/dev/full";
  options().blocking = 1;
  open_arch("w");
  put(numbered_blocks(1, 'a'));
  auto [status, err] = ended([] { alloc_arch(512, nullptr); });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tar: Out of tape (Use -m)\n");
}

TEST_F(StreamTest, CreatingWithMultiVolumeBeginsWithTheVolumeHeader) {
  options().multi_volume = true;
  options().blocking = 2;
  time_t before = time(nullptr);
  open_arch("w");
  close_arch();
  std::string bytes = read_all(archive_);
  ASSERT_EQ(bytes.size(), 512u);
  tar_block header;
  std::memcpy(&header, bytes.data(), 512);
  char name[name_buffer_size];
  member_info info;
  EXPECT_EQ(decode_header(name, &info, &header), 'V');
  EXPECT_STREQ(name, "tar Volume 1");
  EXPECT_GE(info.mtime, before);
  EXPECT_LE(info.mtime, time(nullptr));
  EXPECT_EQ(std::string(header.mode, 8), std::string("     0 \0", 8));
  EXPECT_EQ(std::string(header.size, 12), "          0 ");

  // Appending, even with -M, adds none.
  open_arch("a");
  char* at;
  read_arch(512, &at);
  seek_arch(512);
  close_arch();
  EXPECT_EQ(read_all(archive_), bytes);
}

TEST_F(StreamTest, NoteVolumeTakesNumberAndTimeFromTheHeader) {
  write_all(archive_, numbered_blocks(1, 'a'));
  open_arch("r");
  member_info info;
  info.mtime = 4242;
  note_volume("tar Volume 7", &info);
  tar_block header;
  make_volume_header(&header);
  EXPECT_STREQ(header.name, "tar Volume 7");
  EXPECT_EQ(std::string(header.mtime, 12), "      10222 ");

  testing::internal::CaptureStderr();
  info.mtime = 1;
  note_volume("no number here", &info);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tar: no number here: Bad volume ID\n");
  EXPECT_EQ(exit_status(), 1);
  make_volume_header(&header);
  EXPECT_STREQ(header.name, "tar Volume 7");
  EXPECT_EQ(std::string(header.mtime, 12), "      10222 ");

  // A new archive starts again at volume 1 with no time stamp.
  open_arch("r");
  make_volume_header(&header);
  EXPECT_STREQ(header.name, "tar Volume 1");
  EXPECT_EQ(std::string(header.mtime, 12), "          0 ");
}

TEST(VolumeLabelNumber, ReadsTheNumberBehindVolume) {
  struct {
    const char* text;
    int number;
  } cases[] = {
      {"tar Volume 3", 3},       {"tar Volume  12", 12}, {"Volume\t-2", -2}, {"Volume", 0},
      {"Volume 3rd", 3},         {"Volume12", 2},        {"volume 3", -1},   {"", -1},
      {"x Volume 99999", 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(volume_label_number(c.text), c.number) << c.text;
}

// The status a walk has in hand decides, and the identity asked of one archive never
// stays for the next.
TEST_F(StreamTest, OpenArchiveIsRecognisedByStatus) {
  const std::string other = dir_ + "/other";
  write_all(other, "x");
  file_status archive_status, other_status, device_status;
  open_arch("w");
  ASSERT_EQ(dos_stat(archive_.c_str(), &archive_status), 0);
  ASSERT_EQ(dos_stat(other.c_str(), &other_status), 0);
  ASSERT_EQ(dos_stat((dir_ + "/nul").c_str(), &device_status), 0);
  EXPECT_TRUE(is_open_archive_status(&archive_status));
  EXPECT_FALSE(is_open_archive_status(&other_status));
  EXPECT_FALSE(is_open_archive_status(&device_status));
  close_arch();
  EXPECT_FALSE(is_open_archive_status(&archive_status));

  options().archive_names[0] = other.c_str();
  open_arch("a");
  EXPECT_FALSE(is_open_archive_status(&archive_status));
  EXPECT_TRUE(is_open_archive_status(&other_status));
  close_arch();
}

// A run that ended by a throw leaves its archive open; the next open starts afresh.
TEST_F(StreamTest, OpenAfterAnEndedRunStartsAfresh) {
  write_all(archive_, numbered_blocks(2, 'a'));
  options().blocking = 1;
  open_arch("r");
  char* at;
  read_arch(512, &at);
  open_arch("r");
  ASSERT_EQ(read_arch(512, &at), 512);
  EXPECT_EQ(at[0], 'a');
}

}  // namespace
