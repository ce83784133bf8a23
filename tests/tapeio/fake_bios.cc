/*
 * Keeps one shared log of requests, retries and opens, and answers each request with the front
 * status of its queue, or 0 when that is empty; a reset also drops statuses still queued.
 */
#include "tapeio/fake_bios.h"

#include "main/diag.h"

const char machine_name[] = "TEST";
const char credit_line[] = "test build\n";

namespace {

fake_bios_log log;

}  // namespace

fake_bios_log& fake_bios() {
  return log;
}
void reset_fake_bios() {
  log = fake_bios_log{};
}

int tape_bios(const tape_request& request) {
  log.requests.push_back(request);
  if (log.statuses.empty()) return 0;
  int status = log.statuses.front();
  log.statuses.pop_front();
  return status;
}

void tape_bios_retry(const tape_request& failed) {
  log.retries.push_back(failed);
}

int tape_bios_open(int sector_code, int blocks_per_track) {
  log.opens.push_back(sector_code * 1000 + blocks_per_track);
  return 0;
}

void tape_bios_reset() {}
