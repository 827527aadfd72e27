// The item-list functions and the CSV pair: tables of cases, each run in the
// ANSI and in the UTF-16 form.
#include "builtin_call.h"
#include "msgids.h"

namespace {

// Adds nothing to BuiltinTest: check_twins, check and call below are its members, and these tests
// are grouped under this name.
class ItemFunctions : public BuiltinTest {};

// An empty list has no items, but each delimiter adds one, so "a," has two and "a,,b" three.
// Positions count from 1 and -1 is the last; 0, -2 or a position past the end gives empty text
// rather than an error.
TEST_F(ItemFunctions, CountAndExtract)
{
    // An empty delimiter means tab, so "a\tb c" splits only at the tab and item 2 is "b c". A
    // delimiter of two characters is refused with MSG_BAD_DELIMITER.
    check_twins({
        {"itemcount", {S(""), S(",")}, N(0)},
        {"itemcount", {S("a"), S(",")}, N(1)},
        {"itemcount", {S("a,"), S(",")}, N(2)},
        {"itemcount", {S("a,,b"), S(",")}, N(3)},
        {"itemcount", {S("a\tb c"), S("")}, N(2)},  // empty delimiter: tab
        {"itemcount", {S("a,b"), S(",,")}, E(MSG_BAD_DELIMITER)},
        {"itemextract", {I(1), S("a,b"), S(",")}, T("a")},
        {"itemextract", {I(-1), S("a,b,c"), S(",")}, T("c")},
        {"itemextract", {I(5), S("a,b"), S(",")}, T("")},
        {"itemextract", {I(0), S("a,b"), S(",")}, T("")},
        {"itemextract", {I(-2), S("a,b"), S(",")}, T("")},
        {"itemextract", {I(2), S("a,,b"), S(",")}, T("")},
        {"itemextract", {I(3), S("a,,b"), S(",")}, T("b")},
        {"itemextract", {I(2), S("a\tb c"), S("")}, T("b c")},
        {"itemextract", {I(1), S(""), S(",")}, T("")},
        {"itemextract", {I(1), S("a"), S("ab")}, E(MSG_BAD_DELIMITER)},
    });
}

// Insertion goes after the item at the given position: 0 puts the new item first, and -1 or any
// position past the count appends it. Remove and replace leave the list as it was for 0 or a
// position past the end.
TEST_F(ItemFunctions, InsertRemoveReplace)
{
    // In "a,b," the items are a, b and an empty one. Appending with -1 or 2 places x before that
    // empty item, giving "a,b,x,". Removing item 2 of "a," drops the empty item, leaving "a".
    check_twins({
        {"iteminsert", {S("x"), I(0), S("a,b"), S(",")}, T("x,a,b")},
        {"iteminsert", {S("x"), I(1), S("a,b"), S(",")}, T("a,x,b")},
        {"iteminsert", {S("x"), I(-1), S("a,b"), S(",")}, T("a,b,x")},
        {"iteminsert", {S("x"), I(2), S("a,b"), S(",")}, T("a,b,x")},
        {"iteminsert", {S("x"), I(9), S("a,b"), S(",")}, T("a,b,x")},
        {"iteminsert", {S("x"), I(0), S(""), S(",")}, T("x")},
        {"iteminsert", {S("x"), I(-1), S(""), S(",")}, T("x")},
        // The trailing empty item of a list that ends in a delimiter stays last.
        {"iteminsert", {S("x"), I(-1), S("a,b,"), S(",")}, T("a,b,x,")},
        {"iteminsert", {S("x"), I(2), S("a,b,"), S(",")}, T("a,b,x,")},
        {"iteminsert", {S("x"), I(1), S("a,b,"), S(",")}, T("a,x,b,")},
        {"iteminsert", {S(""), I(1), S("a,b"), S(",")}, T("a,,b")},
        {"iteminsert", {S("x"), I(1), S("a\tb"), S("")}, T("a\tx\tb")},
        {"iteminsert", {S("x"), I(1), S("a,b"), S("::")}, E(MSG_BAD_DELIMITER)},
        {"itemremove", {I(2), S("a,b,c"), S(",")}, T("a,c")},
        {"itemremove", {I(3), S("a,b,c"), S(",")}, T("a,b")},
        {"itemremove", {I(1), S("a,b,c"), S(",")}, T("b,c")},
        {"itemremove", {I(-1), S("a,b,c"), S(",")}, T("a,b")},
        {"itemremove", {I(4), S("a,b,c"), S(",")}, T("a,b,c")},
        {"itemremove", {I(0), S("a,b,c"), S(",")}, T("a,b,c")},
        {"itemremove", {I(1), S("a"), S(",")}, T("")},
        {"itemremove", {I(2), S("a,,b"), S(",")}, T("a,b")},
        {"itemremove", {I(2), S("a,"), S(",")}, T("a")},
        {"itemremove", {I(1), S(""), S(",")}, T("")},
        {"itemreplace", {S("x"), I(2), S("a,b,c"), S(",")}, T("a,x,c")},
        {"itemreplace", {S("x"), I(-1), S("a,b,c"), S(",")}, T("a,b,x")},
        {"itemreplace", {S("x"), I(4), S("a,b,c"), S(",")}, T("a,b,c")},
        {"itemreplace", {S(""), I(1), S("a,b"), S(",")}, T(",b")},
        {"itemreplace", {S("xyz"), I(2), S("a,,c"), S(",")}, T("a,xyz,c")},
    });
}

// Locate returns the 1-based position of the first item that equals the text exactly, or 0.
// Locatewild's fourth argument is the position to start from, and 0 finds nothing.
TEST_F(ItemFunctions, LocateExactAndWild)
{
    // The pattern must cover the whole item, and its letters match either case ("B?D" finds
    // "bcd"). The delimiter itself is matched by case: "axb,x" splits only at the lowercase x, so
    // no item is "X".
    check_twins({
        {"itemlocate", {S("b"), S("a,b,c"), S(",")}, N(2)},
        {"itemlocate", {S("B"), S("a,b,c"), S(",")}, N(0)},   // case counts
        {"itemlocate", {S("ab"), S("a,ab"), S(",")}, N(2)},   // whole items only
        {"itemlocate", {S("a"), S("ab,a"), S(",")}, N(2)},
        {"itemlocate", {S(""), S("a,,c"), S(",")}, N(2)},
        {"itemlocate", {S(""), S("a,c,"), S(",")}, N(3)},
        {"itemlocate", {S(""), S(""), S(",")}, N(0)},
        {"itemlocatewild", {S("b*"), S("abc,bcd,bxx"), S(","), I(1)}, N(2)},
        {"itemlocatewild", {S("b*"), S("abc,bcd,bxx"), S(","), I(3)}, N(3)},
        {"itemlocatewild", {S("b*"), S("abc,bcd,bxx"), S(","), I(0)}, N(0)},
        {"itemlocatewild", {S("B?D"), S("abc,bcd"), S(","), I(1)}, N(2)},
        {"itemlocatewild", {S("b"), S("abc,bc"), S(","), I(1)}, N(0)},   // must cover the item
        {"itemlocatewild", {S("*"), S("a,,b"), S(","), I(2)}, N(2)},     // empty items too
        {"itemlocatewild", {S(""), S("a,,b"), S(","), I(2)}, N(2)},
        {"itemlocatewild", {S("?"), S("a,,b"), S(","), I(2)}, N(3)},
        {"itemlocatewild", {S("*c"), S("ab,xc"), S(","), I(1)}, N(2)},
        // The match stays inside its item: c* takes the rest of "cd", not of the list.
        {"itemlocatewild", {S("c*"), S("cd,e"), S(","), I(1)}, N(1)},
        {"itemlocatewild", {S("X"), S("axb,x"), S("x"), I(1)}, N(0)},   // delimiter x, not X
    });
}

// Empty items sort first, so the trailing empty item of "b,a," moves to the front: ",a,b". The nc
// form ignores case except to break ties, which puts lower case first.
TEST_F(ItemFunctions, SortKeepsEmptyItemsFirst)
{
    // The cases in this table run in both text forms, while the itemsortnc cases below go through
    // check with false.
    check_twins({
        {"itemsort", {S("b,,a"), S(",")}, T(",a,b")},
        {"itemsort", {S("c,a,b"), S(",")}, T("a,b,c")},
        {"itemsort", {S("b,a,"), S(",")}, T(",a,b")},
        {"itemsort", {S(""), S(",")}, T("")},
        {"itemsort", {S(",,"), S(",")}, T(",,")},
        {"itemsort", {S("b\ta"), S("")}, T("a\tb")},
        {"itemsort", {S("b,a"), S(";;")}, E(MSG_BAD_DELIMITER)},
    });
    // ItemSortNc exists only for ANSI text: case is the tie-break.
    for (const Case& k : std::vector<Case>{
             {"itemsortnc", {S("b,B,a,A"), S(",")}, T("a,A,b,B")},
             {"itemsortnc", {S("B,b,A,a"), S(",")}, T("a,A,b,B")},
             {"itemsortnc", {S("Bc,ab,,AD"), S(",")}, T(",ab,AD,Bc")},
         })
        check(k, false);
    // ItemSort is case-sensitive: of two items equal ignoring case, the
    // order is the locale's, whatever the input order.
    EXPECT_EQ(call("itemsort", {S("B,b"), S(",")}).text, call("itemsort", {S("b,B"), S(",")}).text);
}

// The second argument chooses trimming: 0 strips spaces and tabs around each item. With 1 they are
// kept, except outside a quoted item, whose quotes are removed either way. A doubled quote inside
// quotes stands for one quote.
TEST_F(ItemFunctions, CsvQuotingAndFlags)
{
    // The optional third argument is the delimiter, and an empty one means tab. A space, quote,
    // newline, carriage return or two-character delimiter is refused. For a line with an unclosed
    // quote, extracting item -1 fails with the count message because the last position has to be
    // counted first. Extracting item 2 of the same line fails with the extract message.
    check_twins({
        {"itemcountcsv", {S("a,b,c"), I(0)}, N(3)},
        {"itemcountcsv", {S(""), I(0)}, N(0)},
        {"itemcountcsv", {S("a,"), I(0)}, N(2)},
        {"itemcountcsv", {S("a,\"b,c\",d"), I(0)}, N(3)},
        {"itemcountcsv", {S(" \"a\" , \"b\"\"\" "), I(0)}, N(2)},
        {"itemcountcsv", {S("a;b,c"), I(0), S(";")}, N(2)},
        {"itemcountcsv", {S("a\tb,c"), I(0), S("")}, N(2)},  // empty: tab
        {"itemcountcsv", {S("a,\"b"), I(0)}, E(MSG_CSVCOUNT_BAD_LINE)},   // open at the end
        {"itemcountcsv", {S("a,x\"b\""), I(0)}, E(MSG_CSVCOUNT_BAD_LINE)},  // quote after text
        {"itemcountcsv", {S("a,\"b\" x"), I(0)}, E(MSG_CSVCOUNT_BAD_LINE)},  // text after quote
        {"itemcountcsv", {S("a b"), I(0), S(" ")}, E(MSG_CSVCOUNT_BAD_DELIMITER)},
        {"itemcountcsv", {S("a,b"), I(0), S("\"")}, E(MSG_CSVCOUNT_BAD_DELIMITER)},
        {"itemcountcsv", {S("a,b"), I(0), S("\n")}, E(MSG_CSVCOUNT_BAD_DELIMITER)},
        {"itemcountcsv", {S("a,b"), I(0), S(";;")}, E(MSG_CSVCOUNT_BAD_DELIMITER)},
        {"itemextractcsv", {I(2), S("a,\"say \"\"hi\"\"\",c"), I(0)}, T("say \"hi\"")},
        {"itemextractcsv", {I(2), S("a,\"x,y\",c"), I(0)}, T("x,y")},
        {"itemextractcsv", {I(2), S("a,  b  ,c"), I(0)}, T("b")},
        {"itemextractcsv", {I(2), S("a,  b  ,c"), I(1)}, T("  b  ")},
        {"itemextractcsv", {I(2), S("a,\t b\t,c"), I(0)}, T("b")},
        {"itemextractcsv", {I(1), S("  \" q \"  ,c"), I(1)}, T(" q ")},
        {"itemextractcsv", {I(1), S("\"\"\"\""), I(0)}, T("\"")},
        {"itemextractcsv", {I(-1), S("a,b,\"c,d\""), I(0)}, T("c,d")},
        {"itemextractcsv", {I(3), S("a,b,"), I(0)}, T("")},
        {"itemextractcsv", {I(5), S("a,b"), I(0)}, T("")},
        {"itemextractcsv", {I(0), S("a,b"), I(0)}, T("")},
        {"itemextractcsv", {I(1), S("a;b,c"), I(0), S(";")}, T("a")},
        {"itemextractcsv", {I(2), S("a\t b \tc"), I(0), S("")}, T("b")},
        {"itemextractcsv", {I(-1), S("a,\"b"), I(0)}, E(MSG_CSVCOUNT_BAD_LINE)},
        {"itemextractcsv", {I(2), S("a,\"b"), I(0)}, E(MSG_CSVEXTRACT_BAD_LINE)},
        {"itemextractcsv", {I(1), S("x"), I(0), S("\r")}, E(MSG_CSVEXTRACT_BAD_DELIMITER)},
    });
}

}  // namespace
