// The progress line of long work, seen as a user sees it: a program reading an archive that a
// FIFO delivers slowly, in a real terminal (a tmux pane, read with capture-pane), and the
// same run with standard error in a pipe, where no byte of it may appear.
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/harness.h"

namespace {

constexpr size_t member_size = 1200000;  // at 400 KB/s: three seconds

// Writes file into the FIFO at about rate bytes a second, in the background.
void feed_slowly(const temp_dir& dir, const std::string& file, int rate) {
  write_file(dir / "feed.py",
             "import sys, time\n"
             "data = open(sys.argv[1], 'rb').read()\n"
             "step = int(sys.argv[2]) // 20\n"
             "with open(sys.argv[3], 'wb') as out:\n"
             "    for i in range(0, len(data), step):\n"
             "        out.write(data[i:i + step]); out.flush(); time.sleep(0.05)\n");
  ASSERT_EQ(shell("cd '" + dir.path() + "' && (/usr/bin/python3 feed.py " + file + " " +
                  std::to_string(rate) + " fifo >/dev/null 2>&1 &)"),
            0);
}

class ProgressLine : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (shell("command -v tmux >/dev/null") != 0) GTEST_SKIP() << "tmux is not installed";
    write_file(dir_ / "big.bin", patterned(member_size, 9));
    write_file(dir_ / "small.txt", "end");
    ASSERT_EQ(shell("cd '" + dir_.path() +
                    "' && tar -cf big.tar big.bin small.txt && rm small.txt && mkfifo fifo"),
              0);
  }
  void TearDown() override {
    shell("tmux -S '" + dir_ / "tmux.sock" + "' kill-server >/dev/null 2>&1");
  }
  std::string pane() {
    shell("tmux -S '" + dir_ / "tmux.sock" + "' capture-pane -p -t run > '" + dir_ / "pane" + "'");
    return read_file(dir_ / "pane");
  }
  temp_dir dir_;
};

INSTANTIATE_TEST_SUITE_P(Both, ProgressLine, ::testing::ValuesIn(both_programs()));

TEST_P(ProgressLine, ShownInPlaceOnATerminalAndErasedBeforeOtherLines) {
  // The run in a pane of its own, in a controlled environment; its status lands in a file.
  write_file(dir_ / "run.sh", "env -i TZ=UTC '" + program_path(GetParam()) +
                                  "' -xvf fifo\necho \"status $?\" > done\nsleep 30\n");
  ASSERT_EQ(shell("cd '" + dir_.path() +
                  "' && tmux -S tmux.sock new-session -d -s run -x 100 -y 10 'sh run.sh'"),
            0);
  feed_slowly(dir_, "big.tar", 400000);
  std::string seen;
  for (int i = 0; i < 100 && !file_exists(dir_ / "done"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string screen = pane();
    if (screen.find("Volume 1: ") != std::string::npos) seen = screen;
  }
  ASSERT_TRUE(file_exists(dir_ / "done"));
  EXPECT_EQ(read_file(dir_ / "done"), "status 0\n");
  // The line as it stood during the run: the volume, the bytes and rate, the member's part.
  ASSERT_NE(seen, "") << "no progress line during the run";
  size_t at = seen.find("Volume 1: ");
  std::string line = seen.substr(at, seen.find('\n', at) - at);
  EXPECT_NE(line.find(" KiB/s, "), std::string::npos) << line;
  EXPECT_NE(line.find(" of 1.1 MiB big.bin"), std::string::npos) << line;
  // The -v lines stand one below the other: the progress line was erased before the second
  // one, and it is gone at the end.
  std::string end = pane();
  EXPECT_NE(end.find("extract big.bin, 1200000 bytes\nextract small.txt, 3 bytes\n"),
            std::string::npos)
      << end;
  EXPECT_EQ(end.find("Volume 1:"), std::string::npos) << end;
  EXPECT_EQ(read_file(dir_ / "big.bin"), patterned(member_size, 9));
}

TEST_P(ProgressLine, NeverInAPipe) {
  feed_slowly(dir_, "big.tar", 400000);
  run_result r = run_program(program_path(GetParam()), {"-xvf", "fifo"}, [&] {
    run_setup setup;
    setup.cwd = dir_.path();
    return setup;
  }());
  EXPECT_EQ(r.err, "extract big.bin, 1200000 bytes\nextract small.txt, 3 bytes\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
