// The floppy driver end to end over diskette images: archives written, listed, extracted and
// compared on the drives, their bytes on the image, the refused names, drives that are not
// ready, write protection, sector errors and archives across two diskettes.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr size_t track_bytes_2dd = 9 * 512;

std::string member_data(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>((i * 7 + i / 509) % 253);
  return data;
}

class Floppy : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    write_file(dir_ / "a.txt", "alpha\n");
    write_file(dir_ / "big.bin", member_data(30000));
  }

  run_result run(const std::vector<std::string>& args,
                 std::vector<std::pair<std::string, std::string>> env = {},
                 const std::string& cwd = "") {
    run_setup setup;
    setup.env = std::move(env);
    setup.cwd = cwd.empty() ? dir_.path() : cwd;
    setup.input_is_null = true;
    return run_program(program_path(GetParam()), args, setup);
  }

  // A blank image from the helper program.
  void format(const std::string& name, const std::string& kind, const std::string& size) {
    ASSERT_EQ(shell("'" + tool_program("fdimage") + "' -f " + kind + " " + size + " '" +
                    (dir_ / name) + "'"),
              0);
  }

  // The status byte each machine reports for the same fault.
  std::string code(const char* pc98, const char* int13) {
    return GetParam() == "pc98" ? pc98 : int13;
  }

  temp_dir dir_;
};

struct device_case {
  const char* name;
  const char* size;    // the fdimage format of the raw image
  const char* drive;   // the variable that names the image
  size_t first_track;  // track bytes before block 0
  size_t track_bytes;
  const char* config;  // the "_tar" file, or null
};

TEST_P(Floppy, ArchivesGoOnTheDiskInTrackOrderAndComeBack) {
  const char* site = "# formats\n2dd :S:512:9:160:0:0\n2hd :L:1024:16:154:0:0\n";
  const device_case cases[] = {
      {"/dev/rfd0", "2dd", "TARFD0", 0, track_bytes_2dd, nullptr},
      {":0", "2dd", "TARFD0", 0, track_bytes_2dd, nullptr},
      {"/dev/rfd0:S:512:9:160:0:0", "2dd", "TARFD0", 0, track_bytes_2dd, nullptr},
      {"/dev/rfd02hd", "2hd", "TARFD0", 0, 8192, site},
      {"/dev/rfd1", "2dd", "TARFD1", 0, track_bytes_2dd, site},
      {":3:S:512:9:160:2:0", "2dd", "TARFD3", 2, track_bytes_2dd, nullptr},
      {":2:L:1024:16:154:1:0:8", "2hd", "TARFD2", 1, 8192, nullptr},
  };
  ASSERT_EQ(run({"-cf", "plain.tar", "a.txt", "big.bin"}).status, 0);
  const std::string archive = read_file(dir_ / "plain.tar");
  for (const device_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.config != nullptr) write_file(dir_ / "_tar", c.config);
    format("disk.img", "raw", c.size);
    const std::string blank = read_file(dir_ / "disk.img");
    std::vector<std::pair<std::string, std::string>> env = {{c.drive, dir_ / "disk.img"}};

    run_result created = run({"-cf", c.name, "a.txt", "big.bin"}, env);
    EXPECT_EQ(created.err, "");
    EXPECT_EQ(created.status, 0);
    size_t at = c.first_track * c.track_bytes;
    std::string expected = blank;
    expected.replace(at, archive.size(), archive);
    EXPECT_TRUE(read_file(dir_ / "disk.img") == expected);

    run_result listed = run({"-tf", c.name}, env);
    EXPECT_EQ(listed.out, "a.txt\nbig.bin\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 0);

    shell("rm -rf '" + (dir_ / "out") + "' && mkdir '" + (dir_ / "out") + "'");
    if (c.config != nullptr) write_file(dir_ / "out/_tar", c.config);
    run_result extracted = run({"-xf", c.name}, env, dir_ / "out");
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(read_file(dir_ / "out/a.txt"), "alpha\n");
    EXPECT_TRUE(read_file(dir_ / "out/big.bin") == member_data(30000));

    run_result compared = run({"-kf", c.name}, env);
    EXPECT_EQ(compared.status, 0) << compared.err;
    shell("rm -f '" + (dir_ / "_tar") + "'");
  }
}

