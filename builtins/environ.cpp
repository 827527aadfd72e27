// The process environment: Environment, EnvironSet, EnvItemize. Programs
// that Run starts inherit this environment, so EnvironSet is how a script
// hands them a variable. docs/environment.md describes the functions.
#include "widetext.h"
#include <cwchar>
#include <iterator>

namespace {

constexpr DWORD ENV_VALUE_MAX = 32767;  // the system's limit, terminator included

// Environment(name): the value, or "" when the variable is not set.
void fn_environment(CallDesc* c)
{
    WideArg name(c, 1);
    if (!name.ok())
        return;
    Scratch value(ENV_VALUE_MAX * sizeof(wchar_t));
    if (!value) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    DWORD n = name.size() ? GetEnvironmentVariableW(name.get(), value.as<wchar_t>(), ENV_VALUE_MAX)
                          : 0;
    if (n >= ENV_VALUE_MAX)
        n = 0;
    ret_wide_as_call(c, value.as<wchar_t>(), n);
}

// EnvironSet(name, value): sets the variable, or removes it for an empty
// value. A name must not be empty nor hold '='.
void fn_environset(CallDesc* c)
{
    WideArg name(c, 1), value(c, 2);
    if (!name.ok() || !value.ok())
        return;
    if (!name.size() || wcschr(name.get(), L'=')) {
        c->ctx->error = MSG_ENV_BAD_NAME;
        return;
    }
    if (value.size() >= ENV_VALUE_MAX) {
        c->ctx->error = MSG_ENV_TOO_LONG;
        return;
    }
    if (!SetEnvironmentVariableW(name.get(), value.size() ? value.get() : nullptr) &&
        value.size()) {
        c->ctx->error = MSG_ENV_BAD_NAME;
        return;
    }
    ret_int(c, 1);
}

// EnvItemize(): "name=value" of every variable, one per line (@LF between).
// The per-drive directories that the system keeps as variables named
// "=X:" are not part of the list.
void fn_envitemize(CallDesc* c)
{
    wchar_t* block = GetEnvironmentStringsW();
    if (!block) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    size_t total = 0;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1)
        total += wcslen(p) + 1;
    Scratch list((total + 1) * sizeof(wchar_t));
    if (!list) {
        FreeEnvironmentStringsW(block);
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    wchar_t* out = list.as<wchar_t>();
    size_t n = 0;
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
        if (*p == L'=')
            continue;
        if (n)
            out[n++] = L'\n';
        size_t len = wcslen(p);
        wmemcpy(out + n, p, len);
        n += len;
    }
    FreeEnvironmentStringsW(block);
    ret_wide_as_call(c, out, n, true);
}

const BuiltinEntry entries[] = {
    {"environment", fn_environment},
    {"environset", fn_environset},
    {"envitemize", fn_envitemize},
};

}  // namespace

extern const BuiltinFamily family_environ = {"environment", entries, std::size(entries)};
