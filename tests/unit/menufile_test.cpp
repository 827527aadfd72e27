// The menu-file reader: a file becomes the expected tree (nesting, kinds,
// titles, hot keys, the scripts with their own indentation), includes land
// in place, and each fault is reported with its code, file and line.
#include "fixture.h"
#include "menufile.h"
#include "msgids.h"
#include <string>

namespace {

// Builds a path in the system temp folder by appending the name directly. GetTempPathW's result
// already ends in a backslash.
std::wstring temp_path(const wchar_t* name)
{
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    return std::wstring(dir) + name;
}

// Writes the bytes of text exactly as given, with no byte-order mark and no conversion.
// CREATE_ALWAYS replaces any file left from an earlier run, so each write starts the file afresh.
void write(const std::wstring& path, const char* text)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done;
    WriteFile(f, text, (DWORD)strlen(text), &done, nullptr);
    CloseHandle(f);
}

// Each byte becomes one wide character of the same value. That is a faithful copy for the ASCII
// texts these tests pass.
std::wstring widen(const char* s) { return std::wstring(s, s + strlen(s)); }

// tree and err live for the whole test and are reused by every read. Each read must therefore set
// them itself rather than rely on their starting state.
class MenuFile : public EngineTest {
protected:
    MenuTree tree;
    MenuError err;
    bool read(const char* text, const wchar_t* name = L"C:\\menus\\test.menu")
    {
        // The text comes from memory. name is only the file name the reader is told about.
        return menu_read_text(ctx, widen(text).c_str(), name, &tree, &err);
    }
};

// Traced from the file: the comment line yields no entry. Entries stand in file order. parent is
// the index of the enclosing submenu, or -1 at top level. command numbers the items 1 to 4 in
// order and is 0 for every other kind. The Exit script is indented by a tab rather than blanks.
TEST_F(MenuFile, AFileBecomesItsTree)
{
    ASSERT_TRUE(read("; tools\n"
                     "title Tools\n"
                     "item &Notepad [Ctrl+Shift+N]\n"
                     "    Run(\"notepad.exe\", \"\")\n"
                     "menu &More\n"
                     "    item &Clock\n"
                     "        If 1\n"
                     "            Echo(TimeYmdHms())\n"
                     "\n"
                     "        EndIf\n"
                     "    separator\n"
                     "    menu &Deeper\n"
                     "        item &Bottom [F5]\n"
                     "            Echo(\"bottom\")\n"
                     "\n"
                     "item E&xit\n"
                     "\tExit\n"))
        << err.code << " line " << err.line;
    // One expected entry. parent and command follow the numbering described above.
    struct Want {
        MenuKind kind;
        int parent;
        int command;
        const wchar_t* title;
        const wchar_t* script;
    };
    // The script keeps its own indentation below its first line, and a
    // blank line inside it; the blank line after it is no one's.
    const Want want[] = {
        {MENU_TITLE, -1, 0, L"Tools", L""},
        {MENU_ITEM, -1, 1, L"&Notepad", L"Run(\"notepad.exe\", \"\")"},
        {MENU_SUBMENU, -1, 0, L"&More", L""},
        {MENU_ITEM, 2, 2, L"&Clock", L"If 1\r\n    Echo(TimeYmdHms())\r\n\r\nEndIf"},
        {MENU_SEPARATOR, 2, 0, L"", L""},
        {MENU_SUBMENU, 2, 0, L"&Deeper", L""},
        {MENU_ITEM, 5, 3, L"&Bottom", L"Echo(\"bottom\")"},
        {MENU_ITEM, -1, 4, L"E&xit", L"Exit"},
    };
    // ASSERT rather than EXPECT, so the loop below never indexes past the entries read.
    ASSERT_EQ(tree.entries.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        // Failures then name the entry index they occur at.
        SCOPED_TRACE(i);
        const MenuEntry& e = tree.entries[i];
        EXPECT_EQ(e.kind, want[i].kind);
        EXPECT_EQ(e.parent, want[i].parent);
        EXPECT_EQ(e.command, want[i].command);
        EXPECT_EQ(e.title, want[i].title);
        EXPECT_EQ(e.script, want[i].script);
    }
    // Hot keys: the codes HotKeyCheck makes of the key messages.
    EXPECT_EQ(tree.entries[1].key_text, L"Ctrl+Shift+N");
    // Ctrl+Shift+N is the base 0x1000 plus 'N', with the Shift bit 0x80 and the Ctrl bit 0x40 in
    // the high byte, as Shift+Del and Ctrl+A show in HotKeyNames.
    EXPECT_EQ(tree.entries[1].hotkey, 0x1000 + 'N' + ((0x80 | 0x40) << 8));
    // With no modifier the high byte stays empty.
    EXPECT_EQ(tree.entries[6].hotkey, 0x1000 + VK_F5);
    // Two items carry hot keys and the table has five slots. The test checks slot 0 and the slots
    // holding the commands of those items, in file order.
    std::vector<uint16_t> table = menu_hotkeys(tree);
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[0], 2);
    EXPECT_EQ(table[2], 1);  // Ctrl+Shift+N runs item 1
    EXPECT_EQ(table[4], 3);  // F5 item 3
}

