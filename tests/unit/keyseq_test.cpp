// The key-sequence language: sequence in, input events out, as SendKey would
// send them (no input is sent). Each event is written "VKd" or "VKu" (down,
// up; the virtual key in hex) with "x" for the extended-key flag, or
// "U+XXXXd" for a Unicode character; "-1" ends a sequence that stops on a
// bad item. Characters are translated by the US layout the test display
// has, e.g. 'A' is Shift (10) with A (41), '+' is Shift with VK_OEM_PLUS (BB).
#include "keyseq.h"
#include <cstdio>
#include <cwchar>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string render(const wchar_t* seq, bool nt = true)
{
    std::string out;
    size_t pos = 0, n = wcslen(seq);
    KeyItem item;
    for (;;) {
        KeyParse r = keyseq_next(seq, n, &pos, nt, &item);
        if (r == KP_END)
            return out;
        if (r == KP_BAD)
            return out + (out.empty() ? "" : " ") + "-1";
        KeyEvent ev[KEY_EVENTS_MAX];
        int k = keyseq_events(item, ev);
        for (uint32_t c = 0; c < item.count; ++c) {
            for (int i = 0; i < k; ++i) {
                char one[24];
                bool up = ev[i].flags & KEYEVENTF_KEYUP;
                if (ev[i].flags & KEYEVENTF_UNICODE)
                    snprintf(one, sizeof one, "U+%04X%c", ev[i].scan, up ? 'u' : 'd');
                else
                    snprintf(one, sizeof one, "%02X%c%s", ev[i].vk, up ? 'u' : 'd',
                             ev[i].flags & KEYEVENTF_EXTENDEDKEY ? "x" : "");
                out += out.empty() ? "" : " ";
                out += one;
            }
        }
    }
}

std::string narrow(const wchar_t* s)
{
    std::string out;
    for (; *s; ++s)
        out += *s < 128 ? (char)*s : '?';
    return out;
}

struct Case {
    const wchar_t* seq;
    const char* events;
};

const Case cases[] = {
    // characters: the layout decides the Shift
    {L"a", "41d 41u"},
    {L"ab", "41d 41u 42d 42u"},
    {L"A", "10d 41d 41u 10u"},
    {L"1 ", "31d 31u 20d 20u"},
    // prefixes stack; Alt is released before the key, the others after it
    {L"+a", "10d 41d 41u 10u"},
    {L"^c", "11d 43d 43u 11u"},
    {L"!f", "12d 46d 12u 46u"},
    {L"^+a", "10d 11d 41d 41u 11u 10u"},
    {L"^!+x", "10d 11d 12d 58d 12u 58u 11u 10u"},
    {L"+A", "10d 41d 41u 10u"},
    {L"+{TAB}", "10d 09d 09u 10u"},
    {L"+", ""},  // a prefix with nothing after it sends nothing
    {L"ab^", "41d 41u 42d 42u"},
    // Enter: the main key, the keypad's one is extended
    {L"~", "0Dd 0Du"},
    {L"{ENTER}", "0Dd 0Du"},
    {L"{enter}", "0Dd 0Du"},
    {L"{Enter}", "0Dd 0Du"},
    {L"{NUMPAD~}", "0Ddx 0Dux"},
    // one character in braces is that character, even a special one
    {L"{+}", "10d BBd BBu 10u"},
    {L"{~}", "10d C0d C0u 10u"},
    {L"{{}", "10d DBd DBu 10u"},
    {L"{}}", "10d DDd DDu 10u"},
    {L"{!}", "10d 31d 31u 10u"},
    {L"{^}", "10d 36d 36u 10u"},
    {L"{ }", "20d 20u"},
    {L"{a}", "41d 41u"},
    // repeat counts
    {L"{ENTER 3}", "0Dd 0Du 0Dd 0Du 0Dd 0Du"},
    {L"{a 0}", ""},
    {L"{a 2}", "41d 41u 41d 41u"},
    {L"{+ 2}", "10d BBd BBu 10u 10d BBd BBu 10u"},
    {L"+{a 2}", "10d 41d 41u 10u 10d 41d 41u 10u"},
    // names, extended where the key is outside the plain ranges
    {L"{TAB}{BS}{BACKSPACE}", "09d 09u 08d 08u 08d 08u"},
    {L"{DEL}{DELETE}", "2Edx 2Eux 2Edx 2Eux"},
    {L"{UP}{DOWN}{LEFT}{RIGHT}", "26dx 26ux 28dx 28ux 25dx 25ux 27dx 27ux"},
    {L"{HOME}{END}{PGUP}{PGDN}", "24dx 24ux 23dx 23ux 21dx 21ux 22dx 22ux"},
    {L"{INS}{INSERT}{ESC}{ESCAPE}", "2Ddx 2Dux 2Ddx 2Dux 1Bd 1Bu 1Bd 1Bu"},
    {L"{F1}{F12}{F16}", "70d 70u 7Bd 7Bu 7Fd 7Fu"},
    {L"{SPACE}{SP}", "20d 20u 20d 20u"},
    {L"{SHIFT}{CTRL}{ALT}{MENU}", "10d 10u 11d 11u 12d 12u 12d 12u"},
    {L"{NUMPAD0}{NUMPAD9}{NUMPAD*}{NUMPAD+}", "60dx 60ux 69dx 69ux 6Adx 6Aux 6Bdx 6Bux"},
    {L"{NUMPAD-}{NUMPAD.}{NUMPAD/}", "6Ddx 6Dux 6Edx 6Eux 6Fdx 6Fux"},
    {L"{CAPSLOCK}{NUMLOCK}{PAUSE}{PRTSC}", "14d 14u 90dx 90ux 13d 13u 2Cdx 2Cux"},
    {L"{CANCEL}{CLEAR}{HELP}", "03dx 03ux 0Cd 0Cu 2Fdx 2Fux"},
    {L"{LWIN}{RWIN}{APPS}", "5Bdx 5Bux 5Cdx 5Cux 5Ddx 5Dux"},
    {L"{LSHIFT}{RCONTROL}{LALT}", "A0dx A0ux A3dx A3ux A4dx A4ux"},
    // side-specific prefixes
    {L"{*LSHIFT}a", "A0dx 41d 41u A0ux"},
    {L"{*RSHIFT}{*LCONTROL}a", "A1dx A2dx 41d 41u A2ux A1ux"},
    {L"{*RCONTROL}{*LALT}a", "A3dx A4dx 41d A4ux 41u A3ux"},
    {L"{*RALT}a", "A5dx 41d A5ux 41u"},
    {L"{*LWIN}r", "5Bdx 52d 52u 5Bux"},
    {L"{*RWIN}{*APPS}a", "5Cdx 5Ddx 41d 41u 5Dux 5Cux"},
    {L"^{*lshift}a", "A0dx 11d 41d 41u 11u A0ux"},
    {L"{*LSHIFT}", ""},
    // every modifier at once: the pressing order and the two release groups
    {L"+^!{*LSHIFT}{*RSHIFT}{*LCONTROL}{*RCONTROL}{*LWIN}{*RWIN}{*APPS}{*LALT}{*RALT}a",
     "10d A0dx A1dx 11d A2dx A3dx 5Bdx 5Cdx 5Ddx 12d A4dx A5dx 41d A5ux A4ux 12u 41u "
     "5Dux 5Cux 5Bux A3ux A2ux 11u A1ux A0ux 10u"},
    // a character the layout has no key for goes as itself
    {L"\u00e9", "U+00E9d U+00E9u"},
    {L"+\u00e9", "10d U+00E9d U+00E9u 10u"},
    // bad items end the sequence; what came before was sent
    {L"abc{NOSUCHKEY}def", "41d 41u 42d 42u 43d 43u -1"},
    {L"{ENTER", "-1"},
    {L"a{", "41d 41u -1"},
    {L"{}", "-1"},
    {L"{ 3}", "-1"},
    {L"{TAB x}", "-1"},
    {L"{TAB }", "-1"},
    {L"{TAB -1}", "-1"},
    {L"{TAB 3 }", "-1"},
    {L"{TAB 32768}", "-1"},
    {L"{F17}", "-1"},
    {L"{NUMPAD10}", "-1"},
    {L"{ENTERX}", "-1"},
    {L"{*SHIFT}a", "-1"},
};

