// The header block: the written layout byte for byte, reading it back, the checksum and
// append_slash.
#include "tardir/header.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "main/options.h"
#include "support/run_ended.h"

namespace {

// Copies a stretch of the block by offset and length, so zero bytes are compared like the others
// and a field without a terminator is not read beyond its end.
std::string bytes_at(const tar_block& block, size_t offset, size_t length) {
  return std::string(reinterpret_cast<const char*>(&block) + offset, length);
}

std::string zeros(size_t n) {
  return std::string(n, '\0');
}

// The user's environment must not reach the owner name unless a test sets it.
class HeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // options() is state shared by the whole test program, so it is reset before and after each
    // test; a gnu flag left set would change the magic in later headers.
    options() = tar_options{};
    const char* user = getenv("USER");
    // had_user_ records that USER existed, even if empty, which saved_user_ alone could not tell.
    if (user) saved_user_ = user, had_user_ = true;
    unsetenv("USER");
  }
  void TearDown() override {
    if (had_user_)
      setenv("USER", saved_user_.c_str(), 1);
    else
      unsetenv("USER");
    options() = tar_options{};
  }
  // Builds a header in a zeroed block, so a byte that make_header leaves alone reads as zero. The
  // owner and group numbers keep the defaults of member_info, and the type is a regular file
  // unless given.
  tar_block make(const char* name, uint16_t mode, int64_t size, int32_t mtime, int type = '0') {
    tar_block block{};
    member_info info;
    info.mode = mode;
    info.size = size;
    info.mtime = mtime;
    make_header(&block, name, &info, type);
    return block;
  }

 private:
  std::string saved_user_;
  bool had_user_ = false;
};

TEST_F(HeaderTest, RegularFileHeaderIsLaidOutByteForByte) {
  tar_block block = make("src/main.c", 0100644, 1234, 662131815);
  EXPECT_EQ(bytes_at(block, 0, 100), "src/main.c" + zeros(90));
  // Mode, owner and group take six digits, a blank and a zero byte. Size and time take eleven
  // columns and a blank, with no zero byte: 1234 is octal 2322, padded on the left with seven
  // blanks.
  EXPECT_EQ(bytes_at(block, 100, 8), std::string("100644 \0", 8));
  EXPECT_EQ(bytes_at(block, 108, 8), std::string("000000 \0", 8));
  EXPECT_EQ(bytes_at(block, 116, 8), std::string("000000 \0", 8));
  EXPECT_EQ(bytes_at(block, 124, 12), "       2322 ");
  EXPECT_EQ(bytes_at(block, 136, 12), " 4735652147 ");
  EXPECT_EQ(block.typeflag, '0');
  EXPECT_EQ(bytes_at(block, 157, 100), zeros(100));
  // The literal is split because "\000" would be read as one octal escape, which would lose the
  // two digits of the version.
  EXPECT_EQ(bytes_at(block, 257, 8), std::string("ustar\0"
                                                 "00",
                                                 8));
  EXPECT_EQ(bytes_at(block, 265, 32), "root" + zeros(28));
  EXPECT_EQ(bytes_at(block, 297, 215), zeros(215));

  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) {
    // Bytes 148 to 155 are the checksum field itself and count as blanks, since the sum is taken
    // before its own digits are known.
    sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(bytes_at(block, i, 1)[0]);
  }
  char expected[16];
  std::snprintf(expected, sizeof expected, "%6o ", sum);
  // Six columns of octal and a blank make seven bytes; the zero byte completes the field of eight.
  EXPECT_EQ(bytes_at(block, 148, 8), std::string(expected, 7) + '\0');
  EXPECT_EQ(header_sum(&block), sum);
}

