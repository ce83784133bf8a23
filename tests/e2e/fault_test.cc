// Faults met half-way: a disk that fills up during extraction, archives cut short or
// damaged, a size field no archive could hold, a write-protected diskette, and a diskette
// with bad sectors. Each ends with its diagnostic and status, never a crash or a hang, and
// what was extracted before the fault stays as it was.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long member_time = 662131814;  // an even second: DOS keeps 2 s

std::string file_member(const std::string& name, const std::string& data) {
  return header_block(name, 0100644, static_cast<long long>(data.size()), member_time, '0') +
         pad_to_block(data);
}

const std::string keep_data = patterned(3000, 1);

long long mtime_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// What the prompt prints when a DOS-file archive ends without its end mark and standard
// input is at its end: the end of input counts once as return, the file (reopened) has no
// volume header, and the second end of input gives up.
std::string no_end_mark_dialogue(const std::string& name) {
  std::string prompt = "Insert volume 2 in " + name + " and hit return: ";
  return prompt + "No volume header\n" + prompt + "tar: aborted\n";
}

class Faults : public ::testing::TestWithParam<std::string> {
 protected:
  std::string program() const { return program_path(GetParam()); }
  run_result run(const std::vector<std::string>& args, const std::string& cwd,
                 long long file_size_limit = -1, bool size_signal_default = false) const {
    return run_unattended(program(), args, cwd, file_size_limit, size_signal_default);
  }
  // keep.txt restored whole, with its time: what came before a fault is not lost.
  void expect_kept(const temp_dir& dir) const {
    EXPECT_EQ(read_file(dir / "x/keep.txt"), keep_data);
    EXPECT_EQ(mtime_of(dir / "x/keep.txt"), member_time);
  }
};

// The disk's end is a file-size limit, also as a shell's ulimit -f sets it: SIGXFSZ left at
// its default, which would kill the run at the limit, so that a write there fails instead.
TEST_P(Faults, FullDiskDuringExtractionEndsWithNoSpaceAndKeepsEarlierFiles) {
  for (bool shell_limit : {false, true}) {
    SCOPED_TRACE(shell_limit ? "ulimit -f" : "SIGXFSZ ignored");
    temp_dir dir;
    write_file(dir / "a.tar", file_member("keep.txt", keep_data) +
                                  file_member("big.dat", patterned(200000, 2)) +
                                  file_member("after.txt", "after\n") + zero_blocks(2));
    ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);
    run_result r = run({"-x", "-f", "../a.tar"}, dir / "x", 100000, shell_limit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tar: big.dat: No space\n");
    expect_kept(dir);
    // The partly written file stays, as far as the disk took it.
    EXPECT_EQ(read_file(dir / "x/big.dat"), patterned(200000, 2).substr(0, 100000));
    EXPECT_FALSE(file_exists(dir / "x/after.txt"));
  }
}

TEST_P(Faults, ShellFileSizeLimitOnTheArchiveIsTheEndOfTheTape) {
  temp_dir dir;
  ASSERT_EQ(shell("mkdir '" + dir / "src" + "'"), 0);
  write_file(dir / "src/keep.txt", keep_data);
  write_file(dir / "src/big.dat", patterned(100000, 2));
  ASSERT_EQ(shell("touch -d @" + std::to_string(member_time) + " '" + dir / "src/keep.txt" + "'"),
            0);
  run_result r = run({"-c", "-f", "../a.tar", "keep.txt", "big.dat"}, dir / "src", 51200, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tar: Out of tape (Use -m)\n");

  // With -M the limit ends a volume, and the next goes to the next name.
  r = run({"-cMy", "-f", "../a.tar", "-f", "../b.tar", "keep.txt", "big.dat"}, dir / "src", 71680,
          true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "a.tar").size(), 71680u);
  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);
  r = run({"-xy", "-f", "../a.tar", "-f", "../b.tar"}, dir / "x");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "x/big.dat"), patterned(100000, 2));
  expect_kept(dir);
}

struct cut_case {
  const char* what;
  size_t cut;  // archive bytes kept behind keep.txt's member
};

// The archive is keep.txt, then cut.dat of 5000 bytes, then the end mark, cut short.
class CutArchives : public ::testing::TestWithParam<std::tuple<std::string, cut_case>> {};

