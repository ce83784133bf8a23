// A fake machine layer for the device layer's tests: it records every request and answers
// with the statuses a test queues up (0, success, once the queue is empty).
#pragma once

#include <deque>
#include <vector>

#include "tapeio/machine.h"

struct fake_bios_log {
  std::vector<tape_request> requests;
  std::vector<tape_request> retries;
  std::vector<int> opens;  // sector code * 1000 + blocks per track, one per tape_bios_open
  std::deque<int> statuses;
};

// The log of the fake, cleared by reset_fake_bios.
fake_bios_log& fake_bios();
void reset_fake_bios();
