// Starting programs: the Run family, and the settings of the context that
// every launch uses (docs/launch.md).
#pragma once
#include "dispatch.h"

// The wait argument.
enum : int32_t { RUN_NOWAIT = 33, RUN_WAIT = 34, RUN_GETPROCID = 35, RUN_GETEXITCODE = 36 };
// The display modes.
enum : int32_t { RUN_HIDDEN = -1, RUN_ICON = 1, RUN_NORMAL = 2, RUN_ZOOMED = 3 };

// The last exit code while a launch is under way (and after one that did not
// wait).
constexpr int32_t EXIT_CODE_PENDING = 99999;

// The show command of a display mode for the Run family and Print; -1 for a
// value that is none.
int launch_show_command(int32_t mode);

// Waits for a process to end, pumping messages; false when the script was
// cancelled first (or the handle can't be waited for).
bool launch_wait_process(EngineContext* ctx, HANDLE process);

// The settings. Each answers the previous value; -1 only asks.
// Creation flags of new processes (default NORMAL_PRIORITY_CLASS, 32).
int32_t launch_set_flags(EngineContext* ctx, int32_t flags);
// How long to wait for a started program to be ready for input (ms, default
// 0: no wait).
int32_t launch_set_idle_wait(EngineContext* ctx, int32_t ms);
// The exit code of the last program waited for (only asks).
int32_t launch_exit_code(const EngineContext* ctx);
// Start programs as another user: logs the user on and keeps the token
// (1), or 0 with the system's error in the extra information; an empty user
// name goes back to the script's own user. Answers whether a user was set.
int32_t launch_set_user(EngineContext* ctx, const char* user, const char* password,
                        const char* domain);

// Releases what the settings hold (the user's token), at context release.
void launch_release(EngineContext* ctx);