TEST_P(Floppy, LastWriteEndingInsideALargeSectorChangesNothingBehindTheArchive) {
  write_file(dir_ / "c.bin", member_data(600));
  write_file(dir_ / "d.bin", member_data(9500));
  ASSERT_EQ(run({"-cf", "plain.tar", "c.bin", "d.bin"}).status, 0);
  const std::string archive = read_file(dir_ / "plain.tar");
  ASSERT_EQ(archive.size(), 25u * 512);  // a full buffer, then 5 blocks
  format("disk.img", "raw", "2hd");
  std::string expected = read_file(dir_ / "disk.img");
  expected.replace(0, archive.size(), archive);
  std::vector<std::pair<std::string, std::string>> env = {{"TARFD0", dir_ / "disk.img"}};
  run_result created = run({"-cf", ":0:L:1024:16:154:0:0", "c.bin", "d.bin"}, env);
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.status, 0);
  EXPECT_TRUE(read_file(dir_ / "disk.img") == expected);
  EXPECT_EQ(run({"-kf", ":0:L:1024:16:154:0:0"}, env).status, 0);
}

TEST_P(Floppy, AppendingRewritesTheLastBufferFullInPlace) {
  format("disk.img", "d88", "2hd");
  std::vector<std::pair<std::string, std::string>> env = {{"TARFD0", dir_ / "disk.img"}};
  const std::string geometry = "/dev/rfd0:L:1024:16:154:0:0";
  ASSERT_EQ(run({"-cf", geometry, "a.txt", "big.bin"}, env).status, 0);
  write_file(dir_ / "c.txt", "gamma\n");
  run_result appended = run({"-rf", geometry, "c.txt"}, env);
  EXPECT_EQ(appended.err, "");
  EXPECT_EQ(appended.status, 0);
  EXPECT_EQ(run({"-tf", geometry}, env).out, "a.txt\nbig.bin\nc.txt\n");
}

TEST_P(Floppy, GnuTarReadsARawImage) {
  format("disk.img", "raw", "2dd");
  ASSERT_EQ(run({"-cf", ":0", "a.txt", "big.bin"}, {{"TARFD0", dir_ / "disk.img"}}).status, 0);
  EXPECT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -tf disk.img > names 2>&1"), 0);
  EXPECT_EQ(read_file(dir_ / "names"), "a.txt\nbig.bin\n");
}

struct format_case {
  const char* size;
  const char* geometry;
};

TEST_P(Floppy, EveryBlankFormatTakesItsDocumentedGeometry) {
  const format_case cases[] = {
      {"2hd", ":0:L:1024:16:154:0:0"}, {"2hc", ":0:L:512:15:160:0:0"},
      {"144", ":0:L:512:18:160:0:0"},  {"2dd", ":0:S:512:9:160:0:0"},
      {"640", ":0:S:512:8:160:0:0"},
  };
  for (const format_case& c : cases) {
    for (const char* kind : {"raw", "fdi", "d88", "nfd"}) {
      SCOPED_TRACE(std::string(c.size) + " " + kind);
      format("disk.img", kind, c.size);
      std::vector<std::pair<std::string, std::string>> env = {{"TARFD0", dir_ / "disk.img"}};
      run_result created = run({"-cf", c.geometry, "a.txt", "big.bin"}, env);
      EXPECT_EQ(created.err, "");
      EXPECT_EQ(created.status, 0);
      run_result listed = run({"-tf", c.geometry}, env);
      EXPECT_EQ(listed.out, "a.txt\nbig.bin\n");
      EXPECT_EQ(run({"-kf", c.geometry}, env).status, 0);
    }
  }
}

struct refusal_case {
  std::vector<std::string> args;
  const char* config;
  const char* err;
};

