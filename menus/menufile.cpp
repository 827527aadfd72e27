// The menu-file reader: lines to entries, includes in place, every fault
// with its file and line.
#include "menufile.h"
#include "filetext.h"
#include "msgids.h"
#include "widetext.h"
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <iterator>

namespace {

// r.files includes the top file, so the limit allows 15 nested includes.
constexpr int MAX_INCLUDE_DEPTH = 16;
// The limit counts entries from all included files together.
constexpr size_t MAX_ENTRIES = 4000;

struct Line {
    std::wstring text;  // without its indentation
    int width;          // indentation: blanks or tabs, counted
    bool blank;
};

// A menu open while its entries are read: the width its entries stand at
// (-1 until the first one is read).
struct Open {
    // entry is the index of the submenu's own entry, width the indentation of its line, and
    // child_width the indentation of its entries, -1 until the first one is placed.
    int entry;  // -1 for the top
    int width;
    int child_width;
};

struct Reader {
    EngineContext* ctx;
    MenuTree* tree;
    MenuError* err;
    // Holds only the chain from the top file to the file being read, since read_lines pops each
    // file when it finishes.
    std::vector<std::wstring> files;  // the files being read, for include loops
    std::vector<Open> open;
    // The first nested entry anywhere fixes step, and every later menu's first entry must be
    // exactly that much deeper than its parent's entries.
    int step = 0;            // the indentation of one level, from the first nested entry
    int pending = -1;        // the item whose script lines are being read
    int script_width = -1;   // their indentation, from the first of them
    int item_width = 0;
    int commands = 0;
    wchar_t indent_char = 0; // blank or tab: the file may not mix them

