// updater-check: the gates of an update run judged for a patch, without
// changing anything on the appliance.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "run/updater_gates.h"

// The version of the JSON document's layout (updater-check.schema.json).
inline constexpr int UPDT_CHECK_SCHEMA_VERSION = 1;

// The verdicts as a table for people: gate, verdict, code, detail, then the
// message and the numbers below a gate that has them.
std::string PreflightTable(const std::vector<UPDT_GATE_VERDICT> &verdicts, int exitCode);
// The verdicts as one JSON object (updater-check.schema.json).
std::string PreflightJson(const std::vector<UPDT_GATE_VERDICT> &verdicts, const char *szPatchDir, int exitCode);

// The program: "updater-check [--json] [-l LANG] [PATCH-DIR]". Exit status 0
// when every gate passes, else the code of the first refusing gate, as the
// updater would end; 255 for an option error.
int PreflightMain(int argc, char **argv, std::FILE *pOut, std::FILE *pErr);
