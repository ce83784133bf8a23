// File data with and without the -a text conversion.
#include "files/file_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "main/options.h"
#include "platform/dos/file.h"
#include "support/os_faults.h"
#include "support/scratch_dir.h"

namespace {

// Sets -a for one test and puts it back.
class ascii_mode {
 public:
  explicit ascii_mode(bool on) : previous_(options().ascii) { options().ascii = on; }
  ~ascii_mode() { options().ascii = previous_; }

 private:
  bool previous_;
};

class FileData : public testing::Test {
 protected:
  // A handle open for reading on a file holding bytes.
  int open_with(const std::string& bytes) {
    dir_.write("in", bytes);
    int handle = dos_open_read((dir_ / "in").c_str());
    EXPECT_GE(handle, 0);
    handles_.push_back(handle);
    return handle;
  }
  int create_out() {
    int handle = dos_create((dir_ / "out").c_str());
    EXPECT_GE(handle, 0);
    handles_.push_back(handle);
    return handle;
  }
  std::string out_bytes() {
    std::ifstream in(dir_ / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ~FileData() override {
    for (int handle : handles_) ::close(handle);
  }

  scratch_dir dir_;
  std::vector<int> handles_;
};

// Everything read_data delivers, one call after the other with count, until the end.
std::vector<std::string> read_all(int handle, int count) {
  std::vector<std::string> pieces;
  std::string buffer(count, '\0');
  for (int got; (got = read_data(handle, buffer.data(), count)) > 0;) {
    pieces.push_back(buffer.substr(0, got));
  }
  return pieces;
}

using pieces = std::vector<std::string>;

}  // namespace

TEST_F(FileData, ReadingUnderAsciiDropsEveryCr) {
  ascii_mode ascii(true);
  struct {
    std::string file;
    int count;
    pieces expected;
  } cases[] = {
      {"a\r\nb", 4, {"a\nb"}},
      {"\r\r\n", 3, {"\n"}},
      {"x\ry\r", 4, {"xy"}},
      // A read that brings only CRs reads on; 0 comes only at the end of the file.
      {"\r\r\r\rab", 4, {"ab"}},
      {"\r\r\r\r", 2, {}},
      {"ab\r\ncd\r\n", 3, {"ab", "\ncd", "\n"}},
      {"\x82\xa0\r\n\x1a", 5, {"\x82\xa0\n\x1a"}},  // Shift-JIS and ^Z pass unchanged
      {"", 10, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(open_with(c.file), c.count), c.expected) << testing::PrintToString(c.file);
  }
}

TEST_F(FileData, ReadingWithoutAsciiPassesBytesUnchanged) {
  ascii_mode ascii(false);
  EXPECT_EQ(read_all(open_with("a\r\nb\r"), 3), (pieces{"a\r\n", "b\r"}));
  EXPECT_EQ(read_data(-1, nullptr, 0), 0);
  char buffer[4];
  EXPECT_LT(read_data(-1, buffer, 4), 0);
  ascii_mode on(true);
  EXPECT_LT(read_data(-1, buffer, 4), 0);
}

TEST_F(FileData, WritingUnderAsciiPutsACrBeforeEveryLf) {
  ascii_mode ascii(true);
  struct {
    std::string data;
    std::string disk;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"}, {"\r\n", "\r\r\n"}, {"no line end", "no line end"},
      {"\n\n", "\r\n\r\n"},     {"", ""},
  };
  for (const auto& c : cases) {
    int handle = create_out();
    EXPECT_EQ(write_data(handle, c.data.data(), static_cast<int>(c.data.size())),
              static_cast<int>(c.disk.size()));
    EXPECT_EQ(out_bytes(), c.disk) << testing::PrintToString(c.data);
  }
}

TEST_F(FileData, WritingUnderAsciiKeepsEveryByteWhereverItsWritesEnd) {
  ascii_mode ascii(true);
  std::string crlfs;
  for (int i = 0; i < 600; ++i) crlfs += "\r\n";
  struct {
    std::string data;
    std::string disk;
  } cases[] = {
      {std::string(600, '\n'), crlfs},
      // A CR LF pair straddling a boundary of the output's pieces, wherever they end.
      {std::string(511, 'x') + "\n" + "yyy", std::string(511, 'x') + "\r\n" + "yyy"},
      {std::string(32767, 'x') + "\n" + "yyy", std::string(32767, 'x') + "\r\n" + "yyy"},
      // Pieces larger than one write's slice of 256 KiB.
      {std::string(262143, 'x') + "\n" + "yyy", std::string(262143, 'x') + "\r\n" + "yyy"},
      {std::string(600000, 'x') + "\n" + std::string(600000, 'y'),
       std::string(600000, 'x') + "\r\n" + std::string(600000, 'y')},
      {std::string(70000, '\n'),
       [] {
         std::string many;
         for (int i = 0; i < 70000; ++i) many += "\r\n";
         return many;
       }()},
  };
  for (const auto& c : cases) {
    int handle = create_out();
    EXPECT_EQ(write_data(handle, c.data.data(), static_cast<int>(c.data.size())),
              static_cast<int>(c.disk.size()));
    EXPECT_EQ(out_bytes(), c.disk) << c.data.size();
  }
}

TEST_F(FileData, WritingUnderAsciiMatchesAByteByByteConversionOnRandomTexts) {
  ascii_mode ascii(true);
  std::mt19937 random(2611);
  // Texts of every kind of line: long runs without LF, LF runs, CR LF, lone CRs, ^Z, and
  // lengths around the output's pieces, so that line ends fall on their boundaries.
  const std::string alphabet = "ab\r\n\x1a\x82";
  const int lengths[] = {1, 2, 63, 16383, 16384, 16385, 32767, 32768, 32769, 70000};
  for (int round = 0; round < 40; ++round) {
    int length = lengths[round % std::size(lengths)] + static_cast<int>(random() % 3);
    int weight = 1 + static_cast<int>(random() % 200);  // one LF in about this many bytes
    std::string data;
    while (static_cast<int>(data.size()) < length) {
      if (random() % weight == 0)
        data += '\n';
      else
        data += alphabet[random() % alphabet.size()];
    }
    std::string disk;
    for (char c : data) {
      if (c == '\n') disk += '\r';
      disk += c;
    }
    int handle = create_out();
    EXPECT_EQ(write_data(handle, data.data(), length), static_cast<int>(disk.size()));
    EXPECT_EQ(out_bytes(), disk) << length << " " << weight;
    int64_t wanted;
    EXPECT_EQ(write_data(create_out(), data.data(), length, &wanted), wanted);
    EXPECT_EQ(wanted, static_cast<int64_t>(disk.size()));
  }
}

TEST_F(FileData, WritingTellsTheBytesWantedSoThatAShortWriteShows) {
  for (bool on : {false, true}) {
    ascii_mode ascii(on);
    int64_t wanted;
    EXPECT_EQ(write_data(create_out(), "a\nb", 3, &wanted), wanted);
    EXPECT_EQ(wanted, on ? 4 : 3);
    EXPECT_EQ(write_data(create_out(), "", 0, &wanted), 0);
    EXPECT_EQ(wanted, 0);
    // Open for reading: writes fail.
    EXPECT_LT(write_data(open_with(""), "a\nb", 3, &wanted), wanted);
  }
}

TEST_F(FileData, WritingWithoutAsciiIsOneWrite) {
  ascii_mode ascii(false);
  int handle = create_out();
  EXPECT_EQ(write_data(handle, "a\nb\r\n", 5), 5);
  EXPECT_EQ(write_data(handle, "", 0), 0);
  EXPECT_EQ(out_bytes(), "a\nb\r\n");
}

TEST_F(FileData, AFailedWriteShowsOnlyInTheTotal) {
  ascii_mode ascii(true);
  int handle = open_with("");  // open for reading: every write fails
  EXPECT_EQ(write_data(handle, "a\nb", 3), 0);
}

TEST_F(FileData, ComparingReadsTheFileAsReadDataDeliversIt) {
  struct {
    bool ascii;
    std::string file;
    std::string data;
    int result;
  } cases[] = {
      {false, "abc", "abc", 0},
      {false, "abcdef", "abc", 0},  // bytes behind the count are not its concern
      {false, "abd", "abc", 1},
      {false, "ab", "abc", 1},  // the file ends early
      {false, "a\r\nb", "a\nb", 1},
      {true, "a\r\nb", "a\nb", 0},
      {true, "\r\r\r\ra\r", "a", 0},
      {true, "a\r\nb", "a\nc", 1},
      {true, std::string(700, '\r') + std::string(1000, 'z'), std::string(1000, 'z'), 0},
      {true, std::string(1000, 'z'), std::string(999, 'z') + "y", 1},
      {false, "", "", 0},
  };
  for (const auto& c : cases) {
    ascii_mode ascii(c.ascii);
    int handle = open_with(c.file);
    begin_compare(handle, -1);
    EXPECT_EQ(compare_data(handle, c.data.data(), static_cast<int>(c.data.size())), c.result)
        << c.ascii << " " << testing::PrintToString(c.file.substr(0, 20));
  }
  ascii_mode ascii(false);
  begin_compare(-1, -1);
  EXPECT_EQ(compare_data(-1, "", 0), 0);   // nothing read for a count of 0
  EXPECT_EQ(compare_data(-1, "a", 1), 1);  // a failed read is a difference
}

TEST_F(FileData, TextSizeCountsAllButCrsAndRewinds) {
  struct {
    std::string file;
    int64_t size;
  } cases[] = {
      {"", 0},
      {"a\r\n", 2},
      {"\r\r\r", 0},
      {std::string(1500, '\r') + std::string(1500, 'a'), 1500},
  };
  for (const auto& c : cases) {
    int handle = open_with(c.file);
    EXPECT_EQ(text_size(handle), c.size);
    char first = 0;
    EXPECT_EQ(dos_read(handle, &first, 1), c.file.empty() ? 0 : 1);
    if (!c.file.empty()) {
      EXPECT_EQ(first, c.file[0]);
    }
  }
  EXPECT_EQ(text_size(-1), 0);
}

TEST_F(FileData, StagingHoldsWhatReadDataDeliversAndTellsWhetherTheFileEnded) {
  struct {
    bool ascii;
    std::string file;
    int capacity;
    std::string held;
    bool whole;
    int64_t rest;  // text_size of what is left behind the stage
  } cases[] = {
      {true, "a\r\nb", 16, "a\nb", true, 0},
      {false, "a\r\nb", 16, "a\r\nb", true, 0},
      {true, "", 16, "", true, 0},
      {false, "0123456789", 10, "0123456789", false, 0},  // full: the end is not seen
      // CRs dropped from a full read leave room that the next reads fill.
      {true, "ab\r\r\r\rcdef\r", 4, "abcd", false, 2},
      {true, "\r\r\r\r\r\r", 4, "", true, 0},
  };
  for (const auto& c : cases) {
    ascii_mode ascii(c.ascii);
    int handle = open_with(c.file);
    std::string stage(c.capacity, '\0');
    bool whole = !c.whole;
    int held = stage_data(handle, stage.data(), c.capacity, &whole);
    ASSERT_GE(held, 0);
    EXPECT_EQ(stage.substr(0, held), c.held) << testing::PrintToString(c.file);
    EXPECT_EQ(whole, c.whole) << testing::PrintToString(c.file);
    int64_t at = dos_seek(handle, 0, 1);
    EXPECT_EQ(text_size(handle), c.rest) << testing::PrintToString(c.file);
    EXPECT_EQ(dos_seek(handle, 0, 1), at);  // counting the rest leaves the file where it was
  }
  bool whole = false;
  char stage[4];
  EXPECT_EQ(stage_data(-1, stage, 4, &whole), -1);
}

namespace {

int reads_made = 0;
ssize_t counted_read(int fd, void* buffer, size_t count) {
  ++reads_made;
  return ::read(fd, buffer, count);
}

// Bytes that differ from their neighbours, so that a piece compared at the wrong place shows.
std::string pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

}  // namespace

TEST_F(FileData, ComparingReadsByTheStageNotByThePieces) {
  constexpr size_t stage = compare_stage_size;
  const std::string file = pattern(2 * stage + 10);
  std::string changed = file;
  changed[stage] ^= 1;  // the first byte of the second read
  struct {
    std::string member;
    int64_t length;  // as the file's status gave it
    std::vector<size_t> pieces;
    int result;
    int reads;
  } cases[] = {
      {file, 2 * stage + 10, {stage - 3, 10, stage + 3}, 0, 3},
      {file, 2 * stage + 10, {2 * stage + 10}, 0, 3},
      {changed, 2 * stage + 10, {stage - 3, 10, stage + 3}, 1, 2},
      {file, -1, {stage + 1}, 0, 2},                          // length unknown: whole stages
      {file + "xy", 2 * stage + 12, {2 * stage + 12}, 1, 4},  // shorter than its status said
      {file, stage, {stage + 1}, 1, 1},                       // no reading past the length
  };
  for (const auto& c : cases) {
    int handle = open_with(file);
    os_faults faults;
    os.read = counted_read;
    reads_made = 0;
    begin_compare(handle, c.length);
    int result = 0;
    size_t at = 0;
    for (size_t piece : c.pieces) {
      if (result == 0) result = compare_data(handle, c.member.data() + at, static_cast<int>(piece));
      at += piece;
    }
    EXPECT_EQ(result, c.result) << testing::PrintToString(c.pieces);
    EXPECT_EQ(reads_made, c.reads) << testing::PrintToString(c.pieces);
  }
}

TEST_F(FileData, ComparingUnderAsciiJudgesAsReadDataWithAnEndRead) {
  ascii_mode ascii(true);
  std::mt19937 random(1612);
  const char alphabet[] = {'a', 'b', '\r', '\n'};
  for (int round = 0; round < 200; ++round) {
    // A tail of a few random bytes around the end of the first stage, so that a CR, an LF or
    // the difference falls on either side of it.
    std::string file(compare_stage_size - 12 + random() % 8, 'z');
    for (int n = static_cast<int>(random() % 24); n > 0; --n) file += alphabet[random() % 4];
    std::string text;  // the file as read_data delivers it
    for (char c : file)
      if (c != '\r') text += c;
    std::string data = text;
    switch (random() % 4) {  // the member as the archive holds it
      case 0:
        data[data.size() - 1 - random() % std::min<size_t>(data.size(), 20)] ^= 1;
        break;
      case 1:
        data.pop_back();
        break;
      case 2:
        data += 'a';
        break;
    }
    // Equal when the member is the text exactly: a CR behind it makes the file longer.
    int expected = data == text && file.back() != '\r' ? 0 : 1;
    int handle = open_with(file);
    begin_compare(handle, static_cast<int64_t>(file.size()));
    int result = 0;
    for (size_t at = 0; at < data.size() && result == 0;) {
      size_t n = std::min(data.size() - at, size_t{1} + random() % 40000);
      result = compare_data(handle, data.data() + at, static_cast<int>(n));
      at += n;
    }
    if (result == 0 && has_more_data(handle)) result = 1;
    EXPECT_EQ(result, expected) << testing::PrintToString(file.substr(compare_stage_size - 16))
                                << " round " << round;
  }
}
