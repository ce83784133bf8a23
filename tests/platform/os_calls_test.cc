// The table of the platform's calls: every open of the platform goes through the one open,
// which tries again after an interruption.
#include "platform/os_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/bios/disk_image.h"
#include "platform/dos/file.h"
#include "platform/dos/find.h"
#include "platform/dos/status.h"
#include "support/os_faults.h"
#include "support/scratch_dir.h"

namespace {

// Every open fails once with EINTR before it goes through.
int opens = 0;
// Calls with an odd count fail and those with an even count reach the real openat. A caller that
// tries again after EINTR therefore adds two to the count and leaves it even, so the next open
// meets a failure first as well.
int interrupted_openat(int dir, const char* path, int flags, mode_t mode) {
  if (++opens % 2 == 1) {
    errno = EINTR;
    return -1;
  }
  return ::openat(dir, path, flags, mode);
}

}  // namespace

TEST(OsCalls, EveryOpenOfThePlatformGoesThroughTheOneOpenAndOutlastsAnInterruption) {
  scratch_dir dir;
  // Declared after dir, so it is destroyed first: the working directory goes back before the
  // folder is removed.
  inside_dir inside(dir.path());
  dir.write("a.txt", "a");
  dir.write("image.img", std::string(1474560, '\0'));
  dir.make_dir("sub");
  struct open_case {
    const char* service;
    std::function<int()> open;
  };
  bool writable;
  find_data found{};
  disk_image image;  // closes its file at the end
  const open_case cases[] = {
      {"dos_open_read", [] { return dos_open_read("a.txt"); }},
      {"dos_open_file", [] { return dos_open_file("a.txt"); }},
      {"dos_open_dir", [] { return dos_open_dir("sub"); }},
      {"dos_create", [] { return dos_create("b.txt"); }},
      {"dos_create_new", [&] { return dos_create_new("c.txt", &writable); }},
      {"dos_create_except", [&] { return dos_create_except("a.txt", -1, &writable); }},
      {"dos_open_update", [] { return dos_open_update("d.txt"); }},
      {"dos_find_first", [&] { return dos_find_first("sub/*.*", attr_directory, &found); }},
      {"open_image", [&] { return open_image("image.img", &image) ? 0 : -1; }},
  };
  os_faults faults;
  // The replacement comes after the guard has settled the disk cache, and after the files above
  // were written.
  os.openat = interrupted_openat;
  for (const open_case& c : cases) {
    int before = opens;
    int handle = c.open();
    EXPECT_GE(handle, 0) << c.service;
    // One call would mean that the interruption was not followed by another try; none, that the
    // service did not use os.openat.
    EXPECT_GE(opens - before, 2) << c.service << " opened past the table";
    // These two results only report success: found and image hold what was opened.
    if (handle > 2 && std::string(c.service) != "dos_find_first" &&
        std::string(c.service) != "open_image")
      dos_close(handle);
  }
  dos_find_close(&found);
}
