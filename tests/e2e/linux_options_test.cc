// The conventions a Linux user reaches for: -C (work in a folder once the archive is open)
// and -O (members' data to standard output), held against GNU tar's -C and -O on the same
// archive; PATH in its Linux form for the configuration file.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

// 1990-12-25 13:30:14 UTC: an even second, as DOS keeps file times.
constexpr long long tree_time = 662131814;

class LinuxOptions : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, run_setup setup = {}) {
    std::vector<std::string> argv = {program_path(GetParam())};
    argv.insert(argv.end(), args.begin(), args.end());
    if (setup.cwd.empty()) setup.cwd = dir_.path();
    return run_program(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()), setup);
  }
  // A tree whose names are DOS names already, so that both programs restore the same names;
  // big.bin spans several records. GNU tar archives it as tree.tar (gnu format).
  void make_tree() {
    ASSERT_EQ(shell("mkdir -p '" + dir_ / "tree/sub" + "'"), 0);
    write_file(dir_ / "tree/big.bin", patterned(70000, 3));
    write_file(dir_ / "tree/notes.txt", "one\ntwo\n");
    write_file(dir_ / "tree/sub/x.c", "int main(void) { return 0; }\n");
    ASSERT_EQ(shell("cd '" + dir_.path() + "' && touch -d @" + std::to_string(tree_time) +
                    " tree/* tree/sub/* && tar --sort=name -cf tree.tar tree"),
              0);
  }
  temp_dir dir_;
};

INSTANTIATE_TEST_SUITE_P(Both, LinuxOptions, ::testing::ValuesIn(both_programs()));

