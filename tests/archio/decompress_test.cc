// Recognising compressed data by its first bytes, and the plain archives that must not be
// taken for it.
#include "archio/decompress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs a table of leading bytes through recognise_compression, setting signatures beside near
// misses that must give none, such as a cut one or a member name that begins like one.
struct signature_case {
  const char* what;
  std::string bytes;
  compression expected;
};

TEST(RecogniseCompression, TellsEachFormatFromAPlainArchive) {
  // Texts with zero bytes carry an explicit length, since a plain literal would end at the first
  // zero. The xz literals are split after \xfd because 7 is a hex digit and would join the escape.
  const signature_case cases[] = {
      {"gzip", std::string("\x1f\x8b\x08\x00\x00\x00", 6), compression::gzip},
      {"gzip, another method", std::string("\x1f\x8b\x07\x00", 4), compression::none},
      {"bzip2, a first block", "BZh91AY&SY\x01", compression::bzip2},
      {"bzip2, an empty stream", "BZh9\x17\x72\x45\x38\x50\x90", compression::bzip2},
      {"a member named BZh9", std::string("BZh9notes.txt\0\0\0", 16), compression::none},
      {"bzip2 cut before its block", "BZh91AY&", compression::none},
      {"xz",
       std::string("\xfd"
                   "7zXZ\0\0\x04",
                   8),
       compression::xz},
      {"xz without its zero",
       "\xfd"
       "7zXZ!",
       compression::none},
      {"zstd", "\x28\xb5\x2f\xfd\x04", compression::zstd},
      {"a ustar member", std::string("tree/a.txt\0\0", 12), compression::none},
      {"nothing", "", compression::none},
      {"one byte of gzip", "\x1f", compression::none},
  };
  for (const auto& c : cases) {
    // A mismatch prints the row's label and the loop goes on to the remaining rows.
    EXPECT_EQ(recognise_compression(c.bytes.data(), static_cast<long>(c.bytes.size())), c.expected)
        << c.what;
  }
}

}  // namespace