TEST_P(CutArchives, ListingAndExtractionEndWithTheVolumePromptOrMissingEndMark) {
  const auto& [which, cut] = GetParam();
  SCOPED_TRACE(cut.what);
  temp_dir dir;
  std::string rest = file_member("cut.dat", patterned(5000, 3)) + zero_blocks(2);
  std::string archive = file_member("keep.txt", keep_data) + rest.substr(0, cut.cut);
  write_file(dir / "a.tar", archive);
  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);
  run_setup setup;
  setup.input_is_null = true;
  setup.timeout_seconds = 20;

  setup.cwd = dir.path();
  run_result listed = run_program(program_path(which), {"-t", "-f", "a.tar"}, setup);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, cut.cut == 0 ? "keep.txt\n" : "keep.txt\ncut.dat\n");
  EXPECT_EQ(listed.err, no_end_mark_dialogue("a.tar"));

  setup.cwd = dir / "x";
  run_result extracted = run_program(program_path(which), {"-x", "-f", "../a.tar"}, setup);
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err, no_end_mark_dialogue("../a.tar"));
  EXPECT_EQ(read_file(dir / "x/keep.txt"), keep_data);
  EXPECT_EQ(mtime_of(dir / "x/keep.txt"), member_time);
  if (cut.cut > 512) {
    // What the archive held of the cut member is on the disk.
    size_t held = std::min<size_t>(cut.cut - 512, 5000);
    EXPECT_EQ(read_file(dir / "x/cut.dat"), patterned(5000, 3).substr(0, held));
  }

  // From standard input there is no next volume to ask for.
  setup.cwd = dir.path();
  setup.input_is_null = false;
  setup.input = archive;
  run_result piped = run_program(program_path(which), {"-t", "-f", "-"}, setup);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, "tar: Missing end mark\n");
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, CutArchives,
    ::testing::Combine(::testing::ValuesIn(both_programs()),
                       ::testing::Values(cut_case{"at a header", 0},
                                         cut_case{"inside the data, on a block", 512 + 2048},
                                         cut_case{"inside the data, off a block", 512 + 3001},
                                         cut_case{"before the end mark", 512 + 5120})));

TEST_P(Faults, ArchiveCutInsideTheEndMarkIsReadWhole) {
  temp_dir dir;
  // One zero block ends the members; a short rest where a header is due ends the archive.
  for (size_t zeros : {size_t{512}, size_t{300}, size_t{512 + 300}}) {
    SCOPED_TRACE(zeros);
    write_file(dir / "a.tar", file_member("keep.txt", keep_data) + std::string(zeros, '\0'));
    ASSERT_EQ(shell("rm -rf '" + dir / "x" + "' && mkdir '" + dir / "x" + "'"), 0);
    run_result listed = run({"-t", "-f", "a.tar"}, dir.path());
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "keep.txt\n");
    EXPECT_EQ(listed.err, "");
    run_result extracted = run({"-x", "-f", "../a.tar"}, dir / "x");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(extracted.err, "");
    expect_kept(dir);
  }
}

TEST_P(Faults, CorruptedChecksumInTheMiddleEndsTheRunAfterWhatCameBefore) {
  temp_dir dir;
  std::string bad = file_member("bad.txt", "bad\n");
  bad[0] = 'B';  // the stored checksum no longer fits
  write_file(dir / "a.tar", file_member("keep.txt", keep_data) + bad +
                                file_member("after.txt", "after\n") + zero_blocks(2));
  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);

  run_result listed = run({"-tv", "-f", "a.tar"}, dir.path());
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "-rw-r--r-- root/0     3000 Dec 25 1990 13:30 keep.txt\n");
  EXPECT_EQ(listed.err, "tar: Check sum error\n");

  run_result extracted = run({"-x", "-f", "../a.tar"}, dir / "x");
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err, "tar: Check sum error\n");
  expect_kept(dir);
  EXPECT_FALSE(file_exists(dir / "x/bad.txt"));
  EXPECT_FALSE(file_exists(dir / "x/after.txt"));

  run_result compared = run({"-k", "-f", "../a.tar"}, dir / "x");
  EXPECT_EQ(compared.status, 1);
  EXPECT_EQ(compared.err, "tar: Check sum error\n");
}

TEST_P(Faults, HugeSizeFieldRunsIntoTheEndOfTheArchiveNotIntoAHang) {
  temp_dir dir;
  // All that 11 octal digits hold, 8 GiB - 1 bytes, with 1000 bytes of them present.
  constexpr long long huge = 077777777777LL;
  write_file(dir / "a.tar", file_member("keep.txt", keep_data) +
                                header_block("huge.dat", 0100644, huge, member_time, '0') +
                                pad_to_block(patterned(1000, 4)));
  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);

  run_result listed = run({"-tv", "-f", "a.tar"}, dir.path());
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out,
            "-rw-r--r-- root/0     3000 Dec 25 1990 13:30 keep.txt\n"
            "-rw-r--r-- root/0 8589934591 Dec 25 1990 13:30 huge.dat\n");
  EXPECT_EQ(listed.err, no_end_mark_dialogue("a.tar"));

  run_result extracted = run({"-x", "-f", "../a.tar"}, dir / "x");
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(extracted.err, no_end_mark_dialogue("../a.tar"));
  expect_kept(dir);
  EXPECT_EQ(read_file(dir / "x/huge.dat"), pad_to_block(patterned(1000, 4)));
}

TEST_P(Faults, AStrayVolumeHeaderCannotSendReadingRoundForEver) {
  temp_dir dir;
  // Volume 1, a member, then a header of volume 0: followed, it would make volume 1 the
  // next volume to ask for, and the same file would be read again and again.
  std::string volume_1 = header_block("tar Volume 1", 0, 0, member_time, 'V');
  write_file(dir / "a.tar", volume_1 + header_block("a", 0100644, 0, member_time, '0') +
                                header_block("tar Volume 0", 0, 0, member_time, 'V'));
  run_result listed = run({"-t", "-f", "a.tar"}, dir.path());
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "tar Volume 1\na\ntar Volume 0\na\ntar Volume 0\n");
  EXPECT_EQ(listed.err,
            "Insert volume 1 in a.tar and hit return: tar: tar Volume 0: Bad volume ID\n"
            "Insert volume 2 in a.tar and hit return: Expecting #2, but #1\n"
            "Insert volume 2 in a.tar and hit return: tar: aborted\n");
}