// The sum counts every byte as unsigned, the checksum field as spaces, and reaches beyond
// 16 bits before it is cut to them.
TEST(HeaderSum, AddsEveryByteButTheChecksumField) {
  // The field adds 8 * 32 = 256 whatever it holds, and the other 504 bytes add their own values.
  // With 0xFF throughout that is 504 * 255 + 256 = 128776, which leaves 63240 in 16 bits.
  struct {
    const char* what;
    unsigned char fill, field;
    uint16_t sum;
  } cases[] = {
      {"zeros", 0x00, 0x00, 256},
      {"high bytes", 0xFF, 0xFF, static_cast<uint16_t>(504 * 255 + 256)},
      {"only the field", 0x00, 0xFF, 256},
      {"all but the field", 0x81, 0x00, static_cast<uint16_t>(504 * 0x81 + 256)},
  };
  for (const auto& c : cases) {
    tar_block block;
    std::memset(&block, c.fill, sizeof block);
    std::memset(block.chksum, c.field, sizeof block.chksum);
    EXPECT_EQ(header_sum(&block), c.sum) << c.what;
  }
  // A byte in each place of an eight-byte word, and the bytes around the field.
  for (int at : {0, 1, 6, 7, 147, 148, 155, 156, 511}) {
    // Offsets 147 and 156 lie just outside the field and must count: 256 + 254 = 510. At 148 and
    // 155 the byte is replaced by a blank and the sum stays 256.
    tar_block block{};
    reinterpret_cast<unsigned char*>(&block)[at] = 0xFE;
    uint16_t expected = at >= 148 && at < 156 ? 256 : 256 + 0xFE;
    EXPECT_EQ(header_sum(&block), expected) << at;
  }
}

TEST_F(HeaderTest, GnuMagicWithG) {
  options().gnu = true;
  tar_block block = make("a", 0100644, 0, 0);
  // The GNU form fills the magic and version fields as one text: "ustar", two blanks and a zero
  // byte.
  EXPECT_EQ(bytes_at(block, 257, 8), std::string("ustar  \0", 8));
}

TEST_F(HeaderTest, ModeFieldsRightAlignedWithBlanks) {
  // A directory mode has five octal digits, so one blank fills the sixth column; a regular file's
  // 100644 fills all six.
  EXPECT_EQ(bytes_at(make("d", 040755, 0, 0, '5'), 100, 8), std::string(" 40755 \0", 8));
  EXPECT_EQ(bytes_at(make("v", 0, 0, 0, 'V'), 100, 8), std::string("     0 \0", 8));
  EXPECT_EQ(bytes_at(make("v", 0, 0, 0, 'V'), 124, 12), "          0 ");
}

TEST_F(HeaderTest, DirectoryNameGetsOneSlash) {
  // An empty name and one that ends in a colon get no slash, and one that already ends in a slash
  // gets no second. This depends on type '5'; the check below the loop uses a regular file.
  struct {
    const char* name;
    const char* field;
  } cases[] = {{"dir", "dir/"}, {"dir/", "dir/"}, {"a:", "a:"}, {"", ""}};
  for (const auto& c : cases) {
    tar_block block = make(c.name, 040755, 0, 0, '5');
    EXPECT_EQ(std::string(block.name), c.field) << c.name;
  }
  // A file keeps its name as given.
  EXPECT_EQ(std::string(make("dir", 0100644, 0, 0).name), "dir");
}

TEST_F(HeaderTest, OwnerNameFollowsUser) {
  setenv("USER", "hanako", 1);
  EXPECT_EQ(bytes_at(make("a", 0100644, 0, 0), 265, 32), "hanako" + zeros(26));
  // An empty USER gives an empty field; "root" stands in only when the variable is not set at all.
  setenv("USER", "", 1);
  EXPECT_EQ(bytes_at(make("a", 0100644, 0, 0), 265, 32), zeros(32));
  std::string long_user(40, 'u');
  setenv("USER", long_user.c_str(), 1);
  tar_block block = make("a", 0100644, 0, 0);
  EXPECT_EQ(bytes_at(block, 265, 32), std::string(32, 'u'));
  // A name of 32 bytes or more fills its field with no terminator, so the group name right behind
  // it must still begin with a zero byte.
  EXPECT_EQ(block.gname[0], '\0');
  setenv("USER", std::string(32, 'x').c_str(), 1);
  EXPECT_EQ(bytes_at(make("a", 0100644, 0, 0), 265, 32), std::string(32, 'x'));
}

