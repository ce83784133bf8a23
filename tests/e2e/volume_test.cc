// Archives across volumes: reading byte-built volume pairs through the rotation and the
// prompt, the wrong volumes, the end of input, and writing across a full volume.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/harness.h"

namespace {

constexpr long long volume_time = 1000000000;
constexpr long long member_time = 999;
const std::string prompt2_v1 = "Insert volume 2 in v1 and hit return: ";
const std::string prompt2_v2 = "Insert volume 2 in v2 and hit return: ";

std::string member_data(size_t length) {
  std::string data(length, '\0');
  for (size_t i = 0; i < length; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  return data;
}

// A header block with the continuation's offset field at 369 (checksum made again).
std::string continuation_header(const std::string& name, long long size, long long offset) {
  std::string block = header_block(name, 0100644, size, member_time, 'M');
  char text[16];
  std::snprintf(text, sizeof text, "%11llo ", offset);
  block.replace(369, 12, text, 12);
  unsigned sum = 256;
  for (size_t i = 0; i < 512; ++i)
    if (i < 148 || i >= 156) sum += static_cast<unsigned char>(block[i]);
  std::snprintf(text, sizeof text, "%6o ", sum & 0xFFFF);
  block.replace(148, 7, text, 7);
  return block;
}

std::string volume_header(int number, long long time = volume_time) {
  return header_block("tar Volume " + std::to_string(number), 0, 0, time, 'V');
}

// data.bin, 1500 bytes, cut after 1024 bytes at the end of volume 1.
const std::string data = member_data(1500);
const std::string volume1 = volume_header(1) +
                            header_block("data.bin", 0100644, 1500, member_time, '0') +
                            data.substr(0, 1024);
const std::string volume2 = volume_header(2) + continuation_header("data.bin", 476, 1024) +
                            pad_to_block(data.substr(1024)) + zero_blocks(2);

class VolumeRead : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, run_setup setup = {}) {
    setup.cwd = dir_.path();
    return run_program(program_path(GetParam()), args, setup);
  }
  temp_dir dir_;
};

TEST_P(VolumeRead, RotationTakesTheNextNameWithoutAsking) {
  for (const char* blocking : {"20", "2"}) {
    write_file(dir_ / "v1", volume1);
    write_file(dir_ / "v2", volume2);
    run_result x = run({"-xvyb", blocking, "-f", "v1", "-f", "v2"});
    EXPECT_EQ(x.err, "extract data.bin, 1500 bytes\n\aVolume 2 in v2\n") << blocking;
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(read_file(dir_ / "data.bin"), data);
    run_result k = run({"-kyb", blocking, "-f", "v1", "-f", "v2"});
    EXPECT_EQ(k.status, 0) << k.err;
  }
  // Without -v the change is silent.
  run_result quiet = run({"-xyf", "v1", "-f", "v2"});
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.status, 0);
}

// With a single name, -y asks all the same.
TEST_P(VolumeRead, PromptAnswersReturnAndCommands) {
  for (const char* command : {"-xf", "-xyf"}) {
    write_file(dir_ / "v1", volume1);
    write_file(dir_ / "good", volume2);
    run_setup setup;
    setup.answers = {"z\n", "!cp good v1\n", "\n"};  // an unknown letter asks again
    run_result r = run({command, "v1"}, setup);
    EXPECT_EQ(r.err, prompt2_v1 + prompt2_v1 + prompt2_v1) << command;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir_ / "data.bin"), data);
  }
}

TEST_P(VolumeRead, CommandGoesThroughComspec) {
  write_file(dir_ / "v1", volume1);
  write_file(dir_ / "good", volume2);
  write_file(dir_ / "shell",
             "#!/bin/sh\n[ \"$1\" = /C ] || exit 9\nshift\nexec /bin/sh -c \"$1\"\n");
  shell("chmod +x '" + (dir_ / "shell") + "'");
  run_setup setup;
  setup.env = {{"COMSPEC", dir_ / "shell"}};
  setup.answers = {"!cp good v1 && echo swapped >&2\n", "\r\n"};
  run_result r = run({"-xf", "v1"}, setup);
  EXPECT_EQ(r.err, prompt2_v1 + "swapped\n" + prompt2_v1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "data.bin"), data);
}

