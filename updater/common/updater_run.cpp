/*
 * Keeps a pointer to the innermost scope's run settings, falling back to the defaults UPDTRunInit
 * gives.
 */
#include "common/updater_run.h"

#include "common/updater_options.h"

namespace {

// The settings of the innermost scope; null outside every scope.
const UPDT_RUN *gpCurrentRun = nullptr;

}  // namespace

const UPDT_RUN &UPDTRunSettings()
{
    if (gpCurrentRun != nullptr) return *gpCurrentRun;
    // Built once on first use; the options UPDTRunInit also fills are discarded.
    static const UPDT_RUN initial = [] {
        UPDT_RUN run;
        UPDT_OPTIONS opts;
        UPDTRunInit(&run, &opts);
        return run;
    }();
    return initial;
}

UPDTRunScope::UPDTRunScope(const UPDT_RUN *pRun) : pPrevious_(gpCurrentRun) { gpCurrentRun = pRun; }

UPDTRunScope::~UPDTRunScope() { gpCurrentRun = pPrevious_; }
