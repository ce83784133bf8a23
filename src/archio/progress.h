// The progress line of long work: bytes of the member done of its size, the medium's rate
// and the volume number, on standard error when it is a terminal. Inside the archive stream
// only: the stream reports what each medium call moved, the volume code each new volume.
#pragma once

// A volume has been opened: its clock and its count start at 0. The line shows once a
// volume has taken show_after_ms.
void start_volume_progress();
// count bytes moved by one medium call (0 or less: none). Looks at the clock only every few
// calls or so many bytes, never once a record.
void note_medium_bytes(long count);