TEST_F(HeaderTest, ATimeBefore1970IsWrittenAsZero) {
  // The earliest time the field holds: other tar programs read a 32-bit two's complement
  // as a time after 2038.
  for (int32_t mtime : {-1, -301968000, INT32_MIN}) {
    tar_block block = make("a", 0100644, 0, mtime);
    EXPECT_EQ(bytes_at(block, 136, 12), "          0 ") << mtime;
  }
  tar_block block = make("a", 0100644, 0, INT32_MAX);
  // INT32_MAX takes eleven octal digits, so the time fills its field up to the closing blank and
  // the next byte already belongs to the checksum.
  EXPECT_EQ(bytes_at(block, 136, 12), "17777777777 ");
  EXPECT_EQ(bytes_at(block, 148, 8).substr(6), std::string(" \0", 2));  // not overrun
}

TEST_F(HeaderTest, SizesUpToEightGigabytesAreWrittenAndRead) {
  // Eleven octal digits hold at most 8^11 - 1 = 8589934591, which is size_field_max. One byte more
  // is written as that limit, not wrapped round to zero, so such a size does not survive the round
  // trip.
  struct {
    int64_t size;
    const char* field;
    int64_t read_back;
  } cases[] = {
      {0x80000000LL, "20000000000 ", 0x80000000LL},
      {size_field_max, "77777777777 ", size_field_max},
      {size_field_max + 1, "77777777777 ", size_field_max},
  };
  for (const auto& c : cases) {
    tar_block block = make("big", 0100644, c.size, 0);
    EXPECT_EQ(bytes_at(block, 124, 12), c.field);
    char name[name_buffer_size];
    member_info info;
    EXPECT_EQ(decode_header(name, &info, &block), '0');
    EXPECT_EQ(info.size, c.read_back);
  }
}

TEST_F(HeaderTest, DecodeReadsBackWhatMakeWrote) {
  tar_block block = make("docs/readme.txt", 0100444, 513, 123456789);
  char name[name_buffer_size];
  // The buffer starts full of "x", so the terminator and the zero at name[99] must come from
  // decode_header.
  std::memset(name, 'x', sizeof name);
  member_info info;
  info.nlink = 7;  // not decoded: stays as the caller had it
  EXPECT_EQ(decode_header(name, &info, &block), '0');
  EXPECT_STREQ(name, "docs/readme.txt");
  EXPECT_EQ(name[99], '\0');
  EXPECT_EQ(info.mode, 0100444);
  EXPECT_EQ(info.size, 513);
  EXPECT_EQ(info.mtime, 123456789);
  EXPECT_EQ(info.uid, 0);
  EXPECT_EQ(info.nlink, 7);
}

TEST_F(HeaderTest, HundredByteNameFillsFieldAndReadsBackAsNinetyNine) {
  // A name of 100 bytes leaves no room for a terminator in the field. Reading keeps 99 bytes and
  // ends the text itself, so the last byte is lost.
  std::string name100(100, 'n');
  tar_block block = make(name100.c_str(), 0100644, 0, 0);
  EXPECT_EQ(bytes_at(block, 0, 100), name100);
  char name[name_buffer_size];
  member_info info;
  decode_header(name, &info, &block);
  EXPECT_EQ(std::string(name), std::string(99, 'n'));
}

