// The expression evaluator: a recursive-descent parser that evaluates as it
// parses, over the token stream of the current statement (ctx->prog). It also
// carries out assignments, variable pointers, the name functions and the
// argument parsing of function calls.
//
// Everything reports failure through ctx->error (and, for some errors, a
// second line in ctx->supplement); records handed back on failure hold the
// integer 0 and nothing that needs releasing.
#pragma once
#include "text.h"
#include "context.h"
#include "vars.h"

// Keyword ids of the operators and punctuation the evaluator reads.
enum : int {
    OP_NOT = 0,       // !
    OP_NE = 1,        // !=
    OP_BAND = 2,      // & (also address-of)
    OP_LAND = 3,      // &&
    OP_LPAREN = 4,
    OP_RPAREN = 5,
    OP_MUL = 6,       // * (also dereference)
    OP_POW = 7,       // **
    OP_PLUS = 8,
    OP_COMMA = 9,
    OP_MINUS = 10,
    OP_DIV = 11,
    OP_CONCAT = 12,   // :
    OP_LT = 14,
    OP_SHL = 15,
    OP_LE = 16,
    OP_NE2 = 17,      // <>
    OP_ASSIGN = 18,   // =
    OP_EQ = 19,       // ==
    OP_GT = 20,
    OP_GE = 21,
    OP_SHR = 22,
    OP_LBRACKET = 127,
    OP_RBRACKET = 128,
    OP_XOR = 129,     // ^
    OP_MOD = 423,
    OP_BOR = 640,     // |
    OP_LOR = 641,     // ||
    OP_COMPL = 642,   // ~
};

// Deepest nesting of parentheses, unary operators and nested calls that one
// evaluation accepts; deeper input fails with 3353 instead of exhausting the
// native stack (which is also watched directly, see eval.cpp).
constexpr int EVAL_MAX_DEPTH = 400;

// The global mark of a variable (PtrGlobalDefine), kept in the VarSlot's
// otherwise unused word.
constexpr uint32_t VARSLOT_GLOBAL = 1;

extern "C" {
// Evaluates the expression, or the assignment statement, that starts at the
// current token into `result`. allow_assign: the line is a plain statement;
// via_pointer: the statement began with `*` (the target is reached through a
// pointer); handler_info: the statement's location record for the error
// handler. Afterwards the current token is the first one after the
// expression. Answers 1, or 0 with ctx->error set.
int32_t WINAPI ProcessSubExpression(EngineContext* ctx, ValueRecord* result, int32_t allow_assign,
                                    int32_t via_pointer, void* handler_info);
}

// Two-operand arithmetic (+ - * / mod ** << >> & | ^ && ||): `left` becomes
// the result (its old contents released); `right` stays the caller's.
void eval_arith(EngineContext* ctx, int op, ValueRecord* left, ValueRecord* right);

// Concatenation (`:`): `left` becomes the joined text, UTF-16 when either
// operand is UTF-16 or a variant; `right` stays the caller's.
void eval_concat(EngineContext* ctx, ValueRecord* left, ValueRecord* right);

// Comparison (== != <> < <= > >=) by the language's comparison modes; answers
// 1 or 0 (0 with ctx->error on failure). With `release`, `left` becomes the
// integer result and `right` is released; without, both stay as they were.
int eval_compare(EngineContext* ctx, int op, ValueRecord* left, ValueRecord* right, bool release,
                 bool ignore_case);

// The process-wide pending math error that the floating-point error hook
// sets. eval_math_check moves it into ctx->error (when set) and clears it;
// answers true when there was one.
void eval_math_hook_install();
void eval_set_math_error(int32_t code);
bool eval_math_check(EngineContext* ctx);

// Checks a float result: pending math errors, magnitude above 1e300 (1342),
// below 1e-300 or NaN becomes 0.0. Answers false with ctx->error set.
bool eval_float_result(EngineContext* ctx, double* value);

// Is the text integer-valued? (see text_int_valued)
template <typename Ch>
bool eval_int_valued(const Ch* s, int32_t* value)
{
    return text_int_valued(s, value);
}

// Adds a form to a value record (keeping what it had): multibyte text, UTF-16
// text, a float. Answer false when the value can't be converted; ctx->error
// is then set only for a reason of its own (3096 heap full, 1342 overflow),
// so that the caller can set the code of its context.
bool val_make_text(EngineContext* ctx, ValueRecord* v);
bool val_make_wtext(EngineContext* ctx, ValueRecord* v);
bool val_make_float(EngineContext* ctx, ValueRecord* v);
// The argument rule for integers: integer-valued text as above, otherwise a
// float rounded half away from zero to within -2147483645..2147483645 (both
// ends included); the float form is dropped.
bool val_make_int(EngineContext* ctx, ValueRecord* v);

// Releases a record and leaves it the integer 0.
inline void val_clear(EngineContext* ctx, ValueRecord* v)
{
    vars_clear_value(ctx, v);
}

// The error's second line: the message `msg`, or "name message".
void eval_supplement(EngineContext* ctx, int msg);
void eval_supplement_name(EngineContext* ctx, const char* name, int msg);

// Raw-argument functions read their own list. On entry the current token is
// the `(`; each call reads one argument into `out` (a cleared record) and
// answers RAW_ARG, or RAW_END when the list is over (the current token is
// then the `)`), RAW_FAIL when the evaluation failed (ctx->error set), or
// RAW_BAD_DELIM when an argument is followed by something other than `,` or
// `)` (ctx->error not set: the caller picks its code).
enum RawArg { RAW_ARG = 1, RAW_END = 0, RAW_FAIL = -1, RAW_BAD_DELIM = -2 };
RawArg eval_raw_arg(EngineContext* ctx, ValueRecord* out);

// Stores a copy of `value` into the variable `name` of the current table,
// creating it when needed; a failure leaves the old value (error set).
bool eval_store_variable(EngineContext* ctx, const char* name, const ValueRecord* value);
// Reads a variable pointer text: its frame level and lower-cased name; 3813
// or 3814 when it is no pointer or its frame is gone.
bool eval_pointer_target(EngineContext* ctx, const char* text, int* level,
                         char name[VARNAMESIZE + 1]);