TEST_P(Floppy, BadNamesAreRefusedBeforeAnythingIsTouched) {
  format("disk.img", "raw", "2hd");
  const std::string blank = read_file(dir_ / "disk.img");
  const refusal_case cases[] = {
      {{"-tf", "/dev/rfd4"}, nullptr, "tar: /dev/rfd4: No such device\n"},
      {{"-cf", ":7", "a.txt"}, nullptr, "tar: :7: No such device\n"},
      {{"-tf", "/dev/rfd"}, nullptr, "tar: /dev/rfd: Invalid argument\n"},
      {{"-tf", "/dev/rfdx"}, nullptr, "tar: /dev/rfdx: Invalid argument\n"},
      {{"-tf", "/dev/rfd1:S:500:9:160:0:0"},
       nullptr,
       "tar: /dev/rfd1:S:500:9:160:0:0: Invalid argument\n"},
      {{"-tf", "/dev/rfd1:X:512:9:160:0:0"},
       nullptr,
       "tar: /dev/rfd1:X:512:9:160:0:0: Invalid argument\n"},
      {{"-tf", "/dev/rfd1:S:512:0:160:0:0"},
       nullptr,
       "tar: /dev/rfd1:S:512:0:160:0:0: Invalid argument\n"},
      {{"-tf", "/dev/rfd1:S:512:9:160:0:0:20x"},
       nullptr,
       "tar: /dev/rfd1:S:512:9:160:0:0:20x: Invalid argument\n"},
      {{"-tf", "/dev/rfd0:S:512:9:0:0:0"},
       nullptr,
       "tar: /dev/rfd0:S:512:9:0:0:0: Invalid argument\n"},
      {{"-tf", "/dev/rfd02hd"}, nullptr, "tar: /dev/rfd02hd: Invalid argument\n"},
      {{"-tf", "/dev/rfd0"},
       ".DEFAULT /dev/rfd0\n2dd :S:512:9:160:0:0\n",
       "tar: /dev/rfd0: Invalid argument\n"},
      {{"-tf", "/dev/rfd0empty"}, "empty\n", "tar: /dev/rfd0empty: Invalid argument\n"},
      // 1024-byte sectors need whole sectors per track and per buffer-full.
      {{"-cf", ":0:L:1024:15:154:0:0", "a.txt"},
       nullptr,
       "tar: :0:L:1024:15:154:0:0: Invalid argument\n"},
      {{"-cf", ":0:L:1024:16:154:0:0:5", "a.txt"},
       nullptr,
       "tar: :0:L:1024:16:154:0:0:5: Invalid argument\n"},
      {{"-cbf", "7", ":0:L:1024:16:154:0:0", "a.txt"},
       nullptr,
       "tar: :0:L:1024:16:154:0:0: Invalid argument\n"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.err);
    if (c.config != nullptr) write_file(dir_ / "_tar", c.config);
    run_result r = run(c.args, {{"TARFD0", dir_ / "disk.img"}, {"TARFD1", dir_ / "disk.img"}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, 1);
    shell("rm -f '" + (dir_ / "_tar") + "'");
  }
  EXPECT_TRUE(read_file(dir_ / "disk.img") == blank);
}

TEST_P(Floppy, DrivesThatHoldNothingReadableAreNotReady) {
  format("hd.img", "raw", "2hd");
  write_file(dir_ / "odd.img", std::string(700000, '\xE5'));
  format("broken.img", "d88", "2dd");
  shell("printf '\\377\\377\\377\\000' | dd of='" + (dir_ / "broken.img") +
        "' bs=1 seek=32 conv=notrunc 2>/dev/null");  // the first track past the end
  format("overlap.img", "d88", "2dd");
  shell("printf '\\260\\002\\000\\000' | dd of='" + (dir_ / "overlap.img") +
        "' bs=1 seek=36 conv=notrunc 2>/dev/null");  // track 1 in the bytes of track 0
  const std::vector<std::string> drives = {"",       "nothing.img", "odd.img",
                                           "hd.img", "broken.img",  "overlap.img"};
  for (const std::string& drive : drives) {
    SCOPED_TRACE(drive);
    std::vector<std::pair<std::string, std::string>> env;
    if (!drive.empty()) env.push_back({"TARFD0", dir_ / drive});
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-tf", ":0"}, std::vector<std::string>{"-cf", ":0", "a.txt"}}) {
      run_result r = run(args, env);
      EXPECT_EQ(r.err, "tar: :0: Device not ready\n");
      EXPECT_EQ(r.status, 1);
    }
  }
}

