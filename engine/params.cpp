// Words are separated by blanks and tabs; inside a word a quote character
// (" ' or `) opens a section that runs to the same quote and may hold
// blanks; a doubled quote inside such a section stands for one.
#include "params.h"
#include "sysmem.h"
#include "heap.h"
#include "vars.h"
#include <cstdio>

namespace {

template <typename Ch>
bool is_quote(Ch c) { return c == '"' || c == '\'' || c == '`'; }

template <typename Ch>
bool is_blank(Ch c) { return c == ' ' || c == '\t'; }

// Deletes param1..paramN of the previous setting and resets Param0.
void params_clear(EngineContext* ctx)
{
    uint16_t slot = vars_search(ctx, "param0");
    if (slot != 0xFFFF && (ctx->vars.slots[slot].type & VT_KINT)) {
        int n = ctx->vars.slots[slot].integer;
        char name[24];
        for (int i = 1; i <= n; i++) {
            snprintf(name, sizeof name, "param%d", i);
            vars_drop(ctx, name);
        }
    }
    vars_set(ctx, "param0", nullptr, 0, SETVAR_INT);
}

template <typename Ch>
int params_set_t(EngineContext* ctx, const Ch* line)
{
    params_clear(ctx);
    if (ctx->error)
        return 0;
    static const Ch empty[1] = {};
    const Ch* p = line ? line : empty;
    int count = 0;
    // One word at a time into a scratch buffer as long as the line.
    size_t len = 0;
    while (p[len])
        len++;
    Ch* word = static_cast<Ch*>(sys_heap_alloc(0, (len + 1) * sizeof(Ch)));
    if (!word)
        return 0;
    for (;;) {
        while (is_blank(*p))
            p++;
        if (!*p)
            break;
        size_t n = 0;
        while (*p && !is_blank(*p)) {
            if (!is_quote(*p)) {
                word[n++] = *p++;
                continue;
            }
            Ch q = *p++;
            while (*p) {
                if (*p == q && p[1] == q) {
                    word[n++] = q;
                    p += 2;
                } else if (*p == q) {
                    p++;
                    break;
                } else {
                    word[n++] = *p++;
                }
            }
        }
        word[n] = 0;
        char name[24];
        snprintf(name, sizeof name, "param%d", ++count);
        vars_set(ctx, name, word, 0, sizeof(Ch) == 1 ? SETVAR_TEXT : SETVAR_WTEXT);
        if (ctx->error)
            break;
    }
    HeapFree(GetProcessHeap(), 0, word);
    vars_set(ctx, "param0", nullptr, count, SETVAR_INT);
    return count;
}

}  // namespace

int params_set(EngineContext* ctx, const char* line) { return params_set_t(ctx, line); }
int params_set_w(EngineContext* ctx, const wchar_t* line) { return params_set_t(ctx, line); }
