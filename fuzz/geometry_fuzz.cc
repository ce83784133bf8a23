// Floppy device names and geometries: the input is a device name such as ":0", "/dev/rfd12hd"
// or ":1:L:1024:16:154:0:0". Drives 0 and 1 hold blank 2DD and 2HD images, drive 2 names a
// missing file, and a configuration file names a few formats (and a bad one). A name that
// opens is read and written back for one buffer-full, so whatever geometry the parser lets
// through also meets the driver's arithmetic and the BIOS.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "main/options.h"
#include "tapeio/tapeio.h"

namespace {

constexpr long transfer_size = 20 * 512;
// Room for the largest buffer a transfer could ask for, and the reserve in front of it.
std::vector<char> buffer(64 * 1024);

void make_blank_image(const std::string& path, size_t size) {
  std::vector<uint8_t> zeros(size);
  write_bytes(path, zeros.data(), zeros.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_fuzzing();
  const std::string& dir = scratch_dir();
  make_blank_image(dir + "/2dd.img", 737280);
  make_blank_image(dir + "/2hd.img", 1261568);
  setenv("TARFD0", (dir + "/2dd.img").c_str(), 1);
  setenv("TARFD1", (dir + "/2hd.img").c_str(), 1);
  setenv("TARFD2", (dir + "/missing.img").c_str(), 1);
  unsetenv("TARFD3");
  const std::string config =
      "# formats\n2dd :S:512:9:160:0:0\n2hd :L:1024:16:154:0:0\n144 :L:512:18:160:0:0:18\n"
      "bad :X:512\nempty\n.DEFAULT /dev/rfd0\n";
  write_bytes(dir + "/_tar", reinterpret_cast<const uint8_t*>(config.data()), config.size());
  setenv("TAR", dir.c_str(), 1);
  unsetenv("PATH");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  name = name.substr(0, name.find('\0')).substr(0, 200);
  input_scope scope;
  options().blocking = 0;
  try {
    if (tape_open(name.c_str()) == 0) {
      if (tape_read(buffer.data() + 1024, transfer_size) == transfer_size) {
        tape_seek(transfer_size);
        tape_write(buffer.data() + 1024, transfer_size);
      }
      tape_close();
    }
  } catch (const run_ended&) {
  }
  return 0;
}
