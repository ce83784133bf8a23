// The command words: the failure table, the date parser and the choice of the archive name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "main/commands.h"
#include "main/diag.h"
#include "main/options.h"
#include "platform/dos/error.h"
#include "platform/dos/names.h"
#include "support/run_ended.h"
#include "support/run_words.h"
#include "support/scratch_dir.h"

TEST(ParseDate, MonthDayYearAndTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(parse_date("12/25/1990 13:30:15"), 662131815);
  EXPECT_EQ(parse_date("12/25/90"), 662083200);
  EXPECT_EQ(parse_date("12/25/1990 13"), -1);
  EXPECT_EQ(parse_date("12-25-1990"), -1);
  EXPECT_EQ(parse_date("1/1/1970"), 0);
}

TEST(ParseDate, WhiteSpaceMayStandAroundTheTimeOfDay) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct {
    const char* text;
    int32_t time;
  } cases[] = {
      {"12/25/1990\t13:30", 662131800},
      {"12/25/1990 \n\v\f13:30:15\r\n", 662131815},
      {" 12/ 25/ 1990   ", 662083200},
      {"12/25/1990 13:30 x", -1},
      {"12/25/1990x", -1},
      {"12/25/1990 13:30:15:01", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_date(c.text), c.time) << c.text;
}

// Without a year the date is the last one of that month and day that is not later than
// today, by the local calendar: the zone chosen puts the local date a day off the UTC one.
TEST(ParseDate, WithoutAYearTheDateIsNeverAfterTodaysLocalDate) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  setenv("TZ", utc.tm_hour < 12 ? "WEST+12" : "EAST-12", 1);
  tzset();
  std::tm today{};
  localtime_r(&now, &today);
  ASSERT_NE(today.tm_mday, utc.tm_mday);
  int year = today.tm_year;
  int month = today.tm_mon + 1;
  int day = today.tm_mday;
  auto local_time = [](int tm_year, int month, int day) {
    std::tm when{};
    when.tm_year = tm_year;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_isdst = -1;
    return static_cast<int32_t>(std::mktime(&when));
  };
  struct {
    int month, day, year;
  } cases[] = {
      {month, day, year},          // today: this year
      {month, day - 1, year},      // earlier this month
      {month - 1, day, year},      // an earlier month
      {month, day + 1, year - 1},  // later this month: the year before
      {month + 1, 1, year - 1},    // a later month
  };
  for (const auto& c : cases) {
    std::string text = std::to_string(c.month) + "/" + std::to_string(c.day);
    EXPECT_EQ(parse_date(text.c_str()), local_time(c.year, c.month, c.day)) << text;
  }
  setenv("TZ", "UTC", 1);
  tzset();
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

namespace {

// The environment variables of the archive-name chain, put back after the test.
class ArchiveNameChain : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"TAPE", "TARDEV", "TAR", "PATH"}) {
      const char* value = getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("PATH", "", 1);  // an empty PATH names no folder to look for "_tar" in
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    options() = tar_options{};
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The missing command is found only after the archive name was chosen, so the
// configuration file has been read by then.
TEST_F(ArchiveNameChain, NoCommandComesAfterTheArchiveNameIsChosen) {
  scratch_dir dir;
  inside_dir inside(dir.path());
  auto [status, err] = run_words({"tar", "-v"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "tar: No command specified\n");
  EXPECT_STREQ(options().archive_names[0], "/dev/rfd1");

  dir.write("_tar", "2dd :S:512:9:160:0:0\n.DEFAULT site.tar\n");
  std::tie(status, err) = run_words({"tar", "-v"});
  EXPECT_EQ(err, "tar: No command specified\n");
  EXPECT_STREQ(options().archive_names[0], "site.tar");
  EXPECT_EQ(options().archive_names[1], nullptr);
  delete[] options().archive_names[0];  // the configuration's value, kept for the run

  setenv("TARDEV", "dev.tar", 1);
  std::tie(status, err) = run_words({"tar", "-v"});
  EXPECT_STREQ(options().archive_names[0], "dev.tar");
  setenv("TAPE", "", 1);  // set, though empty: it still comes first
  std::tie(status, err) = run_words({"tar", "-v"});
  EXPECT_STREQ(options().archive_names[0], "");
  std::tie(status, err) = run_words({"tar", "-vf", "given.tar"});
  EXPECT_STREQ(options().archive_names[0], "given.tar");
  EXPECT_EQ(options().archive_names[1], nullptr);
}

}  // namespace
