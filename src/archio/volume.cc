// The volume layer of the archive stream. Volume changes are not built yet: the end of a
// volume ends the run.
#include "archio/volume.h"

#include <cstring>

#include "main/diag.h"
#include "main/options.h"
#include "platform/dos.h"
#include "tardir/header.h"

namespace {

// The member in progress at the last complete write-out.
struct flushed_state {
  char name[name_buffer_size] = {};
  int64_t size = 0;
  uint16_t mode = 0;
  int32_t mtime = 0;
  int64_t remaining = 0;
};

flushed_state flushed;

// The one volume change there is so far: none.
[[noreturn]] void end_volume() {
  arch_state& a = arch();
  if (!a.on_floppy && (a.handle == stdin_handle || a.handle == stdout_handle)) {
    fatal(nullptr, "Missing end mark");
  }
  fatal(nullptr, "Volume changes are not supported yet");
}

}  // namespace

void reset_volumes() {
  flushed = flushed_state{};
}

void note_flushed_member() {
  const member_progress& member = current_member();
  if (member.name != nullptr) {
    std::strncpy(flushed.name, member.name, name_limit);
    flushed.name[name_limit] = '\0';
  }
  flushed.size = member.size;
  flushed.mode = member.mode;
  flushed.mtime = member.mtime;
  flushed.remaining = member.remaining;
}

void write_next_volume(long, long) {
  if (!options().multi_volume) fatal(nullptr, "Out of tape (Use -m)");
  end_volume();
}

int read_next_volume() {
  end_volume();
}
