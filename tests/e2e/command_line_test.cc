// The command words through both programs: the usage text, the failure table, the choice of
// the archive name and where the file arguments begin.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// Runs both programs with chosen command words and checks standard output, standard error and the
// exit status word for word. SetUp gives each test its own directory with a.tar, an archive of one
// empty member, and run() starts the program there. A listing that shows "one" therefore proves
// that the words were understood and reached the command. The usage text is the same for both
// programs; only the banner in front of it differs.
const char usage_text[] =
    "Usage: tar command[option...] file...\n"
    "command:\n"
    "\t-c\tcreate new tape and writes files to tape\n"
    "\t-k\tcompare files in tape & files in disk\n"
    "\t-r\tadd files to tape\n"
    "\t-t\tprint table of contents\n"
    "\t-x\textract files from tape\n"
    "option:\n"
    "\t-a\tdo ASCII conversion\n"
    "\t-b N\tset blocking factor N\n"
    "\t-f X\tchange archive's name as X (default $TAPE)\n"
    "\t-g\tcreate GNUtar compatible header\n"
    "\t-M\tstore files into multiple volumes\n"
    "\t-N F\tstore files newer than file F\n"
    "\t-N mm/dd/yyyy\tstore files newer than given date\n"
    "\t-v\tverbose mode\n"
    "\t-y\tsuppress waiting user resp.\n"
    "\t-C D\twork in directory D once the archive is open\n"
    "\t-l\tkeep the members' own long names (-x, -k)\n"
    "\t-O\textract files to standard output\n";

// Only "pc98" selects the first banner; any other program name gets the second, so a further
// program would need its own branch here.
std::string banner_of(const std::string& which) {
  if (which == "pc98") {
    return "Tape ARchiver for PC-9801, ver 2.00\n"
           "Written by the original author; PC-9801 version by its porter\n";
  }
  return "Tape ARchiver for B-16/J-3100, ver 2.00\n"
         "Written by the original author; PC-9801 version by its porter; B-16/J-3100 version "
         "by its second porter\n";
}

class CommandLineTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Size 0 means that no data blocks follow the header; the two zero blocks are the end mark.
    write_file(dir_ / "a.tar", header_block("one", 0100644, 0, 0, '0') + zero_blocks(2));
  }
  // setup is taken by value, so a caller can use the same one for several runs; its cwd is
  // overwritten in the copy.
  run_result run(const std::vector<std::string>& words, run_setup setup = {}) {
    setup.cwd = dir_.path();
    return run_program(program_path(GetParam()), words, setup);
  }
  const temp_dir& dir() const { return dir_; }

 private:
  temp_dir dir_;
};

TEST_P(CommandLineTest, NoWordGivesBannerCreditAndUsage) {
  run_result r = run({});
  EXPECT_EQ(r.out, "");
  // Without a word the same text goes to standard error with status 2, while a rejected word gives
  // one line and status 1.
  EXPECT_EQ(r.err, banner_of(GetParam()) + usage_text);
  EXPECT_EQ(r.status, 2);
}

