// Window lookup: the title match rule of partial window names, window IDs,
// and the lookups on windows of this test (top-level and child, the engine
// window, a destroyed window's ID, the retry count).
#include "fixture.h"
#include "winfind.h"
#include <cstring>
#include <cwchar>
#include <string>

namespace {

struct MatchCase {
    const wchar_t* title;
    const wchar_t* name;
    bool match;
};

constexpr MatchCase match_cases[] = {
    // prefix: the title cut to the name's length
    {L"Notepad - x", L"Note", true},
    {L"Notepad - x", L"note", false},           // case counts
    {L"Note", L"Notepad", false},               // a title shorter than the name
    {L"Notepad - x", L"Notepad - x", true},
    // "~" at the end: the whole title
    {L"Notepad - x", L"Notepad~", false},
    {L"Notepad", L"Notepad~", true},
    {L"Notepad", L"notepad~", false},
    // "~" in front: anywhere
    {L"Untitled - Notepad", L"~pad", true},
    {L"Notepad++ (x)", L"~pad", true},
    {L"Notepad++ (x)", L"~PAD", false},
    {L"Note", L"~Notepad", false},
    // "~" on both ends: at the end; an earlier occurrence that doesn't end
    // the title doesn't stop the search
    {L"My Notepad", L"~pad~", true},
    {L"Notepad - x", L"~pad~", false},
    {L"pad and Notepad", L"~pad~", true},
    {L"padpad", L"~pad~", true},
    {L"x", L"~~", true},                        // the empty text ends every title
    // one character: always a prefix
    {L"~tilde", L"~", true},
    {L"tilde~", L"~", false},
    {L"N", L"N", true},
};

TEST(WinTitleMatch, EveryMode)
{
    for (const MatchCase& m : match_cases)
        EXPECT_EQ(win_title_matches(m.title, wcslen(m.title), m.name, wcslen(m.name)), m.match)
            << "case " << (&m - match_cases);
}

TEST(WinId, TextAndBack)
{
    HWND w = CreateWindowExW(0, L"STATIC", L"kwin unit id", 0, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_TRUE(w);
    wchar_t id[WIN_ID_CHARS + 1];
    win_id_text(w, id);
    char narrow[WIN_ID_CHARS + 1];
    win_id_text(w, narrow);
    EXPECT_EQ(wcslen(id), (size_t)WIN_ID_CHARS);
    EXPECT_EQ(wcsncmp(id, L"#WIN$ID#", 8), 0);
    for (int i = 0; i <= WIN_ID_CHARS; ++i)
        EXPECT_EQ((wchar_t)narrow[i], id[i]);
    EXPECT_EQ(win_from_id(id), w);

    wchar_t lower[WIN_ID_CHARS + 1];
    wcscpy(lower, id);
    CharLowerW(lower + 8);
    EXPECT_EQ(win_from_id(lower), w);  // either case of digits

    std::wstring longer = std::wstring(id) + L"0";
    EXPECT_EQ(win_from_id(longer.c_str()), nullptr);
    EXPECT_EQ(win_from_id(L"#WIN$ID#0000000G"), nullptr);
    EXPECT_EQ(win_from_id(L"#WIN$ID#00000000"), nullptr);
    EXPECT_EQ(win_from_id(L"#WIN$ID#"), nullptr);
    EXPECT_TRUE(win_is_id(L"#WIN$ID#junk"));
    EXPECT_FALSE(win_is_id(L"#WIN$I"));

    DestroyWindow(w);
    EXPECT_EQ(win_from_id(id), nullptr);  // a closed window's ID names nothing
}

class WinFind : public EngineTest {};

TEST_F(WinFind, TopLevelChildEngineWindowAndRetries)
{
    HWND top = CreateWindowExW(0, L"STATIC", L"kwin unit top window", WS_OVERLAPPED, 0, 0, 50,
                               50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(top);
    HWND child = CreateWindowExW(0, L"STATIC", L"kwin unit child", WS_CHILD, 0, 0, 10, 10, top,
                                 nullptr, nullptr, nullptr);
    ASSERT_TRUE(child);
    ctx->main_window = top;

    EXPECT_EQ(win_find(ctx, L"kwin unit top", 0), top);  // hidden windows are found too
    EXPECT_EQ(win_find(ctx, L"~unit top window~", 0), top);
    EXPECT_EQ(win_find(ctx, L"", 0), top);  // the engine window, without a search
    EXPECT_EQ(win_find(ctx, L"kwin unit child", 0), nullptr);  // not a top-level window
    EXPECT_EQ(win_find_child(ctx, top, L"~child"), child);
    EXPECT_EQ(win_find_child(ctx, top, L"kwin unit top"), nullptr);
    EXPECT_EQ(win_find_child(ctx, top, L""), nullptr);
    wchar_t id[WIN_ID_CHARS + 1];
    win_id_text(child, id);
    EXPECT_EQ(win_find_child(ctx, top, id), child);
    win_id_text(top, id);
    EXPECT_EQ(win_find_child(ctx, top, id), nullptr);  // an ID of a window outside the parent

    // One retry: two enumerations and one wait of a second between them.
    DWORD t = GetTickCount();
    EXPECT_EQ(win_find(ctx, L"kwin unit no such window", 1), nullptr);
    t = GetTickCount() - t;
    EXPECT_GE(t, 900u);
    // A window ID is never retried.
    DestroyWindow(child);
    win_id_text(child, id);
    t = GetTickCount();
    EXPECT_EQ(win_find(ctx, id, 5), nullptr);
    EXPECT_LT(GetTickCount() - t, 900u);
    // A cancelled script stops the retries.
    ctx->cancel_request = 1;
    t = GetTickCount();
    EXPECT_EQ(win_find(ctx, L"kwin unit no such window", 5), nullptr);
    EXPECT_LT(GetTickCount() - t, 900u);
    ctx->cancel_request = 0;
    ctx->main_window = nullptr;
    DestroyWindow(top);
}

}  // namespace
