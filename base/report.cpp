/*
 * Reports a fatal error either on standard error or in a stop box. report_fatal builds the "code:
 * text" line and a detail from a message id or a given text. It then records last_shown, has the
 * host flush held output, and writes to standard error with the script name when report_stderr is
 * set. Otherwise it shows a modal box titled by report_title.
 */
#include "report.h"
#include "pump.h"
#include "msgtext.h"
#include "msgids.h"
#include <cstdio>
#include <cstring>

void report_to_stderr(const char* message_line, const char* where, const char* detail)
{
    char out[4096 + 600];
    // snprintf returns the length it wanted, so n can pass the buffer. The guards then skip the
    // later parts, and n is clamped to what was written before WriteFile.
    int n = snprintf(out, sizeof out, "%s\n", message_line);
    if (where && *where && n < (int)sizeof out)
        n += snprintf(out + n, sizeof out - n, "%s\n", where);
    if (detail && *detail && n < (int)sizeof out)
        n += snprintf(out + n, sizeof out - n, "%s\n", detail);
    if (n > (int)sizeof out - 1)
        n = sizeof out - 1;
    DWORD done;
    HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
    WriteFile(h, out, (DWORD)n, &done, nullptr);
    FlushFileBuffers(h);
}

void report_message_line(EngineContext* ctx, int code, char* out, int size)
{
    char text[2051];
    // A message that does not exist leaves only the number, such as "123:  ".
    if (!msg_load(ctx, code, text, sizeof text))
        text[0] = 0;
    snprintf(out, size, "%d:  %s", code, text);
}

void report_title(EngineContext* ctx, char* out, int size)
{
    char head[64];
    msg_load(ctx, MSG_ERROR_TITLE, head, sizeof head);
    char host_title[256] = "";
    if (ctx->host_window)
        GetWindowTextA(ctx->host_window, host_title, sizeof host_title);
    // The title is the error title and the host window's caption, which is empty without a host
    // window.
    snprintf(out, size, "%s  %s", head, host_title);
}

void report_fatal(EngineContext* ctx, int code, int detail_id, const char* detail_text)
{
    char line[2100];
    report_message_line(ctx, code, line, sizeof line);
    char detail[2051] = "";
    if (detail_id)
        msg_load(ctx, detail_id, detail, sizeof detail);
    else if (detail_text)
        snprintf(detail, sizeof detail, "%s", detail_text);
    ctx->last_shown = code;
    pump_flush_output(ctx);
    if (ctx->report_stderr) {
        report_to_stderr(line, ctx->script_name, detail);
        return;
    }
    char title[300];
    report_title(ctx, title, sizeof title);
    char body[4300];
    // The box shows the message line, a blank line, then the detail.
    snprintf(body, sizeof body, "%s\n\n%s", line, detail);
    MessageBoxA(ctx->host_window, body, title, MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
}
