/*
 * Passes the command line unchanged to drevik_run and exits with its result.
 */
#include "imager/driver.h"

int main(int argc, char** argv) { return drevik_run(argc, argv); }