TEST(KeySequence, SequencesBecomeTheirEvents)
{
    for (const Case& c : cases)
        EXPECT_EQ(render(c.seq), c.events) << "sequence: " << narrow(c.seq);
}

// Outside the NT family the side-specific Shift, Ctrl and Alt prefixes press
// the generic key; the Windows keys keep their side.
TEST(KeySequence, SideSpecificPrefixesOutsideNt)
{
    EXPECT_EQ(render(L"{*LSHIFT}a", false), "10d 41d 41u 10u");
    EXPECT_EQ(render(L"{*RCONTROL}a", false), "11d 41d 41u 11u");
    EXPECT_EQ(render(L"{*LALT}a", false), "12d 41d 12u 41u");
    EXPECT_EQ(render(L"{*LWIN}a", false), "5Bdx 41d 41u 5Bux");
}

// Every event carries the key's scan code; the repeat count is the item's.
TEST(KeySequence, EventsCarryScanCodesAndCounts)
{
    const wchar_t* seq = L"{F5 12}";
    size_t pos = 0;
    KeyItem item;
    ASSERT_EQ(keyseq_next(seq, wcslen(seq), &pos, true, &item), KP_ITEM);
    EXPECT_EQ(item.count, 12u);
    EXPECT_EQ(pos, wcslen(seq));
    KeyEvent ev[KEY_EVENTS_MAX];
    ASSERT_EQ(keyseq_events(item, ev), 2);
    EXPECT_EQ(ev[0].scan, MapVirtualKeyW(VK_F5, MAPVK_VK_TO_VSC));
    EXPECT_NE(ev[0].scan, 0);
    EXPECT_EQ(ev[1].scan, ev[0].scan);
}

// A bad item leaves the position past it, so nothing after it is mistaken
// for the rest of the sequence, and the whole count limit is accepted.
TEST(KeySequence, PositionsAndLimits)
{
    const wchar_t* seq = L"{NOPE}x";
    size_t pos = 0;
    KeyItem item;
    EXPECT_EQ(keyseq_next(seq, wcslen(seq), &pos, true, &item), KP_BAD);
    EXPECT_EQ(pos, 6u);
    const wchar_t* most = L"{a 32767}";
    pos = 0;
    ASSERT_EQ(keyseq_next(most, wcslen(most), &pos, true, &item), KP_ITEM);
    EXPECT_EQ(item.count, KEY_REPEAT_MAX);
    const wchar_t* open = L"{abc";
    pos = 0;
    EXPECT_EQ(keyseq_next(open, wcslen(open), &pos, true, &item), KP_BAD);
    EXPECT_EQ(pos, 4u);
}

}  // namespace
