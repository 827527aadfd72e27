// Script functions of the runner and the error machinery: ErrorMode,
// LastError, ErrorEvent, Call, and the commands Beep, Exit and Yield when
// they are written as function calls.
#include "dispatch.h"
#include "errors.h"
#include "intcontrol.h"
#include "msgids.h"
#include "runner.h"
#include "udf.h"
#include "pump.h"
#include <iterator>

namespace {

void fn_errormode(CallDesc* c) { ret_int(c, err_set_mode(c->ctx, arg_int(c, 1))); }

void fn_lasterror(CallDesc* c) { ret_int(c, err_last(c->ctx)); }

void fn_errorevent(CallDesc* c) { err_event(c->ctx, arg_int(c, 1), arg_int(c, 2), arg_text(c, 3)); }

void fn_call(CallDesc* c) { udf_call_script(c->ctx, c->result, arg_text(c, 1), arg_text(c, 2)); }

void fn_beep(CallDesc*)
{
    MessageBeep(0xFFFFFFFF);
    MessageBeep(MB_OK);
}

void fn_exit(CallDesc* c) { c->ctx->error = MSG_EXIT; }

void fn_yield(CallDesc* c)
{
    pump_flush_output(c->ctx);
    run_yield(c->ctx);
}

const BuiltinEntry entries[] = {
    {"beep", fn_beep},
    {"call", fn_call},
    {"errorevent", fn_errorevent},
    {"errormode", fn_errormode},
    {"exit", fn_exit},
    {"intcontrol", fn_intcontrol},
    {"lasterror", fn_lasterror},
    {"yield", fn_yield},
};

}  // namespace

extern const BuiltinFamily family_flow = {"flow", entries, std::size(entries), intcontrol_defaults};
