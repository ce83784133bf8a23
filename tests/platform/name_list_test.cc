// "@" list files on a UTF-8 host: their lines come in Shift-JIS, however the reader's pieces
// fall, and unchanged on any other host.
#include <gtest/gtest.h>

#include <string>

#include "platform/dos/file.h"
#include "platform/host/host_name.h"
#include "support/scratch_dir.h"

namespace {

// Everything dos_read gives for the list, read in pieces of the given size.
std::string read_list(const std::string& path, long piece) {
  int handle = dos_open_name_list(path.c_str());
  EXPECT_GE(handle, 0);
  std::string all;
  std::string buffer(static_cast<size_t>(piece), '\0');
  for (long got; (got = dos_read(handle, buffer.data(), piece)) > 0;)
    all.append(buffer, 0, static_cast<size_t>(got));
  dos_close(handle);
  return all;
}

}  // namespace

TEST(NameList, LinesComeInShiftJisWhereverTheReadsAndTheDiskPiecesCut) {
  scratch_dir dir;
  // The second line crosses the 16 KiB pieces the layer reads from the disk, and its "か"
  // (three bytes in UTF-8) straddles the boundary; the last line has no line end.
  std::string long_line = std::string(16383, 'a') + "かな\n";
  dir.write("list", "日本.txt alias\n" + long_line + "ｶﾅ/①");
  std::string sjis_long = std::string(16383, 'a') + "\x82\xa9\x82\xc8\n";
  std::string expected = "\x93\xfa\x96\x7b.txt alias\n" + sjis_long + "\xb6\xc5/\x87\x40";
  use_host_utf8(true);
  for (long piece : {1L, 255L, 4096L, 70000L})
    EXPECT_EQ(read_list(dir.path() + "/list", piece), expected) << piece;
  use_host_utf8(false);
  forget_host_names();
  EXPECT_EQ(read_list(dir.path() + "/list", 4096), "日本.txt alias\n" + long_line + "ｶﾅ/①");
}