// Another program cuts the image short or writes over its header while the run is writing it:
// the run waits for the rest of its list of names from a FIFO, and the other program changes
// the image between opening the FIFO and writing the names into it. The run's next write finds
// the image changed and ends with the write error line; the image stays as the other program
// left it, never grown back with a hole in front.
TEST_P(Floppy, AnImageChangedWhileTheRunWritesItIsNotWrittenAgain) {
  struct {
    const char* kind;
    const char* change;  // a shell command run in the test's folder
  } cases[] = {
      {"raw", "truncate -s 0 disk.img"},
      {"fdi", "truncate -s 0 disk.img"},
      {"d88", "truncate -s 0 disk.img"},
      {"nfd", "truncate -s 0 disk.img"},
      {"d88", "printf OTHER | dd of=disk.img conv=notrunc 2>/dev/null"},  // the disk's name
      {"nfd", "printf OTHER | dd of=disk.img bs=1 seek=16 conv=notrunc 2>/dev/null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + ": " + c.change);
    format("disk.img", c.kind, "2dd");
    shell("cd '" + dir_.path() + "' && rm -f list.fifo changed.img && mkfifo list.fifo");
    // Opening the FIFO for writing waits until the run opens it for reading; the run then waits
    // for the names. A run that never opens it leaves the helper to time out.
    ASSERT_EQ(shell("cd '" + dir_.path() + "' && timeout 30 sh -c 'exec 3> list.fifo; " + c.change +
                    "; cp disk.img changed.img; echo a.txt >&3' &"),
              0);
    // big.bin fills three buffer-fulls (60 blocks): two are on the image when the run opens
    // the FIFO; the third goes out when a.txt is added, from block 4 of track 4 on.
    run_result r = run({"-cf", ":0", "big.bin", "@list.fifo"}, {{"TARFD0", dir_ / "disk.img"}});
    EXPECT_EQ(r.err, "Write error: code=" + code("0xb0", "0x10") + " trk=4 sec=4 bytes=2560\n");
    EXPECT_EQ(r.status, 2);
    std::string image = read_file(dir_ / "disk.img");
    EXPECT_EQ(image.size(), read_file(dir_ / "changed.img").size());
    EXPECT_TRUE(image == read_file(dir_ / "changed.img"));
  }
}

TEST_P(Floppy, WriteProtectedDisketteGivesTheWriteErrorLine) {
  format("disk.img", "raw", "2dd");
  const std::string blank = read_file(dir_ / "disk.img");
  shell("chmod 0444 '" + (dir_ / "disk.img") + "'");
  run_result r = run({"-cf", ":0", "a.txt"}, {{"TARFD0", dir_ / "disk.img"}});
  EXPECT_EQ(r.err, "Write error: code=" + code("0x70", "0x03") + " trk=0 sec=0 bytes=2048\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(read_file(dir_ / "disk.img") == blank);
}

TEST_P(Floppy, SectorWithAnErrorStatusGivesTheReadErrorLine) {
  format("disk.img", "d88", "2dd");
  std::vector<std::pair<std::string, std::string>> env = {{"TARFD0", dir_ / "disk.img"}};
  ASSERT_EQ(run({"-cf", ":0", "a.txt", "big.bin"}, env).status, 0);
  // The status byte of sector 3 on track 1: behind the 2B0h header, a track of 9 sectors
  // of 16 + 512 bytes, and two sectors.
  size_t status_at = 0x2B0 + 9 * 528 + 2 * 528 + 8;
  std::string image = read_file(dir_ / "disk.img");
  image[status_at] = static_cast<char>(0xB0);
  write_file(dir_ / "disk.img", image);
  run_result r = run({"-tf", ":0"}, env);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Read error: code=" + code("0xb0", "0x10") + " trk=1 sec=0 bytes=4608\n");
  EXPECT_EQ(r.status, 2);
}

TEST_P(Floppy, ArchiveAcrossTwoDiskettesReadsBackWhole) {
  format("one.img", "raw", "2dd");
  format("two.img", "raw", "2dd");
  const std::string data = member_data(1000000);
  write_file(dir_ / "huge.bin", data);
  std::vector<std::pair<std::string, std::string>> env = {{"TARFD0", dir_ / "one.img"},
                                                          {"TARFD1", dir_ / "two.img"}};
  run_result created = run({"-cMyf", ":0", "-f", ":1", "a.txt", "huge.bin"}, env);
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.status, 0);
  std::string second = read_file(dir_ / "two.img");
  EXPECT_EQ(second.substr(0, 13), std::string("tar Volume 2\0", 13));
  EXPECT_EQ(second.substr(512, 8), std::string("huge.bin", 8));
  EXPECT_EQ(second[512 + 156], 'M');

  shell("mkdir '" + (dir_ / "out") + "'");
  run_result extracted = run({"-xyf", ":0", "-f", ":1"}, env, dir_ / "out");
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_TRUE(read_file(dir_ / "out/huge.bin") == data);
  EXPECT_EQ(read_file(dir_ / "out/a.txt"), "alpha\n");
  run_result compared = run({"-kyf", ":0", "-f", ":1"}, env);
  EXPECT_EQ(compared.status, 0) << compared.err;

  // An empty second drive is reported and asked for until the diskette is in.
  shell("mv '" + (dir_ / "two.img") + "' '" + (dir_ / "two.saved") + "'");
  run_setup setup;
  setup.cwd = dir_.path();
  setup.env = env;
  setup.answers = {"!mv two.saved two.img\n", "\n"};
  run_result listed = run_program(program_path(GetParam()), {"-tyf", ":0", "-f", ":1"}, setup);
  const std::string prompt = "Insert volume 2 in :1 and hit return: ";
  EXPECT_EQ(listed.out, "tar Volume 1\na.txt\nhuge.bin\n");
  EXPECT_EQ(listed.err, "tar: :1: Device not ready\n" + prompt + prompt);
  EXPECT_EQ(listed.status, 1);
}

TEST_P(Floppy, ArchiveEndingPastTheLastWholeBufferFullGoesOnTheNextDiskette) {
  // 2,464 blocks of 2HD hold 123 buffer-fulls of 20 blocks and 4 blocks more; this archive
  // ends in those 4, where a reader of buffer-fulls never looks.
  const std::string data = member_data((2464 - 4) * 512);
  write_file(dir_ / "fill.bin", data);
  const std::string geometry = ":0:L:1024:16:154:0:0";
  format("one.img", "raw", "2hd");
  format("two.img", "raw", "2hd");
  std::vector<std::pair<std::string, std::string>> env = {{"TARFD0", dir_ / "one.img"},
                                                          {"TARFD1", dir_ / "two.img"}};
  run_result single = run({"-cf", geometry, "fill.bin"}, env);
  EXPECT_EQ(single.err, "tar: Out of tape (Use -m)\n");
  EXPECT_EQ(single.status, 1);
  const std::string second = ":1:L:1024:16:154:0:0";
  run_result created = run({"-cMyf", geometry, "-f", second, "fill.bin"}, env);
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.status, 0);
  shell("mkdir '" + (dir_ / "out") + "'");
  run_result extracted = run({"-xyf", geometry, "-f", second}, env, dir_ / "out");
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_TRUE(read_file(dir_ / "out/fill.bin") == data);
  // With buffer-fulls of 4 blocks the volume has no such tail, and the archive fits.
  format("one.img", "raw", "2hd");
  EXPECT_EQ(run({"-cbf", "4", geometry, "fill.bin"}, env).status, 0);
  run_result listed = run({"-tbf", "4", geometry}, env);
  EXPECT_EQ(listed.out, "fill.bin\n");
  EXPECT_EQ(listed.status, 0);
}

