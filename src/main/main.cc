// The program: the platform's start-up, then everything happens in tar_main.
#include "main/commands.h"
#include "platform/dos/environment.h"

int main(int argc, char** argv) {
  tar_main(argc, dos_start_up(argc, argv));
}
