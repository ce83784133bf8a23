// Local time under TZ, and without it.
#include "platform/dos/time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets or unsets TZ for one test and puts the test program's own value back.
class zone_setting {
 public:
  explicit zone_setting(const char* value) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    if (value != nullptr) {
      setenv("TZ", value, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ~zone_setting() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

constexpr int32_t christmas_1990 = 662131815;  // 1990-12-25 13:30:15 UTC

// The host's own zone (/etc/localtime) never counts: a missing TZ is GMT0.
TEST(LocalTime, WithoutTzLocalTimeIsUtc) {
  zone_setting unset(nullptr);
  std::tm local{};
  ASSERT_TRUE(dos_local_time(christmas_1990, &local));
  EXPECT_EQ(local.tm_year, 90);
  EXPECT_EQ(local.tm_mon, 11);
  EXPECT_EQ(local.tm_mday, 25);
  EXPECT_EQ(local.tm_hour, 13);
  EXPECT_EQ(local.tm_min, 30);
  local.tm_isdst = -1;
  EXPECT_EQ(dos_make_time(&local), christmas_1990);
}

TEST(LocalTime, TzShiftsTheCalendarBothWays) {
  zone_setting japan("JST-9");
  std::tm local{};
  ASSERT_TRUE(dos_local_time(christmas_1990, &local));
  EXPECT_EQ(local.tm_hour, 22);
  local.tm_isdst = -1;
  EXPECT_EQ(dos_make_time(&local), christmas_1990);
}

}  // namespace