TEST_P(LinuxOptions, ExtractionWithCFolderGivesGnuTarsTree) {
  make_tree();
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && mkdir gnu ours && tar -xf tree.tar -C gnu"), 0);
  run_result r = run({"-xvf", "tree.tar", "-C", "ours"});
  EXPECT_EQ(r.err,
            "extract tree/, 0 bytes\nextract tree/big.bin, 70000 bytes\n"
            "extract tree/notes.txt, 8 bytes\nextract tree/sub/, 0 bytes\n"
            "extract tree/sub/x.c, 29 bytes\n");
  EXPECT_EQ(r.status, 0);
  // The same files with the same bytes and times; nothing beside the folder.
  EXPECT_EQ(shell("cd '" + dir_.path() + "' && diff -r gnu ours && " +
                  "[ \"$(cd gnu && find . -type f -exec stat -c '%n %Y' {} + | sort)\" = " +
                  "\"$(cd ours && find . -type f -exec stat -c '%n %Y' {} + | sort)\" ] && " +
                  "[ \"$(ls)\" = \"$(printf 'gnu\\nours\\ntree\\ntree.tar')\" ]"),
            0);
  // Comparing and listing work in the folder too.
  r = run({"-kf", "tree.tar", "-C", "ours"});
  EXPECT_EQ(r.err, "No differences found\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(LinuxOptions, CreationWithCFolderReadsThereAndWritesTheArchiveHere) {
  make_tree();
  // Without file arguments the folder's whole content is added, as tar -C tree . would.
  run_result r = run({"-cf", "new.tar", "-C", "tree"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(file_exists(dir_ / "new.tar"));
  EXPECT_FALSE(file_exists(dir_ / "tree/new.tar"));
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && mkdir back && tar -xf new.tar -C back && " +
                  "diff -r tree back"),
            0);
  // Appending in the folder: the archive named from here, the file from there.
  r = run({"-rf", "new.tar", "-C", "tree/sub", "x.c"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(shell("cd '" + dir_.path() + "' && tar -tf new.tar | tail -n 1 | grep -qx x.c"), 0);
}

// Later volumes, diskette images and the "!" command at a volume prompt are named from
// the folder the run started in, as the first volume was.
TEST_P(LinuxOptions, LaterVolumesAreNamedFromWhereTheRunStarted) {
  ASSERT_EQ(shell("mkdir -p '" + dir_ / "in" + "' '" + dir_ / "out" + "'"), 0);
  std::string big = patterned(9000, 5);
  write_file(dir_ / "in/big.bin", big);
  run_setup limited;
  limited.file_size_limit = 4096;
  run_result r = run({"-cMyb", "2", "-f", "A", "-f", "B", "-C", "in", "big.bin"}, limited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(file_exists(dir_ / "B"));
  EXPECT_FALSE(file_exists(dir_ / "in/B"));

  ASSERT_EQ(shell("cd '" + dir_.path() + "' && '" + tool_program("fdimage") +
                  "' 2dd blank.img && cp blank.img drive.img"),
            0);
  std::string large = patterned(1000000, 7);  // more than a 720 KB diskette holds
  write_file(dir_ / "in/large.bin", large);
  run_setup asked;
  asked.env = {{"TARFD0", "drive.img"}};
  asked.answers = {"!mv drive.img first.img && cp blank.img drive.img\n", "\n"};
  r = run({"-cMf", "/dev/rfd0", "-C", "in", "large.bin"}, asked);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(file_exists(dir_ / "first.img"));
  run_setup two_drives;
  two_drives.env = {{"TARFD0", "first.img"}, {"TARFD1", "drive.img"}};
  r = run({"-xvyf", "/dev/rfd0", "-f", "/dev/rfd1", "-C", "out"}, two_drives);
  EXPECT_EQ(r.err, "extract large.bin, 1000000 bytes\n\aVolume 2 in /dev/rfd1\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir_ / "out/large.bin"), large);
}

TEST_P(LinuxOptions, CFolderThatCannotBeEnteredIsRefusedBeforeTheArchiveIsMade) {
  write_file(dir_ / "plain", "x");
  struct refusal {
    const char* folder;
    const char* message;
  };
  for (const refusal& c : {refusal{"missing", "tar: missing: No such file or directory\n"},
                           refusal{"plain", "tar: plain: Not a directory\n"}}) {
    run_result r = run({"-cf", "new.tar", "-C", c.folder, "plain"});
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(file_exists(dir_ / "new.tar"));
  }
  run_result r = run({"-xf", "x.tar", "-C"});
  EXPECT_EQ(r.err, "tar: -C: Bad option\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(LinuxOptions, OutputOptionGivesGnuTarsBytesAndMakesNoFile) {
  make_tree();
  for (const std::vector<std::string>& selection :
       {std::vector<std::string>{}, {"tree/sub/x.c", "tree/notes.txt"}, {"tree/sub"}}) {
    std::string names;
    for (const std::string& name : selection) names += " " + name;
    ASSERT_EQ(shell("cd '" + dir_.path() + "' && tar -xOf tree.tar" + names + " > gnu.out"), 0);
    std::vector<std::string> args = {"-xOf", "tree.tar"};
    args.insert(args.end(), selection.begin(), selection.end());
    run_result r = run(args);
    EXPECT_EQ(r.out, read_file(dir_ / "gnu.out"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_EQ(shell("cd '" + dir_.path() +
                  "' && [ \"$(ls)\" = \"$(printf 'gnu.out\\ntree\\ntree.tar')\" ]"),
            0);
  // -a puts a CR before every LF; -v lines go to standard error.
  run_result r = run({"-xaOvf", "tree.tar", "tree/notes.txt"});
  EXPECT_EQ(r.out, "one\r\ntwo\r\n");
  EXPECT_EQ(r.err, "extract tree/notes.txt, 8 bytes\n");
  // A member whose name would reach outside is no file here: its data is given.
  std::string archive =
      header_block("../up.txt", 0100644, 3, tree_time, '0') + pad_to_block("up\n") + zero_blocks(2);
  write_file(dir_ / "up.tar", archive);
  r = run({"-xOf", "up.tar"});
  EXPECT_EQ(r.out, "up\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(LinuxOptions, OutputOptionOnAFullDeviceFails) {
  make_tree();
  run_setup full;
  full.output_path = "/dev/full";
  run_result r = run({"-xOf", "tree.tar", "tree/notes.txt"}, full);
  EXPECT_EQ(r.err, "tar: tree/notes.txt: No space left on device\n");
  EXPECT_EQ(r.status, 1);
}

// The Linux PATH, with ":" between its folders, finds the configuration file "_tar".
TEST_P(LinuxOptions, PathInItsLinuxFormFindsTheConfigurationFile) {
  make_tree();
  ASSERT_EQ(shell("mkdir -p '" + dir_ / "etc" + "'"), 0);
  write_file(dir_ / "etc/_tar", ".DEFAULT tree.tar\n");
  run_setup setup;
  setup.env = {{"PATH", "/nowhere/bin:" + dir_.path() + "/etc:/usr/bin"}};
  run_result r = run({"-t", "tree/sub/x.c"}, setup);
  EXPECT_EQ(r.out, "tree/sub/x.c\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

namespace {

// The bash completion of the package: what it offers for the word under the cursor.
TEST(BashCompletion, OffersLettersFoldersFilesAndMemberNames) {
  temp_dir dir;
  ASSERT_EQ(shell("mkdir -p '" + dir / "src/sub" + "' && echo x > '" + dir / "src/a.txt" +
                  "' && cd '" + dir.path() + "' && tar --sort=name -cf t.tar src"),
            0);
  write_file(dir / "try.sh",
             ". '" + std::string(SOURCE_DIR) + "/completion/archiver.bash'\n" +
                 "try() { COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _archiver \"$1\";\n"
                 "  printf '%s\\n' \"${COMPREPLY[*]}\"; }\n"
                 "P='" +
                 pc98_program() +
                 "'\n"
                 "try \"$P\" ''\n"
                 "try \"$P\" -x\n"
                 "try \"$P\" -xvfC t. \n"
                 "try \"$P\" -xvfC t.tar s\n"
                 "try \"$P\" -xf t.tar src/\n"
                 "try \"$P\" -cf new.tar sr\n");
  ASSERT_EQ(shell("cd '" + dir.path() + "' && bash try.sh > out.txt 2>&1"), 0);
  EXPECT_EQ(read_file(dir / "out.txt"),
            "-c -k -r -t -x\n"
            "-x -xa -xb -xC -xf -xg -xl -xM -xN -xO -xv -xV -xy\n"
            "t.tar\n"
            "src\n"
            "src/ src/a.txt src/sub/\n"
            "src\n");
}

}  // namespace
