// The dialog template's small parsers: fonts (size, style digits, pitch and
// character set), colours and the items of a control variable.
#include "dlgtemplate.h"
#include <gtest/gtest.h>

namespace {

TEST(DialogTemplate, FontStyleDigits)
{
    const int vbu = HIWORD(GetDialogBaseUnits());
    struct Case {
        const wchar_t* text;
        LONG height;
        LONG weight;
        bool italic, underline, strike;
        BYTE pitch, charset;
    } cases[] = {
        // 170: above 100 is italic, the rest (70) x 10 the weight.
        {L"Arial|1024|170|0", -(vbu / 8), 700, true, false, false, 0, 0},
        // 11040: strike-out (10000), underline (1000), weight 40 x 10.
        {L"Arial|1024|11040|0", -(vbu / 8), 400, false, true, true, 0, 0},
        // 13312 1024ths of a unit: 13 units of vbu/8 pixels (-26 with vbu 16).
        {L"Arial|13312|40|0", -(13312 * vbu / 8 / 1024), 400, false, false, false, 0, 0},
        // A negative size counts as its size; pitch and character set bytes.
        {L"|-2048|70|0x0", 0, 0, false, false, false, 0, 0},
        {L"Courier|2048|70|561", -(2048 * vbu / 8 / 1024), 700, false, false, false, 0x31, 2},
    };
    for (const Case& c : cases) {
        DlgFont f;
        bool ok = dlg_parse_font(c.text, &f);
        if (c.height == 0) {
            EXPECT_FALSE(ok) << "not a number: 0x0";
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_EQ(f.lf.lfHeight, c.height);
        EXPECT_EQ(f.lf.lfWeight, c.weight);
        EXPECT_EQ(!!f.lf.lfItalic, c.italic);
        EXPECT_EQ(!!f.lf.lfUnderline, c.underline);
        EXPECT_EQ(!!f.lf.lfStrikeOut, c.strike);
        EXPECT_EQ(f.lf.lfPitchAndFamily, c.pitch);
        EXPECT_EQ(f.lf.lfCharSet, c.charset);
    }
    EXPECT_EQ(-26, -(13312 * 16 / 8 / 1024));  // the reference case at vbu 16
}

TEST(DialogTemplate, FontNeedsFourItems)
{
    DlgFont f;
    EXPECT_FALSE(dlg_parse_font(L"Arial|10|0", &f));
    EXPECT_FALSE(dlg_parse_font(L"Arial|10|0|0|0", &f));
    EXPECT_FALSE(dlg_parse_font(L"Arial|x|0|0", &f));
    EXPECT_FALSE(dlg_parse_font(L"AVeryLongFaceNameOfMoreThan31Chars|10|0|0", &f));
    EXPECT_TRUE(dlg_parse_font(L"|10|0|0", &f));  // an empty face keeps the default
}

TEST(DialogTemplate, Colors)
{
    COLORREF c = 0;
    EXPECT_TRUE(dlg_parse_color(L"1|2|3", &c));
    EXPECT_EQ(c, RGB(1, 2, 3));
    EXPECT_TRUE(dlg_parse_color(L" 255 | 0 | 128 ", &c));
    EXPECT_EQ(c, RGB(255, 0, 128));
    for (const wchar_t* bad : {L"1|2", L"1|2|3|4", L"1|2|256", L"-1|2|3", L"a|b|c", L""})
        EXPECT_FALSE(dlg_parse_color(bad, &c)) << bad;
}

TEST(DialogTemplate, Items)
{
    auto items = dlg_split_items(L"  8,\t16 ,\"a, b\",DEFAULT,  \"x\"\"y\"");
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0], L"8");
    EXPECT_EQ(items[1], L"16");       // trailing blanks go, leading blanks and tabs too
    EXPECT_EQ(items[2], L"\"a, b\"");  // the comma inside quotes stays in the item
    EXPECT_TRUE(dlg_is_default(items[3]));
    EXPECT_EQ(dlg_unquote(items[2], false), L"a, b");
    EXPECT_EQ(dlg_unquote(items[4], true), L"x\"y");   // an item box's doubled quote
    EXPECT_EQ(dlg_unquote(items[4], false), L"x\"\"y");
}

}  // namespace