// The program ignores SIGXFSZ so that a file-size limit is a full disk; a command of the "!"
// answer starts with the signal as the program found it (here at its default).
TEST_P(VolumeRead, CommandGetsTheFileSizeSignalAsTheProgramFoundIt) {
  write_file(dir_ / "v1", volume1);
  write_file(dir_ / "good", volume2);
  run_setup setup;
  setup.file_size_limit = 1 << 30;
  setup.size_signal_default = true;
  setup.answers = {"!grep SigIgn /proc/self/status >ignored\n", "!cp good v1\n", "\n"};
  run_result r = run({"-xf", "v1"}, setup);
  EXPECT_EQ(r.status, 0) << r.err;
  std::string line = read_file(dir_ / "ignored");
  ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
  unsigned long long ignored = std::strtoull(line.c_str() + 7, nullptr, 16);
  EXPECT_EQ(ignored >> (SIGXFSZ - 1) & 1, 0u) << line;
}

TEST_P(VolumeRead, QuitAborts) {
  write_file(dir_ / "v1", volume1);
  run_setup setup;
  setup.answers = {"q\n"};
  run_result r = run({"-xf", "v1"}, setup);
  EXPECT_EQ(r.err, prompt2_v1 + "tar: aborted\n");
  EXPECT_EQ(r.status, 1);
}

// Each wrong volume is named, and the same volume is asked for again (also after -y).
TEST_P(VolumeRead, WrongVolumesAreRefusedAndAskedForAgain) {
  std::string data_header = header_block("data.bin", 0100644, 1500, member_time, '0');
  std::string rest = pad_to_block(data.substr(1024)) + zero_blocks(2);
  struct {
    const char* what;
    std::string volume;
    std::string message;
  } cases[] = {
      {"member", data_header + rest, "No volume header\n"},
      {"bad checksum", std::string("x") + volume2.substr(1), "No volume header\n"},
      {"empty", "", "tar: can't read\n"},
      {"other archive", volume_header(2, volume_time + 1) + volume2.substr(512),
       "Volume timestamp doesn't match\n"},
      {"volume 3", volume_header(3) + volume2.substr(512), "Expecting #2, but #3\n"},
      {"volume 1", volume1, "Expecting #2, but #1\n"},
      {"no M", volume_header(2) + rest, "data.bin doesn't continue\n"},
      {"other name", volume_header(2) + continuation_header("other", 476, 1024) + rest,
       "data.bin doesn't continue\n"},
      {"size", volume_header(2) + continuation_header("data.bin", 475, 1024) + rest,
       "data.bin file size different\n"},
      {"offset", volume_header(2) + continuation_header("data.bin", 476, 1023) + rest,
       "data.bin file size different\n"},
  };
  for (const auto& c : cases) {
    write_file(dir_ / "v1", volume1);
    write_file(dir_ / "v2", c.volume);
    write_file(dir_ / "good", volume2);
    run_setup setup;
    setup.answers = {"!cp good v2\n", "\n"};
    run_result r = run({"-xyf", "v1", "-f", "v2"}, setup);
    if (c.message == "tar: can't read\n") {
      EXPECT_EQ(r.err, c.message) << c.what;
      EXPECT_EQ(r.status, 1) << c.what;
      continue;
    }
    EXPECT_EQ(r.err, c.message + prompt2_v2 + prompt2_v2) << c.what;
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(read_file(dir_ / "data.bin"), data) << c.what;
  }
}

