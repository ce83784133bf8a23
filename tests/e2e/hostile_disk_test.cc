// What the programs meet on the disk and must neither harm nor hang on: the archive itself
// redirected to standard input or output, a disk that fills under -a, symbolic and hard links
// where a file is extracted, FIFOs, directory loops through links, and files dated before
// 1970. Each run is checked by its diagnostics, its status, and every byte of the folders
// around it.
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

namespace fs = std::filesystem;

constexpr long long member_time = 662131814;  // an even second: DOS keeps 2 s

std::string file_member(const std::string& name, const std::string& data) {
  return header_block(name, 0100644, static_cast<long long>(data.size()), member_time, '0') +
         pad_to_block(data);
}

std::string quoted(const std::string& text) {
  return "'" + text + "'";
}

// Every entry below root, without following links: its kind and its bytes or link target.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string name = entry.path().lexically_relative(root).string();
    fs::file_status status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      entries[name] = "link " + fs::read_symlink(entry.path()).string();
    } else if (fs::is_regular_file(status)) {
      entries[name] = "file " + read_file(entry.path().string());
    } else if (fs::is_directory(status)) {
      entries[name] = "dir";
    } else {
      entries[name] = fs::is_fifo(status) ? "fifo" : "special";
    }
  }
  return entries;
}

long long mtime_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

