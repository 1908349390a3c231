/*
 * Starts the application; run never returns, so main needs no return.
 */
#include "lib.h"

int main() {
  run();
}