TEST_P(VolumeRead, SecondEndOfInputEndsTheRun) {
  write_file(dir_ / "v1", volume1);
  run_setup setup;
  setup.input_is_null = true;
  run_result r = run({"-xf", "v1"}, setup);
  EXPECT_EQ(r.err, prompt2_v1 + "Expecting #2, but #1\n" + prompt2_v1 + "tar: aborted\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(VolumeRead, FileWithoutEndMarkAsksForVolumeTwoOfTheSameName) {
  write_file(dir_ / "v1",
             header_block("a.txt", 0100644, 3, member_time, '0') + pad_to_block("abc"));
  run_result r = run({"-xf", "v1"});
  EXPECT_EQ(r.err, prompt2_v1 + "No volume header\n" + prompt2_v1 + "tar: aborted\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file(dir_ / "a.txt"), "abc");
}

TEST_P(VolumeRead, StandardInputWithoutEndMarkIsMissingIt) {
  run_setup setup;
  setup.input = volume1;
  run_result r = run({"-xf", "-"}, setup);
  EXPECT_EQ(r.err, "tar: Missing end mark\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(VolumeRead, VolumeThatCannotBeOpenedIsReportedAndAskedFor) {
  write_file(dir_ / "v1", volume1);
  write_file(dir_ / "good", volume2);
  run_setup setup;
  setup.answers = {"!cp good v2\n", "\n"};
  run_result r = run({"-xyf", "v1", "-f", "v2"}, setup);
  EXPECT_EQ(r.err, "tar: v2: No such file or directory\n" + prompt2_v2 + prompt2_v2);
  EXPECT_EQ(r.status, 1);  // the report counts
  EXPECT_EQ(read_file(dir_ / "data.bin"), data);
}

// An answer that fills the read without its line end would run a command cut short: it is
// refused whole, read to its line end, and the question comes again.
TEST_P(VolumeRead, AnswerThatFillsTheReadIsRefusedWhole) {
  struct {
    size_t length;  // of the answer before its line end
    bool runs;
  } cases[] = {{79, true}, {80, false}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    std::filesystem::remove(dir_ / "ran");
    write_file(dir_ / "v1", volume1);
    std::string command = "!touch ran";
    command.resize(c.length, ' ');
    run_setup setup;
    setup.answers = {command + "\n", "q\n"};
    run_result r = run({"-xf", "v1"}, setup);
    std::string refused = c.runs ? "" : "tar: Answer too long\n";
    EXPECT_EQ(r.err, prompt2_v1 + refused + prompt2_v1 + "tar: aborted\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(file_exists(dir_ / "ran"), c.runs);
  }
}

// A script that writes its answers ahead into the pipe, all at once: each question takes one
// line, and the lines behind it wait for the questions they answer.
TEST_P(VolumeRead, AnswersWrittenAheadAreTakenALineAQuestion) {
  write_file(dir_ / "v1", volume1);
  write_file(dir_ / "good", volume2);
  run_setup setup;
  setup.input = "!touch B\ntouch C\n!cp good v1\n\n";
  run_result r = run({"-xf", "v1"}, setup);
  EXPECT_EQ(r.err, prompt2_v1 + prompt2_v1 + prompt2_v1 + prompt2_v1);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(file_exists(dir_ / "B"));
  EXPECT_FALSE(file_exists(dir_ / "C"));  // an answer that is no command, asked again
  EXPECT_EQ(read_file(dir_ / "data.bin"), data);
}

INSTANTIATE_TEST_SUITE_P(Both, VolumeRead, ::testing::ValuesIn(both_programs()));

long long octal_at(const std::string& bytes, size_t offset) {
  return std::strtoll(bytes.substr(offset, 12).c_str(), nullptr, 8);
}

class VolumeWrite : public VolumeRead {};

// A DOS file that fills up (a file-size limit) ends volume 1 on a record boundary; volume
// 2 begins with its volume header and the continuation of the member that was cut. Reading
// passes over the member's data on volume 1 up to the file's end and no further (a volume
// of 300 records is passed over by seeking), so the continuation's count still fits.
TEST_P(VolumeWrite, FullFileContinuesOnTheNextName) {
  struct {
    const char* blocking;
    long long record;
    long long records;  // on volume 1
  } cases[] = {{"4", 2048, 3}, {"0", 10240, 3}, {"2", 1024, 300}};
  for (const auto& c : cases) {
    long long on_first = c.records * c.record - 1024;  // behind the volume and member headers
    std::string big = member_data(static_cast<size_t>(on_first + 3000));
    write_file(dir_ / "big.bin", big);
    run_setup setup;
    setup.file_size_limit = c.records * c.record + 700;  // the next write fits only in part
    run_result r = run({"-cvMyb", c.blocking, "-f", "v1", "-f", "v2", "big.bin"}, setup);
    EXPECT_EQ(r.err, "add big.bin, " + std::to_string(big.size()) + " bytes\n\aVolume 2 in v2\n")
        << c.blocking;
    EXPECT_EQ(r.status, 0);

    std::string first = read_file(dir_ / "v1");
    std::string second = read_file(dir_ / "v2");
    ASSERT_EQ(first.size(), static_cast<size_t>(c.records * c.record)) << c.blocking;
    ASSERT_EQ(second.size(), 1024u + 3072u + 1024u) << c.blocking;
    EXPECT_EQ(first.substr(0, 13), "tar Volume 1" + std::string(1, '\0'));
    EXPECT_EQ(first.substr(1024), big.substr(0, static_cast<size_t>(on_first)));
    EXPECT_EQ(second.substr(0, 13), "tar Volume 2" + std::string(1, '\0'));
    EXPECT_EQ(second[156], 'V');
    EXPECT_EQ(second.substr(136, 12), first.substr(136, 12));  // one time stamp
    EXPECT_EQ(second.substr(512, 8), std::string("big.bin\0", 8));
    EXPECT_EQ(second[512 + 156], 'M');
    EXPECT_EQ(octal_at(second, 512 + 124), 3000);
    EXPECT_EQ(octal_at(second, 512 + 369), on_first);
    EXPECT_EQ(second.substr(512 + 381, 131), std::string(131, '\0'));
    EXPECT_EQ(second.substr(1024),
              pad_to_block(big.substr(static_cast<size_t>(on_first))) + zero_blocks(2));

    run_result t = run({"-tyb", c.blocking, "-f", "v1", "-f", "v2"});
    EXPECT_EQ(t.out, "tar Volume 1\nbig.bin\n");
    EXPECT_EQ(t.err, "");
    EXPECT_EQ(t.status, 0);
    std::filesystem::remove(dir_ / "big.bin");
    run_result x = run({"-xyb", c.blocking, "-f", "v1", "-f", "v2"});
    EXPECT_EQ(x.err, "");
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(read_file(dir_ / "big.bin"), big);
    run_result k = run({"-kyb", c.blocking, "-f", "v1", "-f", "v2"});
    EXPECT_EQ(k.status, 0) << k.err;
  }
}

TEST_P(VolumeWrite, OneNameAsksForTheNextVolume) {
  std::string big = member_data(3 * 2048 - 1024 + 3000);
  write_file(dir_ / "big.bin", big);
  run_setup setup;
  setup.file_size_limit = 3 * 2048 + 700;
  setup.answers = {"!mv v1 part1\n", "\n"};
  run_result r = run({"-cMb", "4", "-f", "v1", "big.bin"}, setup);
  EXPECT_EQ(r.err, prompt2_v1 + prompt2_v1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "part1").size(), 3u * 2048u);
  std::filesystem::remove(dir_ / "big.bin");
  run_result x = run({"-xyb", "4", "-f", "part1", "-f", "v1"});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(dir_ / "big.bin"), big);
}

// The line end behind a command written at once with it is the return of the next question.
TEST_P(VolumeWrite, ReturnWrittenAheadBehindACommandIsTheNextAnswer) {
  std::string big = member_data(3 * 2048 - 1024 + 3000);
  write_file(dir_ / "big.bin", big);
  run_setup setup;
  setup.file_size_limit = 3 * 2048 + 700;
  setup.input = "!mv v1 part1\n\n";
  run_result r = run({"-cMb", "4", "-f", "v1", "big.bin"}, setup);
  EXPECT_EQ(r.err, prompt2_v1 + prompt2_v1);
  EXPECT_EQ(r.status, 0);
  std::filesystem::remove(dir_ / "big.bin");
  run_result x = run({"-xyb", "4", "-f", "part1", "-f", "v1"});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(dir_ / "big.bin"), big);
}

// Without a terminal nobody changes the medium: an end of input at a prompt whose volume
// would go to a name that holds a volume of this run ends the run, and that volume stays
// whole. A name not yet written takes the end of input as return, as before.
TEST_P(VolumeWrite, EndOfInputNeverSendsAVolumeWhereOneWasWritten) {
  const long long record = 2048;
  const long long on_first = 3 * record - 1024;  // behind the volume and member headers
  std::string big = member_data(static_cast<size_t>(on_first + 2 * 3 * record));
  write_file(dir_ / "big.bin", big);
  struct {
    std::vector<std::string> names;
    std::string dialogue;
  } cases[] = {
      {{"-f", "v1"}, prompt2_v1 + "tar: aborted\n"},
      {{"-f", "v1", "-f", "v2"},
       prompt2_v2 + "Insert volume 3 in v1 and hit return: tar: aborted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.size());
    std::filesystem::remove(dir_ / "v1");
    std::filesystem::remove(dir_ / "v2");
    run_setup setup;
    setup.input_is_null = true;
    setup.timeout_seconds = 20;
    setup.file_size_limit = 3 * record + 700;
    std::vector<std::string> args = {"-cMb", "4"};
    args.insert(args.end(), c.names.begin(), c.names.end());
    args.push_back("big.bin");
    run_result r = run(args, setup);
    EXPECT_EQ(r.err, c.dialogue);
    EXPECT_EQ(r.status, 1);
    std::string first = read_file(dir_ / "v1");
    ASSERT_EQ(first.size(), static_cast<size_t>(3 * record));
    EXPECT_EQ(first.substr(0, 13), "tar Volume 1" + std::string(1, '\0'));
    EXPECT_EQ(first.substr(1024), big.substr(0, static_cast<size_t>(on_first)));
    if (c.names.size() > 2) {
      EXPECT_EQ(read_file(dir_ / "v2").substr(0, 13), "tar Volume 2" + std::string(1, '\0'));
    }
  }
}

TEST_P(VolumeWrite, FloppyAsksForTheNextDiskette) {
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && '" + tool_program("fdimage") +
                  "' 2dd blank.img && cp blank.img drive.img"),
            0);
  std::string big = member_data(1000000);  // more than a 720 KB diskette holds
  write_file(dir_ / "big.bin", big);
  run_setup setup;
  setup.env = {{"TARFD0", "drive.img"}};
  setup.answers = {"!mv drive.img first.img && cp blank.img drive.img\n", "\n"};
  const std::string prompt = "Insert volume 2 in /dev/rfd0 and hit return: ";
  run_result r = run({"-cMf", "/dev/rfd0", "big.bin"}, setup);
  EXPECT_EQ(r.err, prompt + prompt);
  EXPECT_EQ(r.status, 0);
  std::string first = read_file(dir_ / "first.img");
  std::string second = read_file(dir_ / "drive.img");
  EXPECT_EQ(second.substr(0, 13), std::string("tar Volume 2\0", 13));
  EXPECT_EQ(second.substr(136, 12), first.substr(136, 12));
  EXPECT_EQ(second.substr(512, 8), std::string("big.bin\0", 8));
  EXPECT_EQ(second[512 + 156], 'M');

  std::filesystem::remove(dir_ / "big.bin");
  run_setup two_drives;
  two_drives.env = {{"TARFD0", "first.img"}, {"TARFD1", "drive.img"}};
  run_result x = run({"-xvyf", "/dev/rfd0", "-f", "/dev/rfd1"}, two_drives);
  EXPECT_EQ(x.err, "extract big.bin, 1000000 bytes\n\aVolume 2 in /dev/rfd1\n");
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(read_file(dir_ / "big.bin"), big);
}