// The status byte each machine's BIOS reports for a write-protected diskette and for a
// sector that fails to read (a D88 sector stored with the PC-9801 code for a data error).
std::string protected_code(const std::string& which) {
  return which == "pc98" ? "0x70" : "0x03";
}
std::string data_error_code(const std::string& which) {
  return which == "pc98" ? "0xb0" : "0x10";
}

uint32_t le32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24;
}

// keep.txt (blocks 0-6 of the archive) and big.dat (header at 7, data from 8 to 66): the
// first buffer-full of 20 blocks holds keep.txt whole and the start of big.dat.
void make_floppy_tree(const temp_dir& dir) {
  ASSERT_EQ(shell("mkdir '" + dir / "src" + "'"), 0);
  write_file(dir / "src/keep.txt", keep_data);
  write_file(dir / "src/big.dat", patterned(30000, 5));
  ASSERT_EQ(shell("touch -d @" + std::to_string(member_time) + " '" + dir / "src/keep.txt" + "' '" +
                  dir / "src/big.dat" + "'"),
            0);
}

TEST_P(Faults, WriteProtectedDiskettesEndTheRunWithTheWriteErrorLine) {
  for (const char* kind : {"raw", "d88"}) {
    SCOPED_TRACE(kind);
    temp_dir dir;
    make_floppy_tree(dir);
    ASSERT_EQ(shell(tool_program("fdimage") + " -f " + kind + " 2dd '" + dir / "disk.img" +
                    "' >/dev/null"),
              0);
    if (std::string(kind) == "raw") {
      ASSERT_EQ(shell("chmod 444 '" + dir / "disk.img" + "'"), 0);
    } else {
      std::string image = read_file(dir / "disk.img");
      image[0x1A] = 0x10;  // the image's own write-protect flag
      write_file(dir / "disk.img", image);
    }
    std::string before = read_file(dir / "disk.img");
    run_setup setup;
    setup.cwd = dir / "src";
    setup.input_is_null = true;
    setup.env = {{"TARFD0", dir / "disk.img"}};
    run_result r = run_program(program(), {"-c", "-f", ":0", "keep.txt"}, setup);
    // keep.txt, its 6 data blocks and the end mark: 9 blocks, one track's write.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Write error: code=" + protected_code(GetParam()) + " trk=0 sec=0 bytes=4608\n");
    EXPECT_EQ(read_file(dir / "disk.img"), before);
  }
}

TEST_P(Faults, BadSectorOfAD88DisketteEndsTheReadWithTheReadErrorLine) {
  temp_dir dir;
  make_floppy_tree(dir);
  ASSERT_EQ(shell(tool_program("fdimage") + " -f d88 2dd '" + dir / "disk.img" + "' >/dev/null"),
            0);
  run_setup setup;
  setup.cwd = dir / "src";
  setup.input_is_null = true;
  setup.env = {{"TARFD0", dir / "disk.img"}};
  run_result written = run_program(program(), {"-c", "-f", ":0", "keep.txt", "big.dat"}, setup);
  ASSERT_EQ(written.status, 0) << written.err;

  // Sector 3 of track 4 (archive block 38), in the second buffer-full, fails to read.
  std::string image = read_file(dir / "disk.img");
  size_t sector = le32(image, 0x20 + 4 * 4) + 2 * (16 + 512);
  ASSERT_EQ(image[sector + 2], 3);  // its R
  image[sector + 8] = static_cast<char>(0xB0);
  write_file(dir / "disk.img", image);
  // The second buffer-full starts at block 2 of track 2: 7 blocks, then 9 of track 3, then
  // the request for the 4 blocks of track 4 that fails.
  std::string error =
      "Read error: code=" + data_error_code(GetParam()) + " trk=4 sec=0 bytes=2048\n";

  run_result listed = run_program(program(), {"-t", "-f", ":0"}, setup);
  EXPECT_EQ(listed.status, 2);
  EXPECT_EQ(listed.out, "keep.txt\nbig.dat\n");
  EXPECT_EQ(listed.err, error);

  ASSERT_EQ(shell("mkdir '" + dir / "x" + "'"), 0);
  setup.cwd = dir / "x";
  run_result extracted = run_program(program(), {"-x", "-f", ":0"}, setup);
  EXPECT_EQ(extracted.status, 2);
  EXPECT_EQ(extracted.err, error);
  expect_kept(dir);
  // big.dat holds what the first buffer-full brought: blocks 8 to 19.
  EXPECT_EQ(read_file(dir / "x/big.dat"), patterned(30000, 5).substr(0, 12 * 512));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Faults, ::testing::ValuesIn(both_programs()));

}  // namespace
