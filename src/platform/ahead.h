// What the platform's own files share with its reading ahead (ahead.cc).
#pragma once

// Ends reading ahead until the next dos_end_read_ahead, once the thread holds no descriptor:
// for an open that found none free. Returns false when nothing was reading ahead, so that
// the open has nothing to try again.
bool stop_read_ahead();
