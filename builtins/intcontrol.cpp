// IntControl: the numbered settings of the engine, one table row per number.
// A setting answers its previous value; a new value of -1 (for the switches,
// any negative value) only queries. docs/intcontrol.md lists the numbers.
#include "intcontrol.h"
#include "datetime.h"
#include "errors.h"
#include "fileio.h"
#include "filelist.h"
#include "heap.h"
#include "keysend.h"
#include "launch.h"
#include "msgids.h"
#include <cstdlib>
#include <cstring>

namespace {

// Reads the argument `i` as text, or "" (arguments are not converted).
const char* text_arg(CallDesc* c, int i)
{
    if (!arg_given(c, i))
        return "";
    ValueRecord& v = c->args[i];
    return (v.type & VT_KSTR) && v.text ? heap_text(c->ctx, v.text) : "";
}

int32_t int_arg(CallDesc* c, int i, int32_t absent)
{
    if (!arg_given(c, i))
        return absent;
    ValueRecord& v = c->args[i];
    if (v.type & VT_KINT)
        return v.integer;
    if (v.type & VT_KFLOAT)
        return (int32_t)v.real;
    if ((v.type & VT_KSTR) && v.text)
        return atoi(heap_text(c->ctx, v.text));
    return absent;
}

// A plain number: set unless `query_below` is reached.
int32_t setting(int32_t* field, int32_t value, int32_t query_below)
{
    int32_t old = *field;
    if (value >= query_below)
        *field = value;
    return old;
}

// 38: quiet mode (p1 0/1, -1 queries), p2 the error log path.
void quiet_mode(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t mode = int_arg(c, 2, -1);
    ret_int(c, ctx->quiet);
    if (mode < 0)
        return;
    ctx->quiet = mode != 0;
    if (arg_given(c, 3))
        lstrcpynA(ctx->error_log, text_arg(c, 3), sizeof ctx->error_log);
}

// 72 and 73: the cancel and error handler modes; mode 3 names a function (p2).
void handler_mode(CallDesc* c, int32_t* mode, char* fn, int32_t lowest)
{
    int32_t m = int_arg(c, 2, -2);
    ret_int(c, *mode);
    if (m < lowest || m > 3)
        return;
    *mode = m;
    fn[0] = 0;
    if (m == 3)
        lstrcpynA(fn, text_arg(c, 3), VARNAMESIZE + 1);
}

void cancel_handler(CallDesc* c) { handler_mode(c, &c->ctx->cancel_handler, c->ctx->cancel_handler_fn, -1); }
void error_handler(CallDesc* c) { handler_mode(c, &c->ctx->err_handler, c->ctx->err_handler_fn, 0); }
void window_retries(CallDesc* c) { ret_int(c, setting(&c->ctx->window_retries, int_arg(c, 2, -1), 0)); }
void window_delay(CallDesc* c) { ret_int(c, setting(&c->ctx->window_delay, int_arg(c, 2, -1), 0)); }
void wait_idle(CallDesc* c) { ret_int(c, setting(&c->ctx->keys_wait_idle, int_arg(c, 2, -1), 0)); }
void console_fast(CallDesc* c) { ret_int(c, setting(&c->ctx->keys_console_fast, int_arg(c, 2, -1), 0)); }
void window_foreground(CallDesc* c) { ret_int(c, setting(&c->ctx->window_foreground, int_arg(c, 2, -1), 0)); }
void foreground(CallDesc* c) { ret_int(c, setting(&c->ctx->dialog_foreground, int_arg(c, 2, -1), 0)); }
// 1000: the statement lines go to the system debugger output as they run.
void debug_output(CallDesc* c)
{
    int32_t m = int_arg(c, 2, -1);
    ret_int(c, setting(&c->ctx->debug_output, m > 1 ? 1 : m, 0));
}

// 1001: Ctrl+Break ends the script (1, the default) or is ignored (0).
void user_break(CallDesc* c)
{
    EngineContext* ctx = c->ctx;
    int32_t m = int_arg(c, 2, -1);
    ret_int(c, (ctx->break_disable & 0x08) ? 0 : 1);
    if (m == 0)
        ctx->break_disable |= 0x08;
    else if (m > 0)
        ctx->break_disable &= ~0x08u;
}

void execute_mode(CallDesc* c)
{
    int32_t m = int_arg(c, 2, -1);
    ret_int(c, setting(&c->ctx->execute_mode, m > 2 ? 2 : m, 0));
}

// 140 to 143: the file settings (docs/fileio.md); 144: four-digit years.
void file_read_share(CallDesc* c) { ret_int(c, fileio_set_read_share(c->ctx, int_arg(c, 2, -1))); }
void file_write_share(CallDesc* c) { ret_int(c, fileio_set_write_share(c->ctx, int_arg(c, 2, -1))); }
void file_buffer(CallDesc* c) { ret_int(c, fileio_set_buffer_size(c->ctx, int_arg(c, 2, -1))); }
void file_terminator(CallDesc* c) { ret_int(c, fileio_set_terminator(c->ctx, int_arg(c, 2, -1))); }
void four_digit_year(CallDesc* c) { ret_int(c, time_set_four_digit_year(c->ctx, int_arg(c, 2, -1))); }
// 145 to 148: the file-management settings (docs/files.md).
void file_delimiter(CallDesc* c) { ret_int(c, files_set_delimiter(c->ctx, int_arg(c, 2, -1))); }
void file_hidden(CallDesc* c) { ret_int(c, files_set_list_hidden(c->ctx, int_arg(c, 2, -1))); }
void file_recheck(CallDesc* c) { ret_int(c, files_set_recheck(c->ctx, int_arg(c, 2, -1))); }
void file_background(CallDesc* c) { ret_int(c, files_set_background(c->ctx, int_arg(c, 2, -1))); }

// 35 and 88: keystroke pacing and method (docs/keys.md).
void key_delay(CallDesc* c) { ret_int(c, keys_set_delay(c->ctx, int_arg(c, 2, -1))); }
void key_method(CallDesc* c) { ret_int(c, keys_set_method(c->ctx, int_arg(c, 2, -1))); }

// 64 to 67: program launching (docs/launch.md).
void exit_code(CallDesc* c) { ret_int(c, launch_exit_code(c->ctx)); }
void idle_wait(CallDesc* c) { ret_int(c, launch_set_idle_wait(c->ctx, int_arg(c, 2, -1))); }
void creation_flags(CallDesc* c) { ret_int(c, launch_set_flags(c->ctx, int_arg(c, 2, -1))); }
void run_as_user(CallDesc* c)
{
    ret_int(c, launch_set_user(c->ctx, text_arg(c, 2), text_arg(c, 3), text_arg(c, 4)));
}

struct Request {
    int32_t number;
    void (*fn)(CallDesc*);
};

constexpr Request requests[] = {
    {35, key_delay},
    {38, quiet_mode},
    {43, wait_idle},
    {45, console_fast},
    {46, window_retries},
    {61, window_foreground},
    {62, foreground},
    {64, exit_code},
    {65, idle_wait},
    {66, creation_flags},
    {67, run_as_user},
    {70, window_delay},
    {72, cancel_handler},
    {73, error_handler},
    {87, execute_mode},
    {88, key_method},
    {140, file_read_share},
    {141, file_write_share},
    {142, file_buffer},
    {143, file_terminator},
    {144, four_digit_year},
    {145, file_delimiter},
    {146, file_hidden},
    {147, file_recheck},
    {148, file_background},
    {1000, debug_output},
    {1001, user_break},
};

}  // namespace

void intcontrol_defaults(EngineContext* ctx)
{
    if (ctx->settings_ready)
        return;
    ctx->window_retries = 9;
    ctx->window_delay = 100;
    ctx->keys_wait_idle = 1;
    ctx->keys_console_fast = 1;
    ctx->dialog_foreground = 0;
    ctx->settings_ready = 1;
}

void fn_intcontrol(CallDesc* c)
{
    intcontrol_defaults(c->ctx);
    int32_t number = arg_int(c, 1);
    for (const Request& r : requests) {
        if (r.number == number) {
            r.fn(c);
            return;
        }
    }
    c->ctx->error = MSG_BAD_REQUEST;
}
