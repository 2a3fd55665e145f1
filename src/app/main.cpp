#include "app/run_sequence.h"
#include "console/console.h"

int main(int argc, char** argv) {
  console_start();
  return run_sequence(argc, argv);
}