TEST_F(HeaderTest, OtherWritersChecksumFormsReadTheSame) {
  tar_block block = make("a", 0100644, 10, 10);
  unsigned sum = header_sum(&block);
  char text[32];
  std::string forms[3];
  std::snprintf(text, sizeof text, "%07o", sum);
  forms[0] = std::string(text) + '\0';  // leading zeros
  std::snprintf(text, sizeof text, "%06o", sum);
  // The length 2 is needed because the literal begins with a zero byte and would otherwise be
  // taken as empty.
  forms[1] = std::string(text) + std::string("\0 ", 2);  // 6 digits, a zero byte, a blank
  std::snprintf(text, sizeof text, "%-8o", sum);
  forms[2] = text;  // trailing blanks
  for (const std::string& form : forms) {
    ASSERT_EQ(form.size(), 8u);
    tar_block other = block;
    std::memcpy(other.chksum, form.data(), 8);
    char name[name_buffer_size];
    member_info info;
    EXPECT_EQ(decode_header(name, &info, &other), '0') << form;
  }
}

TEST_F(HeaderTest, WrongChecksumDecodesAsE) {
  tar_block block = make("a", 0100644, 10, 10);
  // Changing "a" to "b" raises the true sum by one, while the stored one stays as it was.
  block.name[0] = 'b';
  char name[name_buffer_size];
  member_info info;
  EXPECT_EQ(decode_header(name, &info, &block), 'e');
  EXPECT_STREQ(name, "b");  // the fields are decoded all the same
}

TEST_F(HeaderTest, ReadHeaderEndsRunOnChecksumErrorAndOnTypeE) {
  // With this object in place the end of the run reaches the test as a run_ended exception that
  // carries the exit status.
  catch_run_end catching;
  tar_block bad = make("a", 0100644, 10, 10);
  bad.size[0] = '7';
  // This block has a correct checksum, but its type flag is the same 'e' that decode_header
  // returns for a wrong one, so read_header ends the run for it too.
  tar_block typed_e = make("a", 0100644, 10, 10, 'e');
  for (const tar_block& block : {bad, typed_e}) {
    member_texts texts;
    member_info info;
    testing::internal::CaptureStderr();
    // No run ends with -1 here, so the check for status 1 also fails if read_header simply
    // returns.
    int status = -1;
    try {
      read_header(&texts, &info, &block);
    } catch (const run_ended& end) {
      status = end.status;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "tar: Check sum error\n");
    EXPECT_EQ(status, 1);
  }
  tar_block good = make("a", 0100644, 10, 10, '5');
  member_texts texts;
  member_info info;
  EXPECT_EQ(read_header(&texts, &info, &good), '5');
  EXPECT_STREQ(texts.name, "a");
}

TEST(ReadOctal, FieldsAreReadAsTheCLibraryDoes) {
  // Results are held between -cap - 1 and cap, which for INT32_MAX are the limits of a 32-bit
  // integer. Reading skips leading blanks and tabs, takes one sign and stops at the first byte
  // that is no octal digit. Twenty sevens are 8^20 - 1 = 2^60 - 1 and still fit; two digits more
  // would not fit in 64 bits.
  struct {
    const char* text;
    int64_t cap;
    int64_t value;
  } cases[] = {
      {"  \t 755 ", INT32_MAX, 0755},
      {"+17", INT32_MAX, 017},
      {"-17", INT32_MAX, -017},
      {"abc", INT32_MAX, 0},
      {"", INT32_MAX, 0},
      {"0000000012", INT32_MAX, 012},
      {"37777777777", INT32_MAX, INT32_MAX},
      {"-77777777777", INT32_MAX, -static_cast<int64_t>(INT32_MAX) - 1},
      {"7777777777777777777777777", size_field_max, size_field_max},
      // Digits that would carry a 64-bit number past its sign stop at the cap, also from
      // one digit below it.
      {"4000000000000000000000", int64_t{1} << 62, int64_t{1} << 62},
      {"-4000000000000000000000", int64_t{1} << 62, -(int64_t{1} << 62) - 1},
      {"777777777777777777777777777777", int64_t{1} << 62, int64_t{1} << 62},
      {"777777777777777777777", INT64_MAX - 1, INT64_MAX - 1},
      {"7", 3, 3},
      // Around the twentieth digit, where the sum starts being checked digit by digit.
      {"77777777777777777777", INT64_MAX - 1, (int64_t{1} << 60) - 1},
      {"100000000000000000000", INT64_MAX - 1, int64_t{1} << 60},
      {"-100000000000000000000", INT64_MAX - 1, -(int64_t{1} << 60)},
      {"0000000000000000000000000000017", INT32_MAX, 017},
      {"7777777777777777777777", 5, 5},
  };
  for (const auto& c : cases) {
    tar_block block{};
    // The text goes in without its terminator, as the zeroed block supplies the stop. Texts over
    // 12 bytes run into the fields behind, which works because read_octal is given no field
    // length.
    std::memcpy(reinterpret_cast<char*>(&block) + 124, c.text, std::strlen(c.text));
    EXPECT_EQ(read_octal(&block, 124, c.cap), c.value) << c.text;
  }
}

