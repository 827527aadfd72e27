#include "runner.h"

// Statements are not executed yet: the buffer is accepted and the run ends
// at once, as for an empty script.
int run_buffer(EngineContext*, ValueRecord*, HGLOBAL)
{
    return 1;
}