// Modifier names match in any case, and modifiers add their bits: Ctrl+Alt gives 0x40|0x20 = 0x60.
// A code of 0 means no hot key. That covers a plain letter, a key past F24, a trailing plus, a
// repeated or unknown modifier, and an empty text.
TEST_F(MenuFile, HotKeyNames)
{
    const struct {
        const wchar_t* text;
        uint16_t code;
    } cases[] = {
        {L"Ctrl+A", 0x1000 + 'A' + (0x40 << 8)},
        {L"alt+f4", 0x1000 + VK_F4 + (0x20 << 8)},
        {L"Shift+Del", 0x1000 + VK_DELETE + (0x80 << 8)},
        {L"F24", 0x1000 + VK_F24},
        {L"Ctrl+Alt+9", 0x1000 + '9' + (0x60 << 8)},
        {L"Q", 0},          // a plain letter is the menu's own mnemonic
        {L"F25", 0},
        {L"Ctrl+", 0},
        {L"Ctrl+Ctrl+A", 0},
        {L"Hyper+A", 0},
        {L"", 0},
    };
    // The narrowed text is only there to label a failing case.
    for (const auto& k : cases)
        EXPECT_EQ(menu_hotkey_code(k.text), k.code) << std::string(k.text, k.text + wcslen(k.text));
}

TEST_F(MenuFile, FaultsHaveTheirCodeAndLine)
{
    const struct {
        const char* name;
        const char* text;
        int32_t code;
        int line;
    } cases[] = {
        {"an entry deeper than its neighbours", "menu M\n  item A\n    x\n   item B\n    y\n",
         MSG_MENU_INDENT, 4},
        {"a second level of another depth", "menu M\n  menu N\n     item A\n       x\n",
         MSG_MENU_INDENT, 3},
        {"an entry deeper without a menu above", "item A\n  x\nseparator\n  item B\n   y\n",
         MSG_MENU_INDENT, 4},
        {"blanks and tabs mixed", "menu M\n  item A\n    x\n\titem B\n\t  y\n", MSG_MENU_INDENT, 4},
        {"a script line shallower than the first", "item A\n    x\n  y\n", MSG_MENU_INDENT, 3},
        {"an item without a script", "item A\nitem B\n  x\n", MSG_MENU_EMPTY, 1},
        {"an item at the end without a script", "item A\n  x\nitem B\n\n", MSG_MENU_EMPTY, 3},
        {"a script of blank lines only", "item A\n   \n\nitem B\n  x\n", MSG_MENU_EMPTY, 1},
        {"an item without a title", "item\n  x\n", MSG_MENU_EMPTY, 1},
        {"a menu without entries", "menu M\nitem A\n  x\n", MSG_MENU_EMPTY, 1},
        {"a menu without entries at the end", "item A\n  x\nmenu M\n", MSG_MENU_EMPTY, 3},
        {"a file without entries", "; nothing\n\n", MSG_MENU_EMPTY, 1},
        {"an unknown line", "item A\n  x\nfrobnicate\n", MSG_MENU_BAD_LINE, 3},
        {"a separator with a title", "separator here\n", MSG_MENU_BAD_LINE, 1},
        {"a hot key that is none", "item A [Ctrl+]\n  x\n", MSG_MENU_BAD_HOTKEY, 1},
        {"an include of nothing", "#include \"\"\n", MSG_MENU_NO_FILE, 1},
        {"an include of a missing file", "item A\n  x\n#include nosuch.menu\n",
         MSG_MENU_NO_FILE, 3},
    };
    // err and tree carry over from case to case. Each failing read must overwrite code and line,
    // or a stale value from the previous case would pass.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_FALSE(read(k.text));
        EXPECT_EQ(err.code, k.code);
        EXPECT_EQ(err.line, k.line);
    }
}

