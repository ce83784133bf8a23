// The last error code of the DOS services, and its text.
#pragma once

// The last error code is errno; code 0 is the drive that is not ready.
int dos_last_error();
void dos_set_error(int code);
// "Device not ready" for 0, else the C library's text for the code. Never null.
const char* dos_error_text(int code);
