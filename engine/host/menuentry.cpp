// Menu files for the host (docs/menus.md): the host has a menu file read,
// shows its menu, and runs the script of the item chosen through
// ProcessDaBatBuffer. HotKeyCheck matches the menu's hot keys.
#include "lock.h"
#include "menuhost.h"
#include "svcrequests.h"
#include "scratch.h"
#include "vars.h"
#include <string>
#include <cwchar>

extern "C" int32_t WINAPI MenuFileLoad(HGLOBAL context, const wchar_t* path, HMENU* menu,
                                       const uint16_t** hotkeys, wchar_t* where, int32_t size)
{
    Locked<EngineContext> ctx(context);
    if (!ctx || !path || !menu || !hotkeys)
        return -1;
    std::wstring at;
    int32_t code = menu_host_load(ctx, path, menu, hotkeys, &at);
    if (where && size > 0) {
        size_t n = at.size() < (size_t)size - 1 ? at.size() : (size_t)size - 1;
        wmemcpy(where, at.data(), n);
        where[n] = 0;
    }
    return code;
}

extern "C" HGLOBAL WINAPI MenuFileScript(HGLOBAL context, int32_t command)
{
    Locked<EngineContext> ctx(context);
    return ctx ? menu_host_script(ctx, command) : nullptr;
}

extern "C" HGLOBAL WINAPI MenuFileListing(HGLOBAL context)
{
    Locked<EngineContext> ctx(context);
    return ctx ? menu_host_listing(ctx) : nullptr;
}

// DLLServices request 15: an extender's menu text (ANSI) appended to its
// menu; a fault is the script's error, with its line in the extra error
// information.
int32_t menu_text_service(EngineContext* ctx, const char* text, HMENU menu)
{
    int n = MultiByteToWideChar(engine_code_page(ctx), 0, text, -1, nullptr, 0);
    std::wstring wide(n > 0 ? (size_t)n : 1, L'\0');
    if (n > 0)
        MultiByteToWideChar(engine_code_page(ctx), 0, text, -1, wide.data(), n);
    std::wstring where;
    int32_t code = menu_host_append(ctx, wide.c_str(), menu, &where);
    if (!code)
        return 1;
    if (!where.empty()) {
        char at[64];
        WideCharToMultiByte(CP_ACP, 0, where.c_str(), -1, at, sizeof at, nullptr, nullptr);
        err_append_info(ctx, at);
    }
    ctx->error = code;
    return 0;
}