// The include line's own indentation decides where the included entries land. Indented under menu
// M, the top level of part becomes children of M. The result is M 0, One 1, Two 2, Sub 3, Three 4
// (under Sub), and Four 5 at top level as command 4.
TEST_F(MenuFile, IncludesLandInPlaceAndLoopsAreCaught)
{
    std::wstring main = temp_path(L"kor_menu_main.menu"), part = temp_path(L"kor_menu_part.menu"),
                 a = temp_path(L"kor_menu_a.menu"), b = temp_path(L"kor_menu_b.menu");
    // The included entries stand at the #include line's place: inside the
    // menu, as its second and third entries.
    write(part, "item Two\n  Echo(2)\nmenu Sub\n  item Three\n    Echo(3)\n");
    // The include name is given bare, once quoted and once not; both files sit together in the
    // temp folder.
    write(main, "menu M\n  item One\n    Echo(1)\n  #include \"kor_menu_part.menu\"\nitem Four\n  Echo(4)\n");
    // On failure the message shows the error code and line.
    ASSERT_TRUE(menu_read_file(ctx, main.c_str(), &tree, &err)) << err.code << " line " << err.line;
    ASSERT_EQ(tree.entries.size(), 6u);
    EXPECT_EQ(tree.entries[2].title, L"Two");
    EXPECT_EQ(tree.entries[2].parent, 0);
    EXPECT_EQ(tree.entries[2].script, L"Echo(2)");
    EXPECT_EQ(tree.entries[4].parent, 3);
    EXPECT_EQ(tree.entries[4].script, L"Echo(3)");
    EXPECT_EQ(tree.entries[5].parent, -1);
    EXPECT_EQ(tree.entries[5].command, 4);

    // a includes b, which includes a: the loop is reported where it closes.
    write(a, "item A\n  x\n#include kor_menu_b.menu\n");
    write(b, "item B\n  y\n\n#include kor_menu_a.menu\n");
    EXPECT_FALSE(menu_read_file(ctx, a.c_str(), &tree, &err));
    EXPECT_EQ(err.code, MSG_MENU_INCLUDE_LOOP);
    EXPECT_EQ(err.file, b);
    EXPECT_EQ(err.line, 4);
    // A file that includes itself.
    write(a, "item A\n  x\n#include KOR_MENU_A.MENU\n");
    EXPECT_FALSE(menu_read_file(ctx, a.c_str(), &tree, &err));
    EXPECT_EQ(err.code, MSG_MENU_INCLUDE_LOOP);
    EXPECT_EQ(err.line, 3);
    // The same file twice, one after the other, is no loop.
    write(a, "item A\n  x\n#include kor_menu_part.menu\n#include kor_menu_part.menu\n");
    EXPECT_TRUE(menu_read_file(ctx, a.c_str(), &tree, &err)) << err.code;
    // A missing top-level file reports the same code as a missing include.
    EXPECT_FALSE(menu_read_file(ctx, temp_path(L"kor_menu_none.menu").c_str(), &tree, &err));
    EXPECT_EQ(err.code, MSG_MENU_NO_FILE);
    // Files are removed so the next run starts from scratch.
    for (const std::wstring& f : {main, part, a, b})
        DeleteFileW(f.c_str());
}

}  // namespace