// The names are taken in turn without a question while they are fresh; a file that holds a
// volume of the run is never written over, also under -y: the question comes, and comes
// again while the file is still there.
TEST_P(VolumeWrite, NamesAreTakenInTurnUntilOneHoldsAVolume) {
  std::string big = member_data(9000);
  write_file(dir_ / "big.bin", big);
  const std::string prompt4 = "Insert volume 4 in A and hit return: ";
  const std::string turns = "add big.bin, 9000 bytes\n\aVolume 2 in B\n\aVolume 3 in C\n";
  run_setup setup;
  setup.file_size_limit = 4096;
  run_result r = run({"-cvMyb", "2", "-f", "A", "-f", "B", "-f", "C", "big.bin"}, setup);
  EXPECT_EQ(r.err, turns + prompt4 + "tar: aborted\n");
  EXPECT_EQ(r.status, 1);
  std::string first = read_file(dir_ / "A");
  EXPECT_EQ(first.substr(0, 13), "tar Volume 1" + std::string(1, '\0'));
  EXPECT_EQ(first.substr(1024), big.substr(0, 3072));

  // A return alone leaves volume 1 there; moved aside, the name is fresh again.
  setup.answers = {"\n", "!mv A A.1\n", "\n"};
  r = run({"-cvMyb", "2", "-f", "A", "-f", "B", "-f", "C", "big.bin"}, setup);
  EXPECT_EQ(r.err, turns + prompt4 + "A holds volume 1\n" + prompt4 + prompt4);
  EXPECT_EQ(r.status, 0);
  // The same volume 1 as the first run's, but for the time and check sum of its volume
  // header: the second run may have begun a second later.
  std::string again = read_file(dir_ / "A.1");
  EXPECT_EQ(again.substr(0, 136), first.substr(0, 136));
  EXPECT_EQ(again.substr(156), first.substr(156));
  std::filesystem::remove(dir_ / "big.bin");
  run_result x = run({"-xyb", "2", "-f", "A.1", "-f", "B", "-f", "C", "-f", "A"});
  EXPECT_EQ(x.status, 0) << x.err;
  EXPECT_EQ(read_file(dir_ / "big.bin"), big);
}