void set_time(const std::string& path, long long t) {
  timeval times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// The member names of an archive the program wrote, in order.
std::vector<std::string> names_in(const std::string& archive) {
  std::vector<std::string> names;
  for (size_t at = 0; at + 512 <= archive.size(); at += 512) {
    std::string block = archive.substr(at, 512);
    if (block == std::string(512, '\0')) break;
    names.push_back(block.substr(0, block.find('\0')));
    long long size = std::stoll(block.substr(124, 12), nullptr, 8);
    at += static_cast<size_t>((size + 511) / 512 * 512);
  }
  return names;
}

class HostileDisk : public ::testing::TestWithParam<std::string> {
 protected:
  temp_dir dir;
  std::string program() const { return program_path(GetParam()); }
  run_result run(const std::vector<std::string>& args, const std::string& cwd,
                 long long file_size_limit = -1) const {
    return run_unattended(program(), args, cwd, file_size_limit);
  }
  // The program with only TZ set, in the folder cwd, with the words and redirections of a
  // shell line (for redirections the harness does not make). Returns the status; standard
  // error goes to dir/err.txt.
  int run_shell(const std::string& cwd, const std::string& words) const {
    return shell("cd " + quoted(cwd) + " && exec env -i TZ=UTC " + quoted(program()) + " " + words +
                 " 2> " + quoted(dir / "err.txt"));
  }
};

TEST_P(HostileDisk, TheArchiveRedirectedToTheProgramIsNeverOverwrittenNorAdded) {
  // Read from standard input, the archive holds a member of its own name.
  std::string archive = file_member("self.tar", "not the archive") + file_member("b.txt", "b") +
                        std::string(1024, '\0');
  write_file(dir / "self.tar", archive);
  EXPECT_EQ(run_shell(dir.path(), "-xf - < self.tar"), 1);
  EXPECT_EQ(read_file(dir / "err.txt"), "tar: self.tar: Can't overwrite the archive being read\n");
  EXPECT_EQ(read_file(dir / "self.tar"), archive);
  EXPECT_EQ(read_file(dir / "b.txt"), "b");

  // Written to standard output into the folder being added, it is passed over as an
  // archive named by -f is.
  fs::create_directory(dir / "w");
  write_file(dir / "w/a.txt", "a");
  EXPECT_EQ(run_shell(dir / "w", "-cf - . > out.tar"), 0);
  EXPECT_EQ(read_file(dir / "err.txt"), "");
  EXPECT_EQ(names_in(read_file(dir / "w/out.tar")), (std::vector<std::string>{"./", "./a.txt"}));
}

TEST_P(HostileDisk, AFullDiskUnderTextConversionEndsWithNoSpace) {
  // 9,728 bytes holding 4,864 line ends take 14,592 bytes on the disk; 12,288 are free.
  std::string text;
  for (int i = 0; i < 4864; ++i) text += "a\n";
  write_file(dir / "a.tar", file_member("t.txt", text) + file_member("after.txt", "after\n") +
                                std::string(1024, '\0'));
  fs::create_directory(dir / "x");
  run_result r = run({"-xaf", "../a.tar"}, dir / "x", 12288);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tar: t.txt: No space\n");
  std::string converted;
  for (int i = 0; i < 4864; ++i) converted += "a\r\n";
  EXPECT_EQ(snapshot(dir / "x"),
            (std::map<std::string, std::string>{{"t.txt", "file " + converted.substr(0, 12288)}}));
  EXPECT_NE(mtime_of(dir / "x/t.txt"), member_time);  // the partial file carries no stamp
}

TEST_P(HostileDisk, ExtractionNeverWritesThroughALinkAtTheFilesName) {
  fs::create_directories(dir / "w");
  fs::create_directories(dir / "out/real");
  write_file(dir / "out/victim", "victim");
  write_file(dir / "out/other", "other");
  fs::create_symlink("../out/victim", dir / "w/f");
  fs::create_symlink("../out/new", dir / "w/g");  // dangling
  fs::create_hard_link(dir / "out/other", dir / "w/h");
  fs::create_symlink("../out/real", dir / "w/up");  // a directory on the way is followed
  write_file(dir / "a.tar", file_member("f", "F") + file_member("g", "G") + file_member("h", "H") +
                                file_member("up/x.txt", "X") + std::string(1024, '\0'));
  run_result r = run({"-xf", "../a.tar"}, dir / "w");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(snapshot(dir / "w"),
            (std::map<std::string, std::string>{
                {"f", "file F"}, {"g", "file G"}, {"h", "file H"}, {"up", "link ../out/real"}}));
  EXPECT_EQ(snapshot(dir / "out"), (std::map<std::string, std::string>{{"other", "file other"},
                                                                       {"real", "dir"},
                                                                       {"real/x.txt", "file X"},
                                                                       {"victim", "file victim"}}));
  EXPECT_EQ(mtime_of(dir / "w/f"), member_time);

  // Comparison follows the link on the way, and finds what extraction wrote.
  r = run({"-kf", "../a.tar"}, dir / "w");
  EXPECT_EQ(r.err, "No differences found\n");
  EXPECT_EQ(r.status, 0);
}

TEST_P(HostileDisk, AFifoIsReportedAndPassedOverNeverWaitedOn) {
  fs::create_directory(dir / "w");
  ASSERT_EQ(shell("mkfifo " + quoted(dir / "w/data.txt")), 0);
  write_file(dir / "a.tar", file_member("data.txt", "data\n") +
                                file_member("after.txt", "after\n") + std::string(1024, '\0'));
  run_result r = run({"-xf", "../a.tar"}, dir / "w");
  EXPECT_EQ(r.err, "tar: data.txt: Special file not extracted.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(snapshot(dir / "w"), (std::map<std::string, std::string>{{"after.txt", "file after\n"},
                                                                     {"data.txt", "fifo"}}));

  r = run({"-kf", "../a.tar"}, dir / "w");
  EXPECT_EQ(r.err, "tar: data.txt: Special file not compared.\nNo differences found\n");
  EXPECT_EQ(r.status, 1);

  r = run({"-cf", "../b.tar", "data.txt", "after.txt"}, dir / "w");
  EXPECT_EQ(r.err, "tar: data.txt: Special file not added.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(names_in(read_file(dir / "b.tar")), (std::vector<std::string>{"after.txt"}));
}

