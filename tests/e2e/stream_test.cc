// The archive stream as a user meets it: the length of what is written, "-" for standard
// input and output, appending, the blocking factor's limit and the first volume header.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

class Stream : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, run_setup setup = {}) {
    setup.cwd = dir_.path();
    return run_program(program_path(GetParam()), args, setup);
  }
  temp_dir dir_;
};

TEST_P(Stream, LastRecordIsNotFilledUpToTheBufferSize) {
  write_file(dir_ / "one.txt", "x");
  run_result r = run({"-cf", "arch.tar", "one.txt"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  std::string archive = read_file(dir_ / "arch.tar");
  ASSERT_EQ(archive.size(), 2048u);
  EXPECT_EQ(archive.substr(512, 512), pad_to_block("x"));
  EXPECT_EQ(archive.substr(1024), zero_blocks(2));
}

TEST_P(Stream, GnuTarReadsWhatWasWritten) {
  write_file(dir_ / "a.txt", std::string(700, 'a'));
  shell("mkdir '" + (dir_ / "sub") + "' && touch -d @1000000000 '" + (dir_ / "a.txt") + "'");
  for (const char* command : {"-cf", "-cgf"}) {
    run_setup setup;
    setup.env = {{"USER", "taro"}};
    run_result r = run({command, "arch.tar", "a.txt", "sub"}, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell("cd '" + dir_.path() + "' && TZ=UTC /usr/bin/tar -tvf arch.tar > list 2>&1"), 0)
        << command;
    std::string listing = read_file(dir_ / "list");
    EXPECT_EQ(listing.substr(0, listing.find('\n') + 1),
              "-rw-r--r-- taro/0          700 2001-09-09 01:46 a.txt\n")
        << command;
    EXPECT_NE(listing.find(" sub/\n"), std::string::npos) << listing;
  }
}

TEST_P(Stream, DashWritesStandardOutputAndReadsStandardInput) {
  write_file(dir_ / "a.txt", "hello\n");
  run_result to_file = run({"-cf", "arch.tar", "a.txt"});
  ASSERT_EQ(to_file.status, 0);
  run_result to_out = run({"-cf", "-", "a.txt"});
  EXPECT_EQ(to_out.err, "");
  EXPECT_EQ(to_out.status, 0);
  EXPECT_EQ(to_out.out, read_file(dir_ / "arch.tar"));

  shell("rm '" + (dir_ / "a.txt") + "'");
  run_setup setup;
  setup.input = to_out.out;
  run_result from_in = run({"-xf", "-"}, setup);
  EXPECT_EQ(from_in.err, "");
  EXPECT_EQ(from_in.status, 0);
  EXPECT_EQ(read_file(dir_ / "a.txt"), "hello\n");
}

TEST_P(Stream, AppendOnDashIsAnInvalidArgument) {
  write_file(dir_ / "a.txt", "a");
  run_result r = run({"-rf", "-", "a.txt"});
  EXPECT_EQ(r.err, "tar: -: Invalid argument\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

// GNU tar fills its last record with zeros: the new member goes over the first zero block
// and everything in front of it stays.
TEST_P(Stream, AppendWritesOverTheEndMark) {
  write_file(dir_ / "a.txt", "first\n");
  write_file(dir_ / "b.txt", "second\n");
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -cf arch.tar a.txt"), 0);
  std::string before = read_file(dir_ / "arch.tar");
  ASSERT_EQ(before.size(), 10240u);
  run_result r = run({"-rf", "arch.tar", "b.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string after = read_file(dir_ / "arch.tar");
  ASSERT_EQ(after.size(), 10240u);  // the record that held the end mark, rewritten in place
  EXPECT_EQ(after.substr(0, 1024), before.substr(0, 1024));
  EXPECT_EQ(after.substr(1024, 8), std::string("b.txt\0\0\0", 8));
  EXPECT_EQ(after.substr(1536, 512), pad_to_block("second\n"));
  EXPECT_EQ(after.substr(2048), zero_blocks(16));
  EXPECT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -tf arch.tar > list"), 0);
  EXPECT_EQ(read_file(dir_ / "list"), "a.txt\nb.txt\n");
}

std::string stream_pattern(size_t size, int seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + seed) % 251);
  return bytes;
}

// A regular-file archive is read in runs of records and member data is passed over by
// seeking; standard input is read a record at a time. What the commands make of either is
// the same, for every blocking factor, with members smaller and larger than a run.
TEST_P(Stream, FileArchiveReadsAsStandardInputDoes) {
  write_file(dir_ / "big.bin", stream_pattern(400000, 1));
  write_file(dir_ / "mid.bin", stream_pattern(20000, 2));
  write_file(dir_ / "a.txt", "a\n");
  ASSERT_EQ(shell("cd '" + dir_.path() +
                  "' && /usr/bin/tar --hard-dereference -cf arch.tar big.bin a.txt " +
                  "mid.bin big.bin a.txt"),
            0);
  std::string archive = read_file(dir_ / "arch.tar");
  // The command's letters, then the file arguments.
  const std::vector<std::vector<std::string>> commands = {
      {"-tv"}, {"-t", "a.txt"}, {"-t", "mid.bin"}, {"-x", "a.txt"}, {"-x"}, {"-k"}};
  for (const char* blocking : {"1", "20", "63"}) {
    for (const auto& command : commands) {
      auto with_archive = [&](const char* archive) {
        std::vector<std::string> args = {command[0] + "b", blocking, "-f", archive};
        args.insert(args.end(), command.begin() + 1, command.end());
        return args;
      };
      std::vector<std::string> from_file = with_archive("arch.tar");
      std::vector<std::string> from_input = with_archive("-");
      run_result f = run(from_file);
      run_setup setup;
      setup.input = archive;
      run_result i = run(from_input, setup);
      EXPECT_EQ(f.out, i.out) << blocking << " " << command[0];
      EXPECT_EQ(f.err, i.err) << blocking << " " << command[0];
      EXPECT_EQ(f.status, 0) << blocking << " " << command[0] << f.err;
      EXPECT_EQ(i.status, 0) << blocking << " " << command[0] << i.err;
    }
    EXPECT_EQ(read_file(dir_ / "big.bin"), stream_pattern(400000, 1));
  }
  run_result listing = run({"-tf", "arch.tar"});
  EXPECT_EQ(listing.out, "big.bin\na.txt\nmid.bin\nbig.bin\na.txt\n");
}

// Members of several runs each, read in pieces that span records: the files come out as
// tar put them in, tar finds nothing different in what was extracted, and a byte changed
// deep inside a member is found.
TEST_P(Stream, LargeMembersExtractAndCompareAsTarSeesThem) {
  const std::vector<std::pair<std::string, size_t>> members = {
      {"one.bin", 1000001}, {"two.bin", 5}, {"three.bin", 262144}, {"four.bin", 300017}};
  std::string names;
  for (size_t i = 0; i < members.size(); ++i) {
    write_file(dir_ / members[i].first, stream_pattern(members[i].second, int(i) + 7));
    names += " " + members[i].first;
  }
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && touch -d @1000000000" + names +
                  " && /usr/bin/tar -cf arch.tar" + names),
            0);
  for (const char* blocking : {"1", "20", "63"}) {
    std::string folder = std::string("x") + blocking;
    ASSERT_EQ(shell("mkdir '" + (dir_ / folder) + "'"), 0);
    run_setup in_folder;
    in_folder.cwd = dir_ / folder;
    run_result x =
        run_program(program_path(GetParam()), {"-xb", blocking, "-f", "../arch.tar"}, in_folder);
    EXPECT_EQ(x.err, "") << blocking;
    EXPECT_EQ(x.status, 0) << blocking;
    for (size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(read_file(dir_ / (folder + "/" + members[i].first)),
                stream_pattern(members[i].second, int(i) + 7))
          << blocking << " " << members[i].first;
    }
    EXPECT_EQ(shell("cd '" + (dir_ / folder) + "' && /usr/bin/tar -df ../arch.tar"), 0);
    run_result k =
        run_program(program_path(GetParam()), {"-kb", blocking, "-f", "../arch.tar"}, in_folder);
    EXPECT_EQ(k.err, "No differences found\n") << blocking;
    EXPECT_EQ(k.status, 0) << blocking;
  }
  std::string changed = stream_pattern(1000001, 7);
  changed[777777] ^= 1;
  write_file(dir_ / "x20/one.bin", changed);
  run_setup in_folder;
  in_folder.cwd = dir_ / "x20";
  run_result k = run_program(program_path(GetParam()), {"-kf", "../arch.tar"}, in_folder);
  EXPECT_EQ(k.err, "tar: one.bin: different\n1 files different\n");
}

// Appending passes over the members by seeking and steps back to the record that holds
// the end mark, wherever it lies in a run.
TEST_P(Stream, AppendAfterMembersPassedOverBySeeking) {
  write_file(dir_ / "big.bin", stream_pattern(300000, 3));
  write_file(dir_ / "a.txt", "first\n");
  write_file(dir_ / "b.txt", "second\n");
  ASSERT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -cf orig.tar big.bin a.txt"), 0);
  std::string before = read_file(dir_ / "orig.tar");
  size_t end_mark = 512 + 300032 + 1024;
  for (const char* blocking : {"1", "3", "20", "63"}) {
    write_file(dir_ / "arch.tar", before);
    run_result r = run({"-rb", blocking, "-f", "arch.tar", "b.txt"});
    EXPECT_EQ(r.err, "") << blocking;
    EXPECT_EQ(r.status, 0) << blocking;
    std::string after = read_file(dir_ / "arch.tar");
    ASSERT_EQ(after.size(), before.size()) << blocking;  // tar's zero-filled record holds it
    EXPECT_EQ(after.substr(0, end_mark), before.substr(0, end_mark)) << blocking;
    EXPECT_EQ(after.substr(end_mark, 8), std::string("b.txt\0\0\0", 8)) << blocking;
    EXPECT_EQ(after.substr(end_mark + 512, 512), pad_to_block("second\n")) << blocking;
    EXPECT_EQ(after.substr(end_mark + 1024), std::string(after.size() - end_mark - 1024, '\0'));
    EXPECT_EQ(shell("cd '" + dir_.path() + "' && /usr/bin/tar -tf arch.tar > list"), 0);
    EXPECT_EQ(read_file(dir_ / "list"), "big.bin\na.txt\nb.txt\n") << blocking;
  }
}

// A regular file is written in runs of records, standard output a record at a time, into
// a file either way here: the file gets the same bytes, and under a file-size limit the
// same messages come before "Out of tape", on the same record.
TEST_P(Stream, FileArchiveWritesAsStandardOutputDoes) {
  shell("mkdir '" + (dir_ / "tree") + "'");
  for (int i = 0; i < 60; ++i) {
    write_file(dir_ / ("tree/f" + std::to_string(i)), stream_pattern(1000 + i * 900, i));
  }
  const std::string program = program_path(GetParam());
  // limit: in blocks of 512 bytes; 0 for none.
  auto create = [&](const char* archive, const char* redirect, int limit) {
    std::string line = "cd '" + dir_.path() + "' && env -i TZ=UTC sh -c \"trap '' XFSZ; " +
                       (limit > 0 ? "ulimit -f " + std::to_string(limit) + "; " : "") + "exec '" +
                       program + "' -cvf " + archive + " tree " + redirect +
                       " 2> err\"; echo $? > status";
    shell(line);
    return read_file(dir_ / "err") + "status " + read_file(dir_ / "status");
  };
  for (int limit : {0, 1, 41, 500, 1019}) {
    std::string to_file = create("arch.tar", "", limit);
    std::string to_output = create("-", "> out.tar", limit);
    EXPECT_EQ(to_file, to_output) << limit;
    EXPECT_EQ(to_file.find("Out of tape") != std::string::npos, limit > 0) << to_file;
    EXPECT_EQ(read_file(dir_ / "arch.tar"), read_file(dir_ / "out.tar")) << limit;
  }
}

TEST_P(Stream, BlockingFactorAboveSixtyThreeIsRefused) {
  write_file(dir_ / "arch.tar", "keep");
  for (const char* command : {"-cbf", "-xbf"}) {
    run_result r = run({command, "64", "arch.tar"});
    EXPECT_EQ(r.err, "tar: Bad blocking factor\n");
    EXPECT_EQ(r.status, 1);
  }
  EXPECT_EQ(read_file(dir_ / "arch.tar"), "keep");
  for (const char* blocking : {"63", "0", "-4", "x"}) {
    run_result r = run({"-cbf", blocking, "arch.tar", "arch.tar"});
    EXPECT_EQ(r.status, 0) << blocking << r.err;
  }
}

TEST_P(Stream, MultiVolumeArchiveBeginsWithVolumeOne) {
  write_file(dir_ / "a.txt", "a");
  run_result r = run({"-cMf", "arch.tar", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string archive = read_file(dir_ / "arch.tar");
  ASSERT_EQ(archive.size(), 2560u);
  EXPECT_EQ(archive.substr(0, 13), std::string("tar Volume 1\0", 13));
  EXPECT_EQ(archive.substr(100, 8), std::string("     0 \0", 8));
  EXPECT_EQ(archive[156], 'V');
  EXPECT_EQ(archive.substr(512, 6), std::string("a.txt\0", 6));
}

TEST_P(Stream, MissingArchiveIsNamed) {
  run_result r = run({"-xf", "none.tar"});
  EXPECT_EQ(r.err, "tar: none.tar: No such file or directory\n");
  EXPECT_EQ(r.status, 1);
}

TEST_P(Stream, DirectoryIsNoArchive) {
  shell("mkdir '" + (dir_ / "d") + "'");
  for (const char* command : {"-tf", "-xf", "-kf"}) {
    run_setup setup;
    setup.input_is_null = true;
    run_result r = run({command, "d"}, setup);
    EXPECT_EQ(r.err, "tar: d: Permission denied\n") << command;  // as DOS answers
    EXPECT_EQ(r.status, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, Stream, ::testing::ValuesIn(both_programs()));

}  // namespace