TEST(ReadNumber, BaseTwoFiftySixByItsFirstByteElseOctal) {
  // A first byte of 0x80 marks a non-negative binary number and 0xFF a negative one, with the high
  // byte first. In the first row 02 00 00 00 01 is 2 * 2^32 + 1 = 8589934593. The cap applies as
  // it does for octal.
  struct {
    std::string field;  // 12 bytes at offset 124
    int64_t cap;
    int64_t value;
  } cases[] = {
      {"\x80" + std::string(6, '\0') + std::string("\x02\x00\x00\x00\x01", 5), INT64_MAX / 2,
       8589934593LL},                            // 8 GiB + 1
      {std::string(12, '\xff'), INT32_MAX, -1},  // all ones: -1
      {std::string(8, '\xff') + "\xff\xfe\xae\x80", INT32_MAX, -86400},
      {"\x80" + std::string(11, '\x7f'), INT32_MAX, INT32_MAX},  // past the cap
      {"\xff" + std::string(11, '\0'), INT32_MAX, -static_cast<int64_t>(INT32_MAX) - 1},
      {"   17777777 ", INT32_MAX, 017777777},         // octal as before
      {"\x81" + std::string(11, '1'), INT32_MAX, 0},  // neither mark: no digits
  };
  for (const auto& c : cases) {
    tar_block block{};
    std::memcpy(reinterpret_cast<char*>(&block) + 124, c.field.data(), 12);
    EXPECT_EQ(read_number(&block, 124, 12, c.cap), c.value) << c.value;
  }
}

TEST_F(HeaderTest, DecodeTakesBaseTwoFiftySixSizesTimesAndOwnersButNoNegativeSize) {
  tar_block block = make("big", 0100644, 0, 0);
  // The 1 has five bytes behind it, so it stands for 2^(5 * 8) = 2^40.
  std::string size = "\x80" + std::string(5, '\0') + "\x01" + std::string(5, '\0');
  std::memcpy(block.size, size.data(), 12);
  std::memset(block.mtime, 0xff, 12);
  std::string uid = "\x80" + std::string(4, '\0') + std::string("\x01\x11\x70", 3);  // 70000
  std::memcpy(block.uid, uid.data(), 8);
  char name[name_buffer_size];
  member_info info;
  decode_header(name, &info, &block);
  EXPECT_EQ(info.size, 1LL << 40);
  EXPECT_EQ(info.mtime, -1);
  // The owner is cut to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(info.uid, static_cast<int16_t>(70000 & 0xFFFF));
  // All ones would be -1; a negative size in this form is taken as 0. The checksum is out of date
  // by now, which does not matter, because the fields are decoded whatever the sum says.
  std::memset(block.size, 0xff, 12);
  decode_header(name, &info, &block);
  EXPECT_EQ(info.size, 0);
}

