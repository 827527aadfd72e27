/*
 * Builds one line that names a failed system call, its error code and the system's message for
 * that code, and appends it to the extra error information.
 */
#include "syserr.h"
#include "vars.h"
#include <cstdio>
#include <cstring>

void err_append_system(EngineContext* ctx, const char* api, DWORD code)
{
    char text[512];
    int n = snprintf(text, sizeof text, "%s failed: system error %lu: ", api, (unsigned long)code);
    // A prefix that does not fit leaves the error information unchanged.
    if (n < 0 || n >= (int)sizeof text)
        return;
    DWORD got = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, text + n, (DWORD)(sizeof text - n), nullptr);
    size_t len = n + got;
    // The system texts end in a line break.
    while (len > (size_t)n && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' '))
        --len;
    text[len] = 0;
    err_append_info(ctx, text);
}