TEST_P(CommandLineTest, HelpAndVersionAnswerOnStandardOutputOnlyAsTheFirstWholeWord) {
  run_result help = run({"--help"});
  EXPECT_EQ(help.out, banner_of(GetParam()) + usage_text);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.status, 0);
  // The words behind --version are not acted on: a.tar could be listed, yet only the banner comes
  // out.
  run_result version = run({"--version", "-tf", "a.tar"});
  EXPECT_EQ(version.out, banner_of(GetParam()));
  EXPECT_EQ(version.err, "");
  EXPECT_EQ(version.status, 0);
  struct other {
    std::vector<std::string> words;
    const char* err;
  };
  // In the last case f takes the next word as the archive's name, so --version fails as a missing
  // file and not as an option.
  const other others[] = {
      {{"--hel"}, "tar: --hel: Bad option\n"},
      {{"--helpx"}, "tar: --helpx: Bad option\n"},
      {{"--HELP"}, "tar: --HELP: Bad option\n"},
      {{"-t", "--help"}, "tar: --help: Bad option\n"},
      {{"-tf", "--version"}, "tar: --version: No such file or directory\n"},
  };
  for (const other& o : others) {
    SCOPED_TRACE(o.words.back());
    run_result r = run(o.words);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, o.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_P(CommandLineTest, EveryFailureOfTheOptionWordsHasItsLine) {
  struct failure {
    std::vector<std::string> words;
    const char* err;
  };
  std::vector<std::string> ten_archives = {"-t"};
  for (int i = 0; i < 10; ++i) ten_archives.insert(ten_archives.end(), {"-f", "a.tar"});
  // The line names the word taken last, not always the one with the bad letter: in "-fq ARCH" f
  // has already taken ARCH when q is refused, and in "-tfb a.tar" nothing is left for b. A date
  // needs its slashes, may not have an hour alone, and 12/31/1969 lies before the epoch.
  const failure failures[] = {
      {{"-tq"}, "tar: -tq: Bad option\n"},
      {{"tvf"}, "tar: tvf: Bad option\n"},
      {{"-fq", "ARCH"}, "tar: ARCH: Bad option\n"},
      {{"-t", "--"}, "tar: --: Bad option\n"},
      {{"-tb"}, "tar: -tb: Bad option\n"},
      {{"-tf"}, "tar: -tf: Bad option\n"},
      {{"-t", "-N"}, "tar: -N: Bad option\n"},
      {{"-tfb", "a.tar"}, "tar: a.tar: Bad option\n"},
      {{"-t", "-t"}, "tar: -t: 2 or more commands\n"},
      {{"-tx"}, "tar: -tx: 2 or more commands\n"},
      {{"-ft", "a.tar", "-c"}, "tar: -c: 2 or more commands\n"},
      {ten_archives, "tar: Too many -f\n"},
      {{"-tN", "12-25-1990"}, "tar: 12-25-1990: Bad date\n"},
      {{"-tN", "12/25/1990 13"}, "tar: 12/25/1990 13: Bad date\n"},
      {{"-tN", "12/31/1969"}, "tar: 12/31/1969: Bad date\n"},
      {{"-v"}, "tar: No command specified\n"},
      {{"-"}, "tar: No command specified\n"},
  };
  for (const failure& f : failures) {
    std::string words;
    for (const std::string& w : f.words) words += " " + w;
    SCOPED_TRACE(words);
    run_result r = run(f.words);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, f.err);
    EXPECT_EQ(r.status, 1);
  }
}

TEST_P(CommandLineTest, AcceptedOptionWordsReachTheCommand) {
  // With this file present, -N takes 12-25-1990 as a file's name; without it the same word is a
  // bad date in the failure table.
  write_file(dir() / "12-25-1990", "");
  // Nine is the largest number of -f accepted; the failure table refuses ten.
  std::vector<std::string> nine_archives = {"t"};
  for (int i = 0; i < 9; ++i) nine_archives.insert(nine_archives.end(), {"-f", "a.tar"});
  // Letters that need a word take the following words in their own order: in "-tfb a.tar 20" f
  // gets a.tar and b gets 20.
  const std::vector<std::string> accepted[] = {
      {"tf", "a.tar"},
      {"-tf", "a.tar"},
      {"-t", "-f", "a.tar", "-v", "-V", "-a", "-g", "-M", "-m", "-y"},
      {"-tfb", "a.tar", "20"},
      {"-tfN", "a.tar", "12-25-1990"},
      {"-tfN", "a.tar", "12/25/1990 13:30:15"},
      {"-tfN", "a.tar", "12/25/90"},
      nine_archives,
  };
  for (const std::vector<std::string>& words : accepted) {
    std::string text;
    for (const std::string& w : words) text += " " + w;
    SCOPED_TRACE(text);
    run_result r = run(words);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    // A search instead of an equal text, since one of the word lists asks for -v.
    EXPECT_NE(r.out.find("one\n"), std::string::npos);
  }
}

TEST_P(CommandLineTest, FileArgumentsBeginAtTheFirstWordThatIsNoOption) {
  // The lone "-" ends the options, so -x is looked up as a member's name and is not a second
  // command.
  run_result r = run({"-tf", "a.tar", "-", "-x", "one"});
  EXPECT_EQ(r.out, "one\n");
  EXPECT_EQ(r.err, "tar: -: not in archive\ntar: -x: not in archive\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(CommandLineTest, ArchiveNameComesFromTapeThenTardev) {
  write_file(dir() / "b.tar", header_block("two", 0100644, 0, 0, '0') + zero_blocks(2));
  run_setup tape;
  // Both variables are set to different archives, so the listed member tells which one was used;
  // -f goes before both.
  tape.env = {{"TAPE", "a.tar"}, {"TARDEV", "b.tar"}};
  EXPECT_EQ(run({"t"}, tape).out, "one\n");
  EXPECT_EQ(run({"tf", "b.tar"}, tape).out, "two\n");

  run_setup tardev;
  tardev.env = {{"TARDEV", "b.tar"}};
  EXPECT_EQ(run({"t"}, tardev).out, "two\n");

  run_setup empty_tape;
  // TAPE being set is enough to keep TARDEV out: b.tar exists, yet the run ends with an error
  // instead of listing it.
  empty_tape.env = {{"TAPE", ""}, {"TARDEV", "b.tar"}};
  run_result r = run({"t"}, empty_tape);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tar: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLineTest, testing::ValuesIn(both_programs()));

}  // namespace
