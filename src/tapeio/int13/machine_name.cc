// The banner of the B-16/J-3100 build.
#include "main/diag.h"

const char machine_name[] = "B-16/J-3100";
const char credit_line[] =
    "Written by the original author; PC-9801 version by its porter; B-16/J-3100 version by "
    "its second porter\n";
