/*
 * Passes the command line to run and exits with its result.
 */
#include "Zusnap.h"

int main(int argc, char** argv) { return zusnap::run(argc, argv); }
