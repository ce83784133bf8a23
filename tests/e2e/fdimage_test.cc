// The diskette image helper writes a new file beside the name and renames it into place: a link
// at the name is replaced, never written through, and a run that fails (a full disk, a
// file-size limit) leaves the old file as it was and no new file behind.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

// Every entry of a folder, without following links: a link's target, or a file's bytes.
std::map<std::string, std::string> entries(const std::string& folder) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (fs::is_symlink(entry.symlink_status())) {
      found[name] = "link " + fs::read_symlink(entry.path()).string();
    } else {
      found[name] = "file " + read_file(entry.path().string());
    }
  }
  return found;
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

class ImageHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir / "w");
    write_file(dir / "w/important.txt", "important\n");
    write_file(dir / "w/old.img", "old image\n");
    fs::create_symlink("important.txt", dir / "w/lnk");
    fs::create_symlink("elsewhere.img", dir / "w/dangling");
  }

  run_result helper(const std::vector<std::string>& args, long long file_size_limit = -1) {
    run_setup setup;
    setup.cwd = dir / "w";
    setup.input_is_null = true;
    setup.file_size_limit = file_size_limit;
    return run_program(tool_program("fdimage"), args, setup);
  }

  temp_dir dir;
};

TEST_F(ImageHelper, ALinkAtTheNameIsReplacedByTheImageNeverWrittenThrough) {
  ASSERT_EQ(shell(quoted(tool_program("fdimage")) + " 2dd " + quoted(dir / "plain.img")), 0);
  const std::string image = read_file(dir / "plain.img");
  for (const char* name : {"lnk", "dangling"}) {
    run_result r = helper({"2dd", name});
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(r.status, 0) << name;
  }
  EXPECT_EQ(entries(dir / "w"), (std::map<std::string, std::string>{
                                    {"dangling", "file " + image},
                                    {"important.txt", "file important\n"},
                                    {"lnk", "file " + image},
                                    {"old.img", "file old image\n"},
                                }));
}

TEST_F(ImageHelper, AWriteStoppedByAFileSizeLimitLeavesTheOldFile) {
  const auto before = entries(dir / "w");
  for (const char* name : {"old.img", "lnk", "new.img"}) {
    run_result r = helper({"2dd", name}, 100000);
    EXPECT_EQ(r.err, std::string("fdimage: ") + name + ": File too large\n");
    EXPECT_EQ(r.status, 1) << name;
  }
  EXPECT_EQ(entries(dir / "w"), before);
}

// A real full disk: a file system of 1 MiB (a tmpfs, mounted in a namespace of its own), too
// small for a 1.2 MB image.
TEST_F(ImageHelper, AFullDiskLeavesTheOldFileAndNoNewOneBehind) {
  const std::string small = dir / "small";
  fs::create_directory(small);
  if (shell("unshare -rm sh -c " +
            quoted("mount -t tmpfs -o size=1m none " + small + " 2>/dev/null") + " 2>/dev/null") !=
      0) {
    GTEST_SKIP() << "no tmpfs can be mounted here; the file-size limit test stands in for it";
  }
  // Everything on the small disk happens in the namespace; what it finds comes out in files.
  write_file(dir / "small.sh",
             "mount -t tmpfs -o size=1m none " + quoted(small) + " && cd " + quoted(small) +
                 " || exit 1\n"
                 "printf 'important\\n' > important.txt\n"
                 "printf 'old image\\n' > old.img\n"
                 "ln -s important.txt lnk\n"
                 "for name in old.img lnk; do\n"
                 "  " +
                 quoted(tool_program("fdimage")) +
                 " 2hd $name 2>> ../err.txt; echo $? >> ../status.txt\n"
                 "done\n"
                 "for name in *; do\n"
                 "  if [ -L $name ]; then echo $name link $(readlink $name); else echo $name "
                 "$(cat $name); fi\n"
                 "done > ../after.txt\n"
                 "ls -A > ../listing.txt\n");
  ASSERT_EQ(shell("unshare -rm sh " + quoted(dir / "small.sh")), 0);
  EXPECT_EQ(read_file(dir / "err.txt"),
            "fdimage: old.img: No space left on device\nfdimage: lnk: No space left on device\n");
  EXPECT_EQ(read_file(dir / "status.txt"), "1\n1\n");
  EXPECT_EQ(read_file(dir / "after.txt"),
            "important.txt important\nlnk link important.txt\nold.img old image\n");
  EXPECT_EQ(read_file(dir / "listing.txt"), "important.txt\nlnk\nold.img\n");
}

}  // namespace
