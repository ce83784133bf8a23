// The standard handles at the start of the run, inside the platform layer only.
#pragma once

// Opens each of handles 0, 1 and 2 that is closed on the null device, and remembers it as
// closed: reads and writes on it fail with EBADF. Called by dos_start_up before anything else.
void open_standard_handles();

// Erases the progress line before a write to handle reaches the terminal it is shown on.
void hide_progress_before(int handle);