TEST(ReadOctal, RunsOnIntoTheNextFieldButNeverPastTheBlock) {
  auto block = std::make_unique<tar_block>();    // on the heap, so an overrun is caught
  std::memcpy(block->size, "000000000011", 12);  // no terminating byte
  std::memcpy(block->mtime, "2 ", 2);
  // All twelve size bytes are digits, so reading goes on into the time field, takes the "2" and
  // stops at the blank: 11 followed by 2 is octal 112.
  EXPECT_EQ(read_octal(block.get(), 124, size_field_max), 0112);
  std::memset(reinterpret_cast<char*>(block.get()) + 500, '7', 12);
  // Offset 508 leaves four bytes in the block of 512, hence four sevens; offset 512 leaves none
  // and gives 0.
  EXPECT_EQ(read_octal(block.get(), 508, INT32_MAX), 07777);
  EXPECT_EQ(read_octal(block.get(), 512, INT32_MAX), 0);
}

TEST(EndBlock, OnlyAllZeroIsAnEndBlock) {
  tar_block block{};
  EXPECT_EQ(is_end_block(&block), 1);
  // A bit in the very last byte is enough to make it a data block, so the test has to look at all
  // 512 bytes.
  reinterpret_cast<char*>(&block)[511] = 1;
  EXPECT_EQ(is_end_block(&block), 0);
  tar_block first{};
  first.name[0] = ' ';
  EXPECT_EQ(is_end_block(&first), 0);
}

TEST(AppendSlash, EndsPathsWithOneSlash) {
  // The last character decides, not the last byte: 0x5C behind the lead byte 0x83 is half of a
  // character. A backslash of its own is no slash either, so both get "/". Nothing is added to an
  // empty path or after ":" or "/".
  struct {
    const char* path;
    const char* result;
  } cases[] = {
      {"", ""},
      {"A:", "A:"},
      {"dir/", "dir/"},
      {"dir", "dir/"},
      {"dir\\", "dir\\/"},
      {"\x83\x5C", "\x83\x5C/"},  // a double-byte character whose trail byte is a backslash
      {"a\x81/", "a\x81/"},       // "/" is no trail byte: the lead byte stands alone
      {"\x81:", "\x81:"},         // ":" (0x3A) is no trail byte either
      {"\x82\x60"
       "b",
       "\x82\x60"
       "b/"},
      {"\x83\x3a", "\x83\x3a"},  // a lead byte alone, then ":"
      {"\x83", "\x83/"},         // a lead byte at the end is a character of its own
  };
  for (const auto& c : cases) {
    // append_slash works in place and returns its argument, so the buffer needs room for one more
    // character and the terminator.
    char path[16] = {};
    std::strcpy(path, c.path);
    EXPECT_EQ(append_slash(path), path);
    EXPECT_STREQ(path, c.result) << c.path;
  }
}

// A header of this program, with its data and end mark, is read by GNU tar.
TEST_F(HeaderTest, GnuTarReadsOurHeaders) {
  for (bool gnu : {false, true}) {
    options().gnu = gnu;
    setenv("USER", "taro", 1);
    std::string archive;
    tar_block dir = make("pkg", 040755, 0, 1000000000, '5');
    tar_block file = make("pkg/data.bin", 0100644, 600, 1000000000);
    archive.append(reinterpret_cast<char*>(&dir), 512);
    archive.append(reinterpret_cast<char*>(&file), 512);
    archive.append(std::string(600, 'd'));
    // The 600 data bytes are filled up to two blocks, 1024 bytes, and two zero blocks follow as
    // the end mark.
    archive.append(std::string(1024 - 600 + 1024, '\0'));
    char path[] = "/tmp/header-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, archive.data(), archive.size()), static_cast<ssize_t>(archive.size()));
    close(fd);
    // TZ=UTC makes the listed times the same on every machine. Messages from tar are sent into the
    // listing, so a complaint shows up in the comparison.
    std::string command = std::string("TZ=UTC /usr/bin/tar -tvf ") + path + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe)) listing += chunk;
    // pclose waits for tar to finish, so the archive can be deleted after it.
    int status = pclose(pipe);
    unlink(path);
    EXPECT_EQ(status, 0) << listing;
    EXPECT_EQ(listing,
              "drwxr-xr-x taro/0            0 2001-09-09 01:46 pkg/\n"
              "-rw-r--r-- taro/0          600 2001-09-09 01:46 pkg/data.bin\n");
  }
}

}  // namespace

