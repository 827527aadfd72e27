/*
 * Keeps one menu state per context in ctx->menu_state: the tree read from a menu file or text, the
 * popup built from it by a load, and the hot-key table. A load or append reads into a fresh state
 * and, only on success, releases the old one and installs the new, so a failed read leaves the
 * previous menu in place. The script and listing calls read whatever state is installed.
 */
#include "menuhost.h"
#include "dispatch.h"
#include "menufile.h"
#include "msgids.h"
#include <cstdio>
#include <cwchar>

namespace {

// Only a load sets menu; after an append it stays null, so release never destroys the caller's
// menu.
struct MenuState {
    MenuTree tree;
    HMENU menu = nullptr;
    std::vector<uint16_t> hotkeys;
};

MenuState* state(EngineContext* ctx) { return static_cast<MenuState*>(ctx->menu_state); }

void release(EngineContext* ctx)
{
    if (MenuState* s = state(ctx)) {
        if (s->menu)
            DestroyMenu(s->menu);
        delete s;
        // Cleared so that a later lookup or a second release finds no state.
        ctx->menu_state = nullptr;
    }
}

// UTF-16 text in a new moveable block, after a byte-order mark.
HGLOBAL wide_block(const std::wstring& text)
{
    // Room for the mark, the text and a terminator left zero by GMEM_ZEROINIT: "ab" takes four
    // characters, FEFF, a, b, 0.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (text.size() + 2) * sizeof(wchar_t));
    wchar_t* p = h ? static_cast<wchar_t*>(GlobalLock(h)) : nullptr;
    if (!p) {
        if (h)
            GlobalFree(h);
        return nullptr;
    }
    p[0] = 0xFEFF;
    wmemcpy(p + 1, text.data(), text.size());
    GlobalUnlock(h);
    return h;
}

// Indexed by MenuKind, so its order must follow the enum's.
const wchar_t* const KIND_WORDS[] = {L"item", L"menu", L"separator", L"title"};

}  // namespace

int32_t menu_host_load(EngineContext* ctx, const wchar_t* path, HMENU* menu,
                       const uint16_t** hotkeys, std::wstring* where)
{
    MenuState* s = new MenuState;
    MenuError err;
    if (!menu_read_file(ctx, path, &s->tree, &err)) {
        delete s;
        *where = err.file;
        if (err.line > 0)
            *where += L", line " + std::to_wstring(err.line);
        return err.code;
    }
    s->menu = menu_build(s->tree);
    s->hotkeys = menu_hotkeys(s->tree);
    // The old state goes only after the new tree is built; the hot-key pointer handed out lives as
    // long as this state.
    release(ctx);
    ctx->menu_state = s;
    *menu = s->menu;
    *hotkeys = s->hotkeys.data();
    return 0;
}

int32_t menu_host_append(EngineContext* ctx, const wchar_t* text, HMENU menu,
                         std::wstring* where)
{
    if (!IsMenu(menu)) {
        *where = L"";
        return MSG_MENU_NOT_A_MENU;
    }
    // The text's file name when no script is running; includes are looked for in its folder.
    wchar_t name[MAX_PATH + 1] = L"menu";
    if (ctx->script_name[0])
        MultiByteToWideChar(CP_ACP, 0, ctx->script_name, -1, name, MAX_PATH);
    MenuState* s = new MenuState;
    MenuError err;
    if (!menu_read_text(ctx, text, name, &s->tree, &err)) {
        delete s;
        *where = err.line > 0 ? L"line " + std::to_wstring(err.line) : L"";
        return err.code;
    }
    menu_build_into(s->tree, menu);
    s->hotkeys = menu_hotkeys(s->tree);
    release(ctx);
    ctx->menu_state = s;
    return 0;
}

HGLOBAL menu_host_script(EngineContext* ctx, int32_t command)
{
    MenuState* s = state(ctx);
    // A command of 0 or less matches nothing, since entries other than items carry 0.
    for (size_t i = 0; s && command > 0 && i < s->tree.entries.size(); i++)
        if (s->tree.entries[i].command == command)
            return wide_block(s->tree.entries[i].script + L"\r\n");
    return nullptr;
}

HGLOBAL menu_host_listing(EngineContext* ctx)
{
    MenuState* s = state(ctx);
    std::wstring text;
    for (size_t i = 0; s && i < s->tree.entries.size(); i++) {
        const MenuEntry& e = s->tree.entries[i];
        // Two spaces per enclosing submenu: an item in a submenu of a top-level submenu gets four.
        for (int p = e.parent; p >= 0; p = s->tree.entries[(size_t)p].parent)
            text += L"  ";
        text += KIND_WORDS[e.kind];
        if (e.kind != MENU_SEPARATOR)
            text += L" " + e.title;
        if (e.kind == MENU_ITEM)
            text += L" (" + std::to_wstring(e.command) + L")";
        if (!e.key_text.empty())
            text += L" [" + e.key_text + L"]";
        text += L"\r\n";
    }
    return wide_block(text);
}

// No functions of its own: the family's record gives the loaded menu its
// release with the context.
extern const BuiltinFamily family_menus = {"menus", nullptr, 0, nullptr, release, nullptr};
