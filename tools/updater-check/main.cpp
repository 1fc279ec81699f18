/*
 * Entry point that runs the preflight check on the standard streams.
 */
#include <cstdio>

#include "preflight.h"

int main(int argc, char **argv) { return PreflightMain(argc, argv, stdout, stderr); }