// decode_header reads the fields as the tar programs write them a word at a time: whatever
// the bytes, it gives what read_octal and read_number give for the same block. Texts at
// the start of every numeric field, the bytes behind them digits that a field running on
// would take, then blocks of random blanks, digits, signs and stops.
TEST(DecodeHeader, ReadsEveryFieldAsTheNumberReadersDo) {
  // The expected values come from read_octal and read_number on the same block, cut to the width
  // of each member_info field. The type must be '0' or 'e' according to whether the stored sum,
  // cut to 16 bits, equals header_sum.
  auto check = [](const tar_block& block, const std::string& what) {
    char name[name_buffer_size];
    member_info info;
    int type = decode_header(name, &info, &block);
    EXPECT_EQ(info.mode, static_cast<uint16_t>(read_octal(&block, 100, INT32_MAX))) << what;
    EXPECT_EQ(info.uid, static_cast<int16_t>(read_number(&block, 108, 8, INT32_MAX))) << what;
    EXPECT_EQ(info.gid, static_cast<int16_t>(read_number(&block, 116, 8, INT32_MAX))) << what;
    EXPECT_EQ(info.size, read_octal(&block, 124, size_field_max)) << what;
    EXPECT_EQ(info.mtime, static_cast<int32_t>(read_number(&block, 136, 12, INT32_MAX))) << what;
    bool sum_good = static_cast<uint16_t>(read_octal(&block, 148, INT32_MAX)) == header_sum(&block);
    EXPECT_EQ(type, sum_good ? '0' : 'e') << what;
  };
  const std::string texts[] = {
      std::string("100644 \0", 8),
      std::string("0000644\0", 8),
      "   644 ",
      "\t 17\t",
      "        ",
      "12345670",
      "123456701234567",
      "-17 ",
      "+17 ",
      "  -5 ",
      "",
      std::string(1, '\0'),
      "x12",
      "0",
      "77777777777 ",
      "37777777777 ",
      "          0 ",
      "           0",
      "7777777 ",
      "00000000000",
      "1 2",
      "8",
      "  \t  \t  7",
  };
  const int fields[] = {100, 108, 116, 124, 136, 148};
  for (const std::string& text : texts) {
    for (int at : fields) {
      tar_block block{};
      block.typeflag = '0';
      // These 56 bytes run from the mode field to the end of the checksum. A reader that wrongly
      // carries on past a stop, or wrongly halts at the end of a field, gets a different number
      // because of the "3" digits.
      std::memset(reinterpret_cast<char*>(&block) + 100, '3', 56);
      std::memcpy(reinterpret_cast<char*>(&block) + at, text.data(), text.size());
      check(block, text + " at " + std::to_string(at));
    }
  }
  // Blanks, zeros and sevens are repeated to make them more frequent, so that number-like fields
  // turn up often. The zero byte in the middle is one of the choices.
  const char alphabet[] = "        \t00001234567777\0-+8a";
  uint32_t seed = 12345;
  for (int round = 0; round < 20000; ++round) {
    tar_block block{};
    block.typeflag = '0';
    for (int i = 100; i < 156; ++i) {
      seed = seed * 1103515245u + 12345u;
      // The upper bits are used because the low bits of such a generator repeat after short
      // cycles. sizeof less one leaves out the closing terminator but keeps the inner zero byte.
      // The fixed seed gives the same blocks in each run.
      reinterpret_cast<char*>(&block)[i] = alphabet[(seed >> 16) % (sizeof alphabet - 1)];
    }
    check(block, bytes_at(block, 100, 56));
    // A failed EXPECT does not stop the loop, so this ends it at the first bad block instead of
    // reporting thousands.
    if (testing::Test::HasFailure()) break;
  }
}
