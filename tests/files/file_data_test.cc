// File data with and without the -a text conversion.
#include "files/file_data.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "main/options.h"
#include "platform/dos.h"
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

TEST_F(FileData, WritingUnderAsciiGoesOutIn512ByteWrites) {
  ascii_mode ascii(true);
  // A packet socket keeps the size of every write.
  int sockets[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sockets), 0);
  handles_.push_back(sockets[0]);
  handles_.push_back(sockets[1]);
  std::string lfs(600, '\n');
  EXPECT_EQ(write_data(sockets[0], lfs.data(), 600), 1200);
  ::shutdown(sockets[0], SHUT_WR);
  std::vector<long> writes;
  std::string received;
  char packet[2048];
  for (ssize_t n; (n = ::recv(sockets[1], packet, sizeof packet, 0)) > 0;) {
    writes.push_back(n);
    received.append(packet, n);
  }
  EXPECT_EQ(writes, (std::vector<long>{512, 512, 176}));
  std::string expected;
  for (int i = 0; i < 600; ++i) expected += "\r\n";
  EXPECT_EQ(received, expected);

  // A CR LF pair may straddle the 512-byte boundary.
  std::string text = std::string(511, 'x') + "\n" + std::string(3, 'y');
  int handle = create_out();
  EXPECT_EQ(write_data(handle, text.data(), static_cast<int>(text.size())), 516);
  EXPECT_EQ(out_bytes(), std::string(511, 'x') + "\r\n" + "yyy");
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
    EXPECT_EQ(compare_data(handle, c.data.data(), static_cast<int>(c.data.size())), c.result)
        << c.ascii << " " << testing::PrintToString(c.file.substr(0, 20));
  }
  ascii_mode ascii(false);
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