// A socket cannot even be opened: it is a special file all the same.
TEST_P(HostileDisk, ASocketIsReportedAsASpecialFile) {
  fs::create_directory(dir / "w");
  ASSERT_EQ(shell("cd " + quoted(dir / "w") +
                  " && /usr/bin/python3 -c \"import socket; socket.socket(socket.AF_UNIX)"
                  ".bind('data.txt')\""),
            0);
  write_file(dir / "a.tar", file_member("data.txt", "data\n") +
                                file_member("after.txt", "after\n") + std::string(1024, '\0'));
  run_result r = run({"-kf", "../a.tar"}, dir / "w");
  EXPECT_EQ(r.err,
            "tar: data.txt: Special file not compared.\ntar: after.txt: No such file or "
            "directory\nNo differences found\n");
  EXPECT_EQ(r.status, 1);

  write_file(dir / "w/after.txt", "after\n");
  r = run({"-cf", "../b.tar", "data.txt", "after.txt"}, dir / "w");
  EXPECT_EQ(r.err, "tar: data.txt: Special file not added.\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(names_in(read_file(dir / "b.tar")), (std::vector<std::string>{"after.txt"}));
}

struct loop_case {
  const char* what;               // names the case in the test's name
  std::vector<std::string> args;  // run in dir/top
  std::string err;
  std::vector<std::string> members;
};

class DirectoryLoops : public ::testing::TestWithParam<std::tuple<std::string, loop_case>> {};

TEST_P(DirectoryLoops, ADirectoryOpenOnTheWalkIsReportedNotEntered) {
  const auto& [which, c] = GetParam();
  temp_dir dir;
  // top/two holds a file and two links to itself; two/sub a link to two.
  fs::create_directories(dir / "top/two/sub");
  write_file(dir / "top/two/f.txt", "f");
  fs::create_symlink(".", dir / "top/two/a");
  fs::create_symlink(".", dir / "top/two/b");
  fs::create_symlink("..", dir / "top/two/sub/up");
  fs::create_symlink(".", dir / "top/self");
  run_setup setup;
  setup.cwd = dir / "top";
  setup.timeout_seconds = 20;
  std::vector<std::string> args = {"-cf", "../t.tar"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  run_result r = run_program(program_path(which), args, setup);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(names_in(read_file(dir / "t.tar")), c.members);
}

INSTANTIATE_TEST_SUITE_P(
    BothPrograms, DirectoryLoops,
    ::testing::Combine(
        ::testing::ValuesIn(both_programs()),
        ::testing::Values(loop_case{"Named",
                                    {"two"},
                                    "tar: two/a: Directory loop\ntar: two/b: Directory loop\n"
                                    "tar: two/sub/up: Directory loop\n",
                                    {"two/", "two/f.txt", "two/sub/"}},
                          loop_case{"TheCurrentDirectory",
                                    {},
                                    "tar: self: Directory loop\ntar: two/a: Directory loop\n"
                                    "tar: two/b: Directory loop\ntar: two/sub/up: Directory loop\n",
                                    {"two/", "two/f.txt", "two/sub/"}},
                          loop_case{"FoundThroughNul",
                                    {"two/"},
                                    "tar: two/a: Directory loop\ntar: two/b: Directory loop\n"
                                    "tar: two/sub/up: Directory loop\n",
                                    {"two/f.txt", "two/sub/"}})),
    [](const auto& info) { return std::get<0>(info.param) + std::get<1>(info.param).what; });

TEST_P(HostileDisk, FilesDatedBefore1970AreAddedUnlessMinusNLeavesThemOut) {
  constexpr long long before_1970 = -31536000;  // 1969-01-01 00:00 UTC
  constexpr long long after_1970 = 1000000000;
  fs::create_directories(dir / "d");
  write_file(dir / "d/new.txt", "new");
  write_file(dir / "d/old.txt", "old");
  set_time(dir / "d/new.txt", after_1970);
  set_time(dir / "d/old.txt", before_1970);
  set_time(dir / "d", before_1970);
  struct {
    std::vector<std::string> args;
    std::vector<std::string> members;
  } cases[] = {
      {{"-cf", "t.tar", "d"}, {"d/", "d/new.txt", "d/old.txt"}},
      // The made-up status of a directory found through nul still gets no member.
      {{"-cf", "t.tar", "d/"}, {"d/new.txt", "d/old.txt"}},
      {{"-cf", "t.tar", "-N", "d/new.txt", "d"}, {"d/new.txt"}},
  };
  for (const auto& c : cases) {
    run_result r = run(c.args, dir.path());
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(names_in(read_file(dir / "t.tar")), c.members);
  }
  // Appended too.
  write_file(dir / "t.tar", std::string(10240, '\0'));
  EXPECT_EQ(run({"-rf", "t.tar", "d/old.txt"}, dir.path()).status, 0);
  EXPECT_EQ(names_in(read_file(dir / "t.tar")), (std::vector<std::string>{"d/old.txt"}));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, HostileDisk, ::testing::ValuesIn(both_programs()));

}  // namespace
