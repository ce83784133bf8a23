// The standard handles as a careless caller leaves them: closed at the start, or standard
// output on a full disk. No archive or extracted file ever takes a standard handle's number,
// and a listing that cannot be written is reported rather than passed for success.
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace {

constexpr long long file_time = 662131814;  // an even second: DOS keeps 2 s

class StandardStreams : public ::testing::TestWithParam<std::string> {
 protected:
  run_result run(const std::vector<std::string>& args, const std::string& cwd,
                 std::vector<int> closed = {}, const std::string& input = "") const {
    run_setup setup;
    setup.cwd = cwd;
    setup.input = input;
    setup.input_is_null = input.empty();
    setup.closed_handles = std::move(closed);
    setup.timeout_seconds = 20;
    return run_program(program_path(GetParam()), args, setup);
  }
  // A folder holding a.txt and b.txt with a fixed time, and r.tar holding a.txt.
  void make_tree(const std::string& dir) const {
    ASSERT_EQ(shell("mkdir -p '" + dir + "'"), 0);
    write_file(dir + "/a.txt", patterned(3000, 1));
    write_file(dir + "/b.txt", patterned(5000, 2));
    ASSERT_EQ(shell("touch -d @" + std::to_string(file_time) + " '" + dir + "/a.txt' '" + dir +
                    "/b.txt'"),
              0);
    ASSERT_EQ(run({"-cf", "r.tar", "a.txt"}, dir).status, 0);
  }
};

// Creating and appending with -v print progress lines on standard error: with the handles
// closed, the archives come out byte for byte as with them open.
TEST_P(StandardStreams, ClosedHandlesAreNeverTakenByTheArchive) {
  temp_dir dir;
  make_tree(dir / "open");
  ASSERT_EQ(run({"-rvf", "r.tar", "b.txt"}, dir / "open").status, 0);
  ASSERT_EQ(run({"-cvf", "c.tar", "a.txt", "b.txt"}, dir / "open").status, 0);
  const std::string appended = read_file(dir / "open/r.tar");
  const std::string created = read_file(dir / "open/c.tar");
  ASSERT_EQ(appended, created);

  const std::vector<std::vector<int>> closings = {{2}, {1, 2}, {0, 1, 2}, {0, 2}};
  for (size_t k = 0; k < closings.size(); ++k) {
    SCOPED_TRACE(k);
    std::string here = dir / ("closed" + std::to_string(k));
    make_tree(here);
    run_result r = run({"-rvf", "r.tar", "b.txt"}, here, closings[k]);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(here + "/r.tar"), appended);
    run_result c = run({"-cvf", "c.tar", "a.txt", "b.txt"}, here, closings[k]);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(read_file(here + "/c.tar"), created);
    run_result t = run({"-tf", "r.tar"}, here);
    EXPECT_EQ(t.out, "a.txt\nb.txt\n");
    EXPECT_EQ(t.status, 0);
  }
}

// An archive on standard input that ends inside a member: the diagnostic has nowhere to go,
// and the extracted file holds exactly what the archive held of it.
TEST_P(StandardStreams, ClosedStandardErrorIsNeverTakenByAnExtractedFile) {
  temp_dir dir;
  const std::string data = patterned(3000, 3);
  std::string archive =
      header_block("cut.txt", 0100644, 3000, file_time, '0') + data.substr(0, 1024);
  run_result r = run({"-xvf", "-"}, dir.path(), {2}, archive);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir / "cut.txt"), data.substr(0, 1024));
  // With standard error open, the same run says why.
  run_result seen = run({"-xf", "-"}, dir.path(), {}, archive);
  EXPECT_EQ(seen.status, 1);
  EXPECT_EQ(seen.err, "tar: Missing end mark\n");
}

// The listing on a full disk or a closed handle, short (written at the end of the run) and
// long (written in pieces while it is made): one line says so, and the status is 1.
TEST_P(StandardStreams, ListingThatCannotBeWrittenIsReportedOnce) {
  temp_dir dir;
  write_file(dir / "short.tar", header_block("a.txt", 0100644, 0, file_time, '0') +
                                    header_block("b.txt", 0100644, 0, file_time, '0') +
                                    zero_blocks(2));
  std::string members;
  for (int i = 0; i < 2000; ++i) {  // about 100 KB of verbose listing
    members += header_block("member-" + std::to_string(i) + ".txt", 0100644, 0, file_time, '0');
  }
  write_file(dir / "long.tar", members + zero_blocks(2));
  struct output_case {
    const char* what;
    const char* path;  // standard output to this file, or closed when null
    const char* text;
  } cases[] = {
      {"full disk", "/dev/full", "No space left on device"},
      {"closed", nullptr, "Bad file descriptor"},
  };
  for (const output_case& c : cases) {
    for (const char* archive : {"short.tar", "long.tar"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + archive);
      run_setup setup;
      setup.cwd = dir.path();
      setup.input_is_null = true;
      if (c.path != nullptr) {
        setup.output_path = c.path;
      } else {
        setup.closed_handles = {1};
      }
      run_result r = run_program(program_path(GetParam()), {"-tvf", archive}, setup);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, std::string("tar: write error: ") + c.text + "\n");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StandardStreams, ::testing::ValuesIn(both_programs()));

}  // namespace