// Three diskettes' worth over two drives with -y: the rotation comes back to the drive that
// holds volume 1, and the question for a fresh diskette is asked there, as without -y.
TEST_P(Floppy, RotationNeverWritesOverAVolumeOfTheSameRun) {
  const std::string data = member_data(1600000);  // more than two 720 KB diskettes hold
  write_file(dir_ / "huge.bin", data);
  const std::string prompt = "Insert volume 3 in :0 and hit return: ";
  const std::string added = "add huge.bin, 1600000 bytes\n\aVolume 2 in :1\n";
  format("blank.img", "raw", "2dd");
  shell("cd '" + dir_.path() + "' && cp blank.img a.img && cp blank.img b.img");
  run_setup setup;
  setup.cwd = dir_.path();
  setup.env = {{"TARFD0", dir_ / "a.img"}, {"TARFD1", dir_ / "b.img"}};
  setup.input_is_null = true;
  run_result alone =
      run_program(program_path(GetParam()), {"-cvMyf", ":0", "-f", ":1", "huge.bin"}, setup);
  EXPECT_EQ(alone.err, added + prompt + "tar: aborted\n");
  EXPECT_EQ(alone.status, 1);
  std::string first = read_file(dir_ / "a.img");
  EXPECT_EQ(first.substr(0, 13), std::string("tar Volume 1\0", 13));
  EXPECT_TRUE(first.substr(1024, 700000) == data.substr(0, 700000));

  // Someone at the prompt changes the diskette, and the set reads back whole.
  setup.input_is_null = false;
  setup.answers = {"!mv a.img first.img && cp blank.img a.img\n", "\n"};
  run_result changed =
      run_program(program_path(GetParam()), {"-cvMyf", ":0", "-f", ":1", "huge.bin"}, setup);
  EXPECT_EQ(changed.err, added + prompt + prompt);
  EXPECT_EQ(changed.status, 0);
  shell("rm '" + (dir_ / "huge.bin") + "'");
  run_result extracted =
      run({"-xyf", ":0", "-f", ":1", "-f", ":2"},
          {{"TARFD0", dir_ / "first.img"}, {"TARFD1", dir_ / "b.img"}, {"TARFD2", dir_ / "a.img"}});
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(extracted.status, 0);
  EXPECT_TRUE(read_file(dir_ / "huge.bin") == data);
}