    // Records the code, file and line and returns false, so callers can return its result
    // directly.
    bool fail(int32_t code, const std::wstring& file, int line)
    {
        err->code = code;
        err->file = file;
        err->line = line;
        return false;
    }
};

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring trim(const std::wstring& s)
{
    size_t a = 0, b = s.size();
    while (a < b && is_blank(s[a]))
        a++;
    // Leading blanks and trailing blanks or carriage returns are removed.
    while (b > a && (is_blank(s[b - 1]) || s[b - 1] == L'\r'))
        b--;
    return s.substr(a, b - a);
}

// The first word (lower-cased) and the rest, trimmed.
void split_word(const std::wstring& s, std::wstring* word, std::wstring* rest)
{
    size_t e = 0;
    while (e < s.size() && !is_blank(s[e]))
        e++;
    *word = s.substr(0, e);
    // Only the keyword is lower-cased, so "Item" and "ITEM" are accepted while the title keeps its
    // case.
    for (wchar_t& c : *word)
        c = (wchar_t)towlower(c);
    *rest = trim(s.substr(e));
}

// The folder of a file name, with its final backslash ("" for none).
std::wstring folder_of(const std::wstring& file)
{
    size_t p = file.find_last_of(L"\\/");
    // "C:\m\main.mnu" gives "C:\m\".
    return p == std::wstring::npos ? L"" : file.substr(0, p + 1);
}

bool same_file(const std::wstring& a, const std::wstring& b)
{
    // A case-insensitive invariant comparison of full paths, so an include written in different
    // case is still the same file.
    return CompareStringW(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

std::wstring full_path(const std::wstring& name)
{
    wchar_t buf[MAX_PATH * 2];
    DWORD n = GetFullPathNameW(name.c_str(), (DWORD)std::size(buf), buf, nullptr);
    // The name is returned unchanged when the call fails or the full path does not fit the buffer.
    return n > 0 && n < std::size(buf) ? std::wstring(buf, n) : name;
}

// A whole file as UTF-16: with a byte-order mark as it says, else in the
// engine's code page.
bool read_wide(EngineContext* ctx, const std::wstring& path, std::wstring* out)
{
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    Scratch data;
    size_t size = 0;
    bool ok = file_read_all(ctx, h, 65536, data, &size);
    CloseHandle(h);
    ctx->error = 0;
    FileText t;
    // Fails when the file cannot be read or its bytes are not accepted as text. UTF-16 arrives
    // wide, and other text is converted below.
    if (!ok || !file_text(data.as<uint8_t>(), size, MARK_UTF16LE | MARK_UTF16BE | MARK_UTF8, &t))
        return false;
    if (t.wide) {
        out->assign(t.wide, t.len);
        return true;
    }
    Scratch wide;
    size_t n;
    if (!multibyte_to_wide(ctx, t.narrow, t.len, wide, &n))
        return false;
    out->assign(wide.as<wchar_t>(), n);
    return true;
}

bool read_lines(Reader& r, const std::wstring& text, const std::wstring& file, int extra);

// The item being read has all its script lines: it must have some.
bool end_item(Reader& r)
{
    // With no item pending there is nothing to check.
    if (r.pending < 0)
        return true;
    MenuEntry& e = r.tree->entries[r.pending];
    // Blank lines after the script belong to no one.
    while (!e.script.empty() && (e.script.back() == L'\n' || e.script.back() == L'\r'))
        e.script.pop_back();
    r.pending = -1;
    r.script_width = -1;
    // A script of only blanks also counts as empty; the error names the item's own file and line.
    if (e.script.empty() || trim(e.script).empty())
        return r.fail(MSG_MENU_EMPTY, e.file, e.line);
    return true;
}

// Closes the innermost open menu: it must have entries.
bool close_menu(Reader& r)
{
    Open o = r.open.back();
    r.open.pop_back();
    // The top entry (-1) never fails here; read_all checks the tree as a whole.
    if (o.entry >= 0 && o.child_width < 0) {
        const MenuEntry& e = r.tree->entries[o.entry];
        return r.fail(MSG_MENU_EMPTY, e.file, e.line);
    }
    return true;
}

// An entry line at `width`: finds the menu it belongs to.
bool place(Reader& r, int width, const std::wstring& file, int line)
{
    Open& top = r.open.back();
    if (top.child_width < 0) {
        // The first entry of a menu: one level deeper than the menu.
        int parent_width = r.open.size() > 1 ? r.open[r.open.size() - 2].child_width : -1;
        if (top.entry >= 0) {
            int depth = width - parent_width;
            // The next line is not deeper than the parent's entries, so this menu got no entries;
            // close_menu reports it as empty.
            if (width <= parent_width)
                return close_menu(r) && place(r, width, file, line);
            // Example: top entries at 0 and a submenu's entries at 4 give step 4. A later submenu
            // whose first entry is at 6 fails with MSG_MENU_INDENT.
            if (r.step == 0)
                r.step = depth;
            if (depth != r.step)
                return r.fail(MSG_MENU_INDENT, file, line);
        }
        top.child_width = width;
        return true;
    }
    if (width == top.child_width)
        return true;
    // A line deeper than its siblings without a menu above it, or any other width at the top
    // level, is an indentation error.
    if (width > top.child_width || r.open.size() == 1)
        return r.fail(MSG_MENU_INDENT, file, line);
    // Shallower: the menu has ended; the line belongs further out.
    return close_menu(r) && place(r, width, file, line);
}

bool entry_line(Reader& r, const Line& ln, const std::wstring& file, int line)
{
    std::wstring word, rest;
    split_word(ln.text, &word, &rest);
    if (word == L"#include") {
        // The quotes around the file name are optional.
        if (!rest.empty() && rest.front() == L'"' && rest.size() >= 2 && rest.back() == L'"')
            rest = rest.substr(1, rest.size() - 2);
        if (rest.empty())
            return r.fail(MSG_MENU_NO_FILE, file, line);
        std::wstring path = rest;
        // A name with a drive colon or a leading double backslash is absolute; otherwise it is
        // relative to the including file's folder.
        bool absolute = path.size() > 1 && (path[1] == L':' || (path[0] == L'\\' && path[1] == L'\\'));
        path = full_path(absolute ? path : folder_of(file) + path);
        // Because r.files is only the current chain, the same file included twice side by side is
        // allowed. Only a file that includes itself, directly or through others, is a loop.
        for (const std::wstring& f : r.files)
            if (same_file(f, path))
                return r.fail(MSG_MENU_INCLUDE_LOOP, file, line);
        if ((int)r.files.size() >= MAX_INCLUDE_DEPTH)
            return r.fail(MSG_MENU_INCLUDE_LOOP, file, line);
        std::wstring text;
        if (!read_wide(r.ctx, path, &text))
            return r.fail(MSG_MENU_NO_FILE, file, line);
        // The included lines are shifted by the #include line's indentation, so its entries stand
        // where that line stood.
        return read_lines(r, text, path, ln.width);
    }
    if (!place(r, ln.width, file, line))
        return false;
    if (r.tree->entries.size() >= MAX_ENTRIES)
        return r.fail(MSG_MENU_TOO_BIG, file, line);
    MenuEntry e{};
    // The innermost open menu is the parent, -1 at the top level.
    e.parent = r.open.back().entry;
    e.file = file;
    e.line = line;
    if (word == L"item") {
        e.kind = MENU_ITEM;
        // A hot key in brackets at the end: "item &Save [Ctrl+S]".
        size_t open = rest.rfind(L" [");
        // For "&Save [Ctrl+S]", open is 5, so key_text is the 6 characters from 7, "Ctrl+S", and
        // the title becomes "&Save".
        if (!rest.empty() && rest.back() == L']' && open != std::wstring::npos) {
            e.key_text = trim(rest.substr(open + 2, rest.size() - open - 3));
            e.hotkey = menu_hotkey_code(e.key_text.c_str());
            if (!e.hotkey)
                return r.fail(MSG_MENU_BAD_HOTKEY, file, line);
            rest = trim(rest.substr(0, open));
        }
        // Commands are numbered from 1 in reading order across included files.
        e.command = ++r.commands;
    } else if (word == L"menu") {
        e.kind = MENU_SUBMENU;
    } else if (word == L"title") {
        e.kind = MENU_TITLE;
    } else if (word == L"separator") {
        e.kind = MENU_SEPARATOR;
        if (!rest.empty())
            return r.fail(MSG_MENU_BAD_LINE, file, line);
    } else {
        return r.fail(MSG_MENU_BAD_LINE, file, line);
    }
    // Every kind except a separator needs text.
    if (e.kind != MENU_SEPARATOR && rest.empty())
        return r.fail(MSG_MENU_EMPTY, file, line);
    e.title = rest;
    r.tree->entries.push_back(e);
    int index = (int)r.tree->entries.size() - 1;
    // An item now waits for its script lines, and a submenu takes the deeper lines that follow as
    // its entries.
    if (e.kind == MENU_ITEM) {
        r.pending = index;
        r.item_width = ln.width;
    } else if (e.kind == MENU_SUBMENU) {
        r.open.push_back({index, ln.width, -1});
    }
    return true;
}

// The lines of one file (`extra`: the indentation of the #include line
// that brought it in).
bool read_lines(Reader& r, const std::wstring& text, const std::wstring& file, int extra)
{
    r.files.push_back(file);
    wchar_t file_indent = 0;
    size_t pos = 0;
    for (int line = 1; pos <= text.size(); line++) {
        size_t end = text.find(L'\n', pos);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!raw.empty() && raw.back() == L'\r')
            raw.pop_back();
        size_t w = 0;
        while (w < raw.size() && is_blank(raw[w]))
            w++;
        // The width includes the include offset; a line of only blanks is blank.
        Line ln{raw.substr(w), (int)w + extra, w == raw.size()};
        // Script lines: deeper than their item, or blank.
        if (r.pending >= 0 && (ln.blank || ln.width > r.item_width)) {
            MenuEntry& e = r.tree->entries[r.pending];
            if (!ln.blank) {
                // The first non-blank script line fixes script_width, and shallower lines fail.
                // With an item at 4 and lines at 8 and 12, the script is "x" and "    y".
                if (r.script_width < 0)
                    r.script_width = ln.width;
                if (ln.width < r.script_width)
                    return r.fail(MSG_MENU_INDENT, file, line);
            }
            // Leading blank lines are dropped. Other lines are joined with "\r\n", and a blank
            // line inside adds an empty line.
            if (!e.script.empty() || !ln.blank) {
                if (!e.script.empty())
                    e.script += L"\r\n";
                if (!ln.blank)
                    e.script += raw.substr((size_t)(r.script_width - extra));
            }
            if (pos > text.size())
                break;
            continue;
        }
        // Blank lines and ';' comments outside scripts are skipped.
        if (ln.blank || ln.text[0] == L';') {
            if (pos > text.size())
                break;
            continue;
        }
        // Entry lines of one file are indented with blanks or with tabs,
        // not both.
        for (size_t i = 0; i < w; i++) {
            // The first indented entry line of each file fixes its character, so an included file
            // may use the other one.
            if (!file_indent)
                file_indent = raw[i];
            if (raw[i] != file_indent)
                return r.fail(MSG_MENU_INDENT, file, line);
        }
        // A new entry line first ends any pending item's script.
        if (!end_item(r) || !entry_line(r, ln, file, line))
            return false;
        if (pos > text.size())
            break;
    }
    r.files.pop_back();
    return true;
}

bool read_all(EngineContext* ctx, const std::wstring& text, const std::wstring& name,
              MenuTree* tree, MenuError* err)
{
    // Earlier content is cleared and the error reset, so nothing survives a previous read.
    tree->entries.clear();
    *err = MenuError{};
    Reader r;
    r.ctx = ctx;
    r.tree = tree;
    r.err = err;
    r.open.push_back({-1, -1, -1});
    // The last item is still pending after the last line, and menus still open must each have
    // entries.
    if (!read_lines(r, text, name, 0) || !end_item(r))
        return false;
    while (r.open.size() > 1)
        if (!close_menu(r))
            return false;
    if (tree->entries.empty())
        return r.fail(MSG_MENU_EMPTY, name, 1);
    return true;
}

struct KeyName {
    const wchar_t* name;
    uint8_t vk;
};

// Matched against the lower-cased text.
constexpr KeyName KEY_NAMES[] = {
    {L"del", VK_DELETE}, {L"delete", VK_DELETE}, {L"ins", VK_INSERT}, {L"insert", VK_INSERT},
    {L"home", VK_HOME}, {L"end", VK_END}, {L"pgup", VK_PRIOR}, {L"pgdn", VK_NEXT},
    {L"up", VK_UP}, {L"down", VK_DOWN}, {L"left", VK_LEFT}, {L"right", VK_RIGHT},
    {L"space", VK_SPACE}, {L"tab", VK_TAB}, {L"enter", VK_RETURN}, {L"esc", VK_ESCAPE},
    {L"backspace", VK_BACK},
};

}  // namespace

uint16_t menu_hotkey_code(const wchar_t* text)
{
    uint16_t high = 0;
    std::wstring s = text;
    for (wchar_t& c : s)
        c = (wchar_t)towlower(c);
    // Modifiers, each followed by "+".
    for (;;) {
        // Modifiers may come in any order, each at most once. For "ctrl+shift+f5", the first pass
        // takes "ctrl+", the second "shift+", the third finds none and leaves "f5".
        static const struct {
            const wchar_t* name;
            uint16_t bit;
        } mods[] = {{L"shift+", 0x80}, {L"ctrl+", 0x40}, {L"alt+", 0x20}};
        bool found = false;
        for (const auto& m : mods) {
            size_t n = wcslen(m.name);
            if (s.compare(0, n, m.name) == 0) {
                if (high & m.bit)
                    return 0;  // twice
                high |= m.bit;
                s = s.substr(n);
                found = true;
            }
        }
        if (!found)
            break;
    }
    int vk = 0;
    if (s.size() == 1 && ((s[0] >= L'a' && s[0] <= L'z') || (s[0] >= L'0' && s[0] <= L'9'))) {
        vk = (int)towupper(s[0]);
    } else if (s.size() >= 2 && s[0] == L'f' && iswdigit(s[1])) {
        int n = _wtoi(s.c_str() + 1);
        // The text must be exactly "f" and the number, so "f05" and "f5x" are refused; only
        // F1..F24 are valid.
        if (n >= 1 && n <= 24 && s == L"f" + std::to_wstring(n))
            vk = VK_F1 + n - 1;
    } else {
        for (const KeyName& k : KEY_NAMES)
            if (s == k.name)
                vk = k.vk;
    }
    if (!vk)
        return 0;
    // A letter or digit alone would take that key from the menu's own use.
    if (!high && vk < VK_F1 && ((vk >= L'A' && vk <= L'Z') || (vk >= L'0' && vk <= L'9')))
        return 0;
    // "Ctrl+S" gives high 0x40 and vk 0x53, so (0x53 | 0x1000) + 0x4000 = 0x5053.
    return (uint16_t)((vk | 0x1000) + (high << 8));
}

bool menu_read_text(EngineContext* ctx, const wchar_t* text, const wchar_t* name, MenuTree* tree,
                    MenuError* err)
{
    // The name is made absolute so that relative includes resolve from its folder and errors carry
    // the full path.
    return read_all(ctx, text, full_path(name), tree, err);
}

bool menu_read_file(EngineContext* ctx, const wchar_t* path, MenuTree* tree, MenuError* err)
{
    std::wstring full = full_path(path), text;
    if (!read_wide(ctx, full, &text)) {
        *err = MenuError{MSG_MENU_NO_FILE, full, 0};
        return false;
    }
    return read_all(ctx, text, full, tree, err);
}

HMENU menu_build(const MenuTree& tree)
{
    HMENU root = CreatePopupMenu();
    // If the popup cannot be created, null is returned and nothing is built.
    if (root)
        menu_build_into(tree, root);
    return root;
}

void menu_build_into(const MenuTree& tree, HMENU root)
{
    // Every entry is stored after its parent, so subs[parent] exists before its children are
    // appended.
    std::vector<HMENU> subs(tree.entries.size(), nullptr);
    for (size_t i = 0; i < tree.entries.size(); i++) {
        const MenuEntry& e = tree.entries[i];
        HMENU into = e.parent < 0 ? root : subs[(size_t)e.parent];
        std::wstring text = e.title;
        // The hot key text is shown after a tab.
        if (!e.key_text.empty())
            text += L"\t" + e.key_text;
        switch (e.kind) {
        case MENU_ITEM:
            AppendMenuW(into, MF_STRING, (UINT_PTR)e.command, text.c_str());
            break;
        case MENU_SUBMENU:
            subs[i] = CreatePopupMenu();
            AppendMenuW(into, MF_POPUP, (UINT_PTR)subs[i], text.c_str());
            break;
        case MENU_SEPARATOR:
            AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
            break;
        case MENU_TITLE:
            // Titles are grayed and carry command 0.
            AppendMenuW(into, MF_STRING | MF_GRAYED, 0, text.c_str());
            break;
        }
    }
}

std::vector<uint16_t> menu_hotkeys(const MenuTree& tree)
{
    // table[0] counts the pairs that follow. Two keys give {2, key1, command1, key2, command2}.
    std::vector<uint16_t> table{0};
    for (const MenuEntry& e : tree.entries)
        if (e.hotkey) {
            table.push_back(e.hotkey);
            table.push_back((uint16_t)e.command);
            table[0]++;
        }
    return table;
}
