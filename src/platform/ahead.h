// What the platform's own files share with its reading ahead (ahead.cc).
#pragma once

// After an open that failed: when it found no descriptor free (EMFILE, ENFILE), gives back
// those that the platform's threads hold (waits for the files finished in the background and
// ends reading ahead). True when the threads held some, so that the open may be tried again.
bool is_descriptor_given_back();
