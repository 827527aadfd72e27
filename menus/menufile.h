// Menu files: a host's menu described in an indented text file, one entry a
// line, each command item followed by the script that runs when it is
// chosen. docs/menus.md describes the format. The reader turns a file (with
// the files it includes) into a tree of entries; the builder makes the
// system menu of it, with the hot-key table that HotKeyCheck reads.
#pragma once
#include "context.h"
#include <cstdint>
#include <string>
#include <vector>

enum MenuKind : uint8_t {
    MENU_ITEM,       // a command: its script runs when it is chosen
    MENU_SUBMENU,    // a menu of the entries below it
    MENU_SEPARATOR,
    MENU_TITLE,      // a heading: shown, never chosen
};

struct MenuEntry {
    MenuKind kind;
    int parent;              // index of the submenu it belongs to, -1 at the top
    int command;             // items: 1, 2, ... in file order; else 0
    uint16_t hotkey;         // the key code HotKeyCheck matches, 0 none
    std::wstring title;      // as written, with its & mnemonic
    std::wstring key_text;   // the hot key as written, "" none
    std::wstring script;     // items: the lines below it, CR LF between them
    std::wstring file;       // where the entry was written
    int line;
};

struct MenuTree {
    std::vector<MenuEntry> entries;
};

// Where a file went wrong: the message number, and the file and line.
struct MenuError {
    int32_t code = 0;
    std::wstring file;
    int line = 0;
};

// Reads the menu file at `path` into `tree`; false with `err` set. The
// include depth limit is 16 files.
bool menu_read_file(EngineContext* ctx, const wchar_t* path, MenuTree* tree, MenuError* err);
// The same for a text already in memory, standing as the file `name` (whose
// folder is where its includes are looked for).
bool menu_read_text(EngineContext* ctx, const wchar_t* text, const wchar_t* name, MenuTree* tree,
                    MenuError* err);

// The key code of a hot key written as "Ctrl+Shift+N", "Alt+F4", "F2"...;
// 0 when it is not one.
uint16_t menu_hotkey_code(const wchar_t* text);

// The popup menu of the tree (the caller destroys it), and the hot-key
// table: a count followed by pairs of key code and command.
HMENU menu_build(const MenuTree& tree);
// The same entries appended to a menu the caller owns.
void menu_build_into(const MenuTree& tree, HMENU menu);
std::vector<uint16_t> menu_hotkeys(const MenuTree& tree);
