// What the platform's own files share with its reading ahead (ahead.cc).
#pragma once

// Gives back the descriptors that the platform's threads hold, for an open that found none
// free: waits for the files finished in the background and ends reading ahead. Returns false
// when the threads held none, so that the open has nothing to try again.
bool free_platform_descriptors();
