// The diagnostic writer shared by report and fatal, the banner, the usage text and the date
// parser of -N.
#include "main/diag.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "main/options.h"
#include "platform/dos/console.h"
#include "platform/dos/error.h"
#include "platform/dos/file.h"
#include "platform/dos/time.h"

const char program_name[] = "tar";

namespace {

void exit_process(int status) {
  con_flush();
  if (int lost = con_output_error(); lost != 0) {
    std::string message = "write error: ";
    message += dos_error_text(lost);
    report(nullptr, message.c_str());
    if (status == 0) status = 1;
  }
  dos_exit(status);
}

exit_routine exit_with = exit_process;

// Builds the whole line first so that it reaches standard error in one write.
void write_diagnostic(const char* name, const char* message) {
  std::string line = program_name;
  line += ": ";
  if (message == nullptr) {
    int code = dos_last_error();
    // The drive that is not ready is always named, even by an empty name; the other
    // error texts stand alone when there is no name to show.
    if (name != nullptr && (*name != '\0' || code == 0)) {
      line += name;
      line += ": ";
    }
    line += dos_error_text(code);
  } else {
    if (name != nullptr) {
      line += name;
      line += ": ";
    }
    line += message;
  }
  line += '\n';
  con_write(stderr_handle, line.data(), line.size());
}

const char* const usage_lines[] = {
    "command:\n",
    "\t-c\tcreate new tape and writes files to tape\n",
    "\t-k\tcompare files in tape & files in disk\n",
    "\t-r\tadd files to tape\n",
    "\t-t\tprint table of contents\n",
    "\t-x\textract files from tape\n",
    "option:\n",
    "\t-a\tdo ASCII conversion\n",
    "\t-b N\tset blocking factor N\n",
    "\t-f X\tchange archive's name as X (default $TAPE)\n",
    "\t-g\tcreate GNUtar compatible header\n",
    "\t-M\tstore files into multiple volumes\n",
    "\t-N F\tstore files newer than file F\n",
    "\t-N mm/dd/yyyy\tstore files newer than given date\n",
    "\t-v\tverbose mode\n",
    "\t-y\tsuppress waiting user resp.\n",
    "\t-C D\twork in directory D once the archive is open\n",
    "\t-l\tkeep the members' own long names (-x, -k)\n",
    "\t-O\textract files to standard output\n",
};

// The C library's atoi: blanks and tabs, an optional sign, decimal digits. Saturates
// instead of overflowing.
long read_number(const char*& p) {
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return negative ? -value : value;
}

void write_banner(int handle) {
  con_printf(handle, "Tape ARchiver for %s, ver 2.00\n", machine_name);
  con_printf(handle, "%s", credit_line);
}

void write_usage(int handle) {
  write_banner(handle);
  con_printf(handle, "Usage: %s command[option...] file...\n", program_name);
  for (const char* line : usage_lines) con_printf(handle, "%s", line);
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

void report(const char* name, const char* message) {
  // A file finished in the background whose data did not land would have ended the run
  // before this message: it is named first, and the run ends after this message, which may
  // name a file cut short too. The message may be the last error's text: it is kept.
  int code = dos_last_error();
  bool lost = report_lost_files(false);
  dos_set_error(code);
  write_diagnostic(name, message);
  if (lost) end_run(1);
  set_exit_status(1);
}

void fatal(const char* name, const char* message) {
  report(name, message);
  end_run(1);
}

bool report_lost_files(bool only_when_failed) {
  std::vector<std::string> lost;
  if (dos_disk_reset(&lost, only_when_failed) == 0) return false;
  // As the foreground's short write says it, whatever kept the data from landing.
  for (const std::string& name : lost) write_diagnostic(name.c_str(), "No space");
  set_exit_status(1);
  return true;
}

void end_run(int status) {
  // Files still being finished are done before the run ends, whichever way it ends, and one
  // that the disk did not take is named all the same.
  if (report_lost_files(false) && status == 0) status = 1;
  exit_with(status);
  std::abort();  // an exit routine must not return
}

exit_routine set_exit_routine(exit_routine routine) {
  exit_routine previous = exit_with;
  exit_with = routine ? routine : exit_process;
  return previous;
}

void banner() {
  write_banner(stderr_handle);
}

void usage() {
  write_usage(stderr_handle);
  end_run(2);
}

void answer_help(bool with_usage) {
  if (with_usage) {
    write_usage(stdout_handle);
  } else {
    write_banner(stdout_handle);
  }
  end_run(0);
}

int32_t parse_date(const char* text) {
  std::tm now{};
  if (!dos_local_time(dos_time_now(), &now)) return -1;
  std::tm when{};
  const char* p = text;
  long month = read_number(p);
  if (*p != '/') return -1;
  ++p;
  long day = read_number(p);
  long year;
  if (*p == '/') {
    ++p;
    year = read_number(p);
    if (year >= 1900) year -= 1900;
  } else {
    year = now.tm_year;
    if (month > now.tm_mon + 1 || (month == now.tm_mon + 1 && day > now.tm_mday)) --year;
  }
  while (is_ascii_space(*p)) ++p;
  long hour = 0, minute = 0, second = 0;
  if (*p != '\0') {
    hour = read_number(p);
    if (*p != ':') return -1;
    ++p;
    minute = read_number(p);
    if (*p == ':') {
      ++p;
      second = read_number(p);
    }
  }
  while (is_ascii_space(*p)) ++p;
  if (*p != '\0') return -1;
  when.tm_sec = static_cast<int>(second);
  when.tm_min = static_cast<int>(minute);
  when.tm_hour = static_cast<int>(hour);
  when.tm_mday = static_cast<int>(day);
  when.tm_mon = static_cast<int>(month - 1);
  when.tm_year = static_cast<int>(year);
  when.tm_isdst = -1;  // the zone's daylight rule decides
  return dos_make_time(&when);
}