TEST_P(Floppy, DisketteChangedAtThePromptIsOpenedAnew) {
  format("a.img", "raw", "2dd");
  format("next.img", "raw", "2dd");
  const std::string data = member_data(1000000);
  write_file(dir_ / "huge.bin", data);
  run_setup setup;
  setup.cwd = dir_.path();
  setup.env = {{"TARFD0", dir_ / "a.img"}, {"PATH", "/usr/bin:/bin"}};
  setup.answers = {"!mv a.img first.img && mv next.img a.img\n", "\n"};
  run_result created = run_program(program_path(GetParam()), {"-cMf", ":0", "huge.bin"}, setup);
  const std::string prompt = "Insert volume 2 in :0 and hit return: ";
  EXPECT_EQ(created.err, prompt + prompt);
  EXPECT_EQ(created.status, 0);
  std::string first = read_file(dir_ / "first.img");
  EXPECT_EQ(first.substr(0, 13), std::string("tar Volume 1\0", 13));
  EXPECT_EQ(read_file(dir_ / "a.img").substr(0, 13), std::string("tar Volume 2\0", 13));
}

// The B-16/J-3100 BIOS moves sectors of the size its parameter table gives, and the table is
// set up once, from the run's first format: a second drive of 512-byte sectors after one of
// 1024 would have it move twice the bytes of each request. Such a drive is not ready, before
// anything moves; the PC-9801 finds no sector of that size on the diskette. Writing and
// reading meet the same refusal, and the second diskette keeps every byte.
TEST_P(Floppy, DriveWhoseFormatDisagreesWithTheFirstOfTheRunIsNotReady) {
  format("v1.img", "raw", "2hd");
  format("v2.img", "raw", "2hd");
  const std::string blank = read_file(dir_ / "v2.img");
  ASSERT_EQ(shell("mkdir '" + dir_ / "src" + "'"), 0);
  const std::string big = member_data(1500000);  // more than a 2HD diskette holds
  write_file(dir_ / "src/big.bin", big);
  const std::string second = ":1:L:512:8:154:0:0";
  const std::string refused = "tar: " + second + ": Device not ready\n";
  const std::string prompt = "Insert volume 2 in " + second + " and hit return: ";
  // Both ends of input at the prompt count: the first as return, the second gives up.
  const std::string dialogue = refused + prompt + refused + prompt + "tar: aborted\n";
  std::vector<std::pair<std::string, std::string>> drives = {{"TARFD0", dir_ / "v1.img"},
                                                             {"TARFD1", dir_ / "v2.img"}};

  run_result written =
      run({"-cMyf", ":0:L:1024:16:154:0:0", "-f", second, "big.bin"}, drives, dir_ / "src");
  EXPECT_EQ(written.status, 1);
  EXPECT_EQ(written.out, "");
  EXPECT_EQ(written.err, dialogue);
  EXPECT_EQ(read_file(dir_ / "v2.img"), blank);
  std::string first = read_file(dir_ / "v1.img");
  EXPECT_EQ(first.substr(0, 13), std::string("tar Volume 1\0", 13));
  EXPECT_EQ(first.substr(1024, 4096), big.substr(0, 4096));

  run_result listed = run({"-tyf", ":0:L:1024:16:154:0:0", "-f", second}, drives);
  EXPECT_EQ(listed.status, 1);
  EXPECT_EQ(listed.out, "tar Volume 1\nbig.bin\n");
  EXPECT_EQ(listed.err, dialogue);
  EXPECT_EQ(read_file(dir_ / "v2.img"), blank);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Floppy, ::testing::ValuesIn(both_programs()));

}  // namespace
