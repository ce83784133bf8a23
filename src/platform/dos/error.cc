// The last error code and its text.
#include "platform/dos/error.h"

#include <cerrno>
#include <cstring>

int dos_last_error() {
  return errno;
}

void dos_set_error(int code) {
  errno = code;
}

const char* dos_error_text(int code) {
  if (code == 0) return "Device not ready";  // the floppy driver's code for an empty drive
  return std::strerror(code);
}
