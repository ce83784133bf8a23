// The banner of the PC-9801 build.
#include "main/diag.h"

const char machine_name[] = "PC-9801";
const char credit_line[] = "Written by the original author; PC-9801 version by its porter\n";
