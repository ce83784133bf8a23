// The program: everything happens in tar_main.
#include "main/commands.h"

int main(int argc, char** argv) {
  tar_main(argc, argv);
}
