/*
 * Entry point that runs the manifest tool on the process's standard streams.
 */
#include <cstdio>

#include "manifest_tool.h"

int main(int argc, char **argv) { return ManifestToolMain(argc, argv, stdout, stderr); }