// Volumes of two records, each taken up by the volume and continuation headers alone.
TEST_P(VolumeWrite, VolumeWithNoRoomBehindItsHeadersCannotBeWritten) {
  write_file(dir_ / "big.bin", member_data(9000));
  run_setup setup;
  setup.file_size_limit = 1024;
  setup.timeout_seconds = 20;
  run_result r = run({"-cvMyb", "2", "-f", "A", "-f", "B", "big.bin"}, setup);
  EXPECT_EQ(r.err, "add big.bin, 9000 bytes\n\aVolume 2 in B\ntar: can't write\n");
  EXPECT_EQ(r.status, 1);
  std::string second = read_file(dir_ / "B");
  ASSERT_EQ(second.size(), 1024u);
  EXPECT_EQ(second[156], 'V');
  EXPECT_EQ(second[512 + 156], 'M');
}

TEST_P(VolumeWrite, FullFileWithoutMultiVolumeIsOutOfTape) {
  write_file(dir_ / "big.bin", member_data(30000));
  run_setup setup;
  setup.file_size_limit = 10240;
  run_result r = run({"-cf", "v1", "big.bin"}, setup);
  EXPECT_EQ(r.err, "tar: Out of tape (Use -m)\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(VolumeWrite, MultiVolumeWritingNeedsTwoBlocksPerRecord) {
  write_file(dir_ / "v1", "keep");
  for (const char* command : {"-cMb", "-rMb"}) {
    run_result r = run({command, "1", "-f", "v1", "v1"});
    EXPECT_EQ(r.err, "tar: Bad blocking factor\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file(dir_ / "v1"), "keep");
}

INSTANTIATE_TEST_SUITE_P(Both, VolumeWrite, ::testing::ValuesIn(both_programs()));

}  // namespace
