// The environment and the command processor.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/dos.h"

const char* dos_getenv(const char* name) { return std::getenv(name); }

int dos_run_command(const char* line) {
  con_flush();
  const char* comspec = std::getenv("COMSPEC");
  pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (comspec != nullptr) {
      ::execl(comspec, comspec, "/C", line, static_cast<char*>(nullptr));
    } else {
      ::execl("/bin/sh", "sh", "-c", line, static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait with EINTR; returning then would lose the exit code and leave
  // the child unreaped.
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Exit code 3 returns 3; a child killed by a signal gives -1, as a failed fork does, and an
  // interpreter that could not be executed gives 127.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
