// Every gate an update run would meet with a patch, judged without the run:
// each reached through the same code the run calls, its texts for the user
// collected instead of written, its mounts read-only and undone. Nothing is
// prepared, staged, flashed or recorded.
#pragma once

#include <string>
#include <vector>

#include "common/updater_run.h"
#include "updater/result.h"

enum class UPDT_VERDICT {
    PASS,          // the run goes on past this gate
    REFUSE,        // the run would stop here with the code
    CANNOT_JUDGE,  // what decides cannot be known without changing something (the detail says why)
};

struct UPDT_GATE_NUMBER {
    const char *szName;  // "capacity_kib", ...
    long long value;
};

struct UPDT_GATE_VERDICT {
    const char *szGate = "";  // the gate's name ("patch-version", ...)
    UPDT_VERDICT verdict = UPDT_VERDICT::PASS;
    int code = 0;                               // the exit code of a refusal, else 0
    const UPDT_RESULT_INFO *pResult = nullptr;  // its row of the result table
    std::string message;                        // the text the update run leaves for the user with the refusal, or ""
    std::string detail;                         // what was found, or why it cannot be judged
    std::vector<UPDT_GATE_NUMBER> numbers;
};

// The gates in the order the update run meets them, judged for the patch in
// ctx.run.szPatchDir (the current directory is the patch directory when it
// can be entered, and stays so). A gate after a refusal is still judged when
// what it reads was read; otherwise it cannot be judged.
std::vector<UPDT_GATE_VERDICT> UPDTJudgeGates(UPDT_CONTEXT &ctx);

// The code of the first refusing gate, or 0 when none refuses.
int UPDTFirstRefusal(const std::vector<UPDT_GATE_VERDICT> &verdicts);
