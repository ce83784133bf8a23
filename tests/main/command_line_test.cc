// The command words: the failure table and the date parser.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "main/diag.h"
#include "main/options.h"
#include "platform/dos.h"
#include "support/run_ended.h"

TEST(ParseDate, MonthDayYearAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(parse_date("12/25/1990 13:30:15"), 662131815);
  EXPECT_EQ(parse_date("12/25/90"), 662083200);
  EXPECT_EQ(parse_date("12/25/1990 13"), -1);
  EXPECT_EQ(parse_date("12-25-1990"), -1);
  EXPECT_EQ(parse_date("1/1/1970"), 0);
}

namespace {

// What the diagnostic writes on standard error, and the exit status it leaves.
struct diagnostic {
  std::string text;
  int status;
};

diagnostic capture_report(const char* name, const char* message, int error_code) {
  std::FILE* file = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(file), 2);
  set_exit_status(0);
  dos_set_error(error_code);
  report(name, message);
  dup2(saved, 2);
  close(saved);
  std::rewind(file);
  char buffer[256] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  diagnostic result{std::string(buffer, got), exit_status()};
  set_exit_status(0);
  return result;
}

TEST(Report, WritesProgramNameThenNameThenMessageOrErrorText) {
  struct {
    const char* name;
    const char* message;
    int code;
    const char* line;
  } cases[] = {
      {nullptr, "Too many -f", 0, "tar: Too many -f\n"},
      {"ARCH", "Bad option", 0, "tar: ARCH: Bad option\n"},
      {"", "Bad option", 0, "tar: : Bad option\n"},
      {"x.tar", nullptr, ENOENT, "tar: x.tar: No such file or directory\n"},
      {"", nullptr, ENOENT, "tar: No such file or directory\n"},
      {"/dev/rfd0", nullptr, 0, "tar: /dev/rfd0: Device not ready\n"},
      {"", nullptr, 0, "tar: : Device not ready\n"},
  };
  for (const auto& c : cases) {
    diagnostic d = capture_report(c.name, c.message, c.code);
    EXPECT_EQ(d.text, c.line);
    EXPECT_EQ(d.status, 1);
  }
}

TEST(Fatal, ReportsAndEndsTheRunWithStatusOne) {
  catch_run_end catching;
  std::FILE* file = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(file), 2);
  int status = -1;
  try {
    fatal("odd", "bad typeflag");
  } catch (const run_ended& ended) {
    status = ended.status;
  }
  dup2(saved, 2);
  close(saved);
  std::rewind(file);
  char buffer[64] = {};
  size_t got = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  set_exit_status(0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(std::string(buffer, got), "tar: odd: bad typeflag\n");
}

}  // namespace
