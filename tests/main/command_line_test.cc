// The command words: the failure table and the date parser.
#include <gtest/gtest.h>

#include "main/diag.h"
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
