// Variable keys, lookup and assignment, release and copy of values, frames.
#include "fixture.h"
#include "settings.h"
#include "msgids.h"
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Returns exactly the length vars_make_key reports rather than stopping at a zero byte, so folded
// bytes of any value compare as they are stored.
std::string key_of(const char* name)
{
    char key[VARKEYSIZE];
    int len = vars_make_key(name, strlen(name), key);
    return std::string(key, len);
}

std::string var_text(EngineContext* ctx, const char* name, int size = 256)
{
    std::vector<char> buf(size, '#');
    if (!vars_to_text(ctx, name, buf.data(), size))
        return "<none>";
    return buf.data();
}

// Copies every slot up to capacity, used or not, so comparing two snapshots detects a write
// anywhere in the table, including a half-made slot that was later abandoned.
std::vector<uint8_t> table_bytes(EngineContext* ctx)
{
    auto* p = reinterpret_cast<uint8_t*>(ctx->vars.slots);
    return std::vector<uint8_t>(p, p + ctx->vars.capacity * sizeof(VarSlot));
}

}  // namespace

// Keys keep the first 30 characters lowercased; each later character is added, lowercased, onto
// bytes 5 through 29 in turn. So character 31 lands on byte 5, character 55 on byte 29, and
// character 56 wraps back to byte 5.
TEST(VarKey, Folding)
{
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
    EXPECT_EQ(key_of("MyVar"), "myvar");
    EXPECT_EQ(key_of(thirty.c_str()), "abcdefghijklmnopqrstuvwxyz0123");

    // The 31st character is added to byte 5, the 32nd to byte 6.
    std::string k31 = key_of((thirty + "4").c_str());
    ASSERT_EQ(k31.size(), 30u);
    // Byte 5 already holds 'f', the lowercased sixth character, and the 31st character '4' is
    // added to it; the comparison is on uint8_t because the sum wraps.
    EXPECT_EQ((uint8_t)k31[5], (uint8_t)('f' + '4'));
    EXPECT_EQ(k31.substr(6), "ghijklmnopqrstuvwxyz0123");
    std::string k32 = key_of((thirty + "4X").c_str());
    // The 32nd character 'X' is lowercased before it is added, which is why the expected sum uses
    // 'x'.
    EXPECT_EQ((uint8_t)k32[6], (uint8_t)('g' + 'x'));

    // After byte 29 the folding starts again at byte 5 (char 56 -> byte 5).
    std::string long_name(56, 'a');
    std::string k56 = key_of(long_name.c_str());
    // With 56 'a's, byte 5 gets its own 'a' plus those of characters 31 and 56, so it holds 3 *
    // 'a' modulo 256. Byte 6 gets only its own 'a' plus that of character 32.
    EXPECT_EQ((uint8_t)k56[5], (uint8_t)(3 * 'a'));
    EXPECT_EQ((uint8_t)k56[6], (uint8_t)(2 * 'a'));
}

TEST_F(EngineTest, FoldedNamesShareAVariable)
{
    // Two long names with the same folded key are the same variable, two
    // that differ only in the 31st character are not.
    std::string a = std::string(30, 'a') + "b";
    // For a, byte 5 is 'a' (the sixth character) plus 'b' (the 31st). For b, it is 'b' (the sixth)
    // plus 'a' (the 31st). Every other byte is 'a', so the two keys are equal. For c, byte 5 is
    // 'a' plus 'c'.
    std::string b = std::string(5, 'a') + "b" + std::string(24, 'a') + "a";
    std::string c = std::string(30, 'a') + "c";
    ASSERT_EQ(key_of(a.c_str()), key_of(b.c_str()));
    uint16_t slot = vars_set_int(ctx, a.c_str(), 7);
    EXPECT_EQ(vars_search(ctx, b.c_str()), slot);
    EXPECT_EQ(vars_search(ctx, c.c_str()), VAR_NONE);
}

TEST_F(EngineTest, NamesIgnoreCase)
{
    uint16_t slot = vars_set_int(ctx, "MyVar", 5);
    ASSERT_NE(slot, 0);
    EXPECT_EQ(find_var(ctx, "MYVAR", 0), slot);
    EXPECT_EQ(vars_set_int(ctx, "myvar", 6), slot);
    EXPECT_EQ(ctx->vars.slots[slot].integer, 6);
    // Slot 0 is reserved, so a single variable assigned twice under two spellings of its name
    // leaves used at 2.
    EXPECT_EQ(ctx->vars.used, 2);
}

TEST(Vars, TableFullLeavesTableUnchanged)
{
    // With capacity 10, the loop shows that slots 1 to 8 hold the eight names; the ninth
    // assignment is then refused.
    TestEngine engine({.capacity = 10});
    EngineContext* ctx = engine.ctx;
    char name[8];
    for (int i = 1; i <= 8; ++i) {
        snprintf(name, sizeof name, "v%d", i);
        ASSERT_EQ(vars_set_int(ctx, name, i), i);
    }
    auto table = table_bytes(ctx);
    uint32_t free_total = heap_free_total(ctx);
    // A refused assignment returns slot 0. It leaves used, every table byte and the heap's free
    // total as they were, so no text block is left behind.
    EXPECT_EQ(vars_set_text(ctx, "ninth", "some text"), 0);
    EXPECT_EQ(ctx->error, MSG_OUT_OF_VARIABLE_MEMORY);
    EXPECT_EQ(ctx->vars.used, 9);
    EXPECT_EQ(table_bytes(ctx), table);
    EXPECT_EQ(heap_free_total(ctx), free_total);

    // A dropped variable's slot is taken by the next one.
    ctx->error = 0;
    ASSERT_TRUE(vars_drop(ctx, "v4"));
    // The dropped v4 slot is the first free one, so the new name takes slot 4.
    EXPECT_EQ(vars_set_text(ctx, "ninth", "some text"), 4);
    EXPECT_EQ(ctx->error, 0);
}

TEST_F(EngineTest, FindVarErrors)
{
    uint16_t declared = vars_set_int(ctx, "declared", 0);
    // VT_KDECL marks a name that exists but has no value yet; find_var tells this apart from a
    // name that does not exist at all.
    ctx->vars.slots[declared].type = VT_KDECL;  // as the tokenizer leaves a new name
    vars_set_int(ctx, "assigned", 1);

    // "declared" took slot 1, so "assigned" is expected in slot 2. The lookup ignores case, and
    // the two failing kinds of lookup set different errors.
    struct Case { const char* name; uint32_t result; int32_t error; } cases[] = {
        {"assigned", 2, 0},
        {"ASSIGNED", 2, 0},
        {"nosuchname", VAR_NONE, MSG_UNDEFINED_VARIABLE},
        {"declared", VAR_NONE, MSG_UNINITIALIZED_VARIABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->error = 0;
        EXPECT_EQ(find_var(ctx, c.name, 0), c.result);
        EXPECT_EQ(ctx->error, c.error);
    }
    // With the last argument 0, no case writes extra error text.
    EXPECT_STREQ(ctx->err_info, "");
}

TEST_F(EngineTest, UninitialisedReportGoesToSettingsAndExtraInfo)
{
    uint16_t slot = vars_set_int(ctx, "pending", 0);
    ctx->vars.slots[slot].type = VT_KDECL;
    settings_write("Error Reporting", "3052", "before");

    // With the report flag 0, the lookup fails but leaves the "3052" setting and err_info
    // untouched.
    EXPECT_EQ(find_var(ctx, "pending", 0), VAR_NONE);
    char stored[64];
    settings_read("Error Reporting", "3052", "", stored, sizeof stored);
    EXPECT_STREQ(stored, "before");
    EXPECT_STREQ(ctx->err_info, "");

    // With the flag 1, the name is written to the "3052" setting and a message naming it is
    // appended to err_info.
    EXPECT_EQ(find_var(ctx, "pending", 1), VAR_NONE);
    EXPECT_EQ(ctx->error, MSG_UNINITIALIZED_VARIABLE);
    settings_read("Error Reporting", "3052", "", stored, sizeof stored);
    EXPECT_STREQ(stored, "pending");
    EXPECT_STREQ(ctx->err_info, "Uninitialized variable or undefined function:\n\n    pending");
}

// Inside a structure that is not running (a Switch looking for its Case) the
// error stands but nothing is reported; a running one reports as usual.
TEST_F(EngineTest, UninitialisedReportFollowsTheInnermostStructure)
{
    uint16_t slot = vars_set_int(ctx, "pending", 0);
    ctx->vars.slots[slot].type = VT_KDECL;
    struct Case {
        uint8_t state;
        const char* stored;
        bool info;
    };
    const Case cases[] = {
        {0, "pending", true},   // running
        {1, "before", false},   // not taken: Switch searching its Case lines
        {2, "before", false},   // skipped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        settings_write("Error Reporting", "3052", "before");
        ctx->err_info[0] = 0;
        ctx->error = 0;
        // A single structure is set up with each state so that only that structure decides whether
        // the report is made.
        ctx->struct_count = 1;
        ctx->structs[0] = {};
        ctx->structs[0].state = c.state;
        EXPECT_EQ(find_var(ctx, "pending", 1), VAR_NONE);
        EXPECT_EQ(ctx->error, MSG_UNINITIALIZED_VARIABLE);
        char stored[64];
        settings_read("Error Reporting", "3052", "", stored, sizeof stored);
        EXPECT_STREQ(stored, c.stored);
        EXPECT_EQ(ctx->err_info[0] != 0, c.info);
    }
    // Clears the structure stack so the code that follows does not run inside the last case's
    // structure.
    ctx->struct_count = 0;
}

TEST_F(EngineTest, ExtraInfoSeparatesAndLimits)
{
    err_append_info(ctx, "first");
    // An empty append adds nothing, not even a separator: the expected text has exactly one
    // separator between "first" and "second".
    err_append_info(ctx, "");
    err_append_info(ctx, "second");
    EXPECT_STREQ(ctx->err_info, "first\n\n----------------------------------------\n\240\nsecond");
    err_clear_info(ctx);
    std::string big(2000, 'x');
    err_append_info(ctx, big.c_str());
    // err_info holds at most 1024 characters; longer text is cut to that length.
    EXPECT_EQ(strlen(ctx->err_info), 1024u);
}

TEST_F(EngineTest, SetReplacesAndFreesOldString)
{
    const uint32_t empty = heap_free_total(ctx);
    uint16_t slot = vars_set_text(ctx, "s", "hello");
    ASSERT_NE(slot, 0);
    // Block sizes count the terminator: "hello" needs 6 bytes, the 25-character text 26, and
    // L"wide" five 2-byte units, 10.
    EXPECT_EQ(heap_free_total(ctx), empty - heap_block_size(6));
    EXPECT_EQ(vars_set_text(ctx, "s", "a longer text than before"), slot);
    // The free total drops by only the new block, so the old 6-byte block was freed when its text
    // was replaced.
    EXPECT_EQ(heap_free_total(ctx), empty - heap_block_size(26));
    EXPECT_EQ(var_text(ctx, "s"), "a longer text than before");
    EXPECT_EQ(vars_set_wtext(ctx, "s", L"wide"), slot);
    EXPECT_EQ(heap_free_total(ctx), empty - heap_block_size(10));
    EXPECT_EQ(vars_set_int(ctx, "s", 3), slot);
    // Assigning an integer frees the last text block, bringing the free total back to where it
    // started.
    EXPECT_EQ(heap_free_total(ctx), empty);
    EXPECT_EQ(ctx->vars.slots[slot].type, VT_KINT);
}

TEST(Vars, FailedAssignmentKeepsOldValue)
{
    // A heap of 4096 bytes cannot hold an 8000-byte text, which forces the allocation to fail.
    TestEngine engine({.heap_commit = 4096, .descriptor = false});
    EngineContext* ctx = engine.ctx;
    ASSERT_NE(vars_set_text(ctx, "s", "old"), 0);
    uint32_t free_total = heap_free_total(ctx);
    std::string big(8000, 'n');
    // The failed set returns 0 and sets the out-of-string-memory error. The old text and the free
    // total are as they were, so the old block is freed only after a new one is obtained.
    EXPECT_EQ(vars_set_text(ctx, "s", big.c_str()), 0);
    EXPECT_EQ(ctx->error, MSG_OUT_OF_STRING_MEMORY);
    EXPECT_EQ(var_text(ctx, "s"), "old");
    EXPECT_EQ(heap_free_total(ctx), free_total);
}

TEST_F(EngineTest, SetKinds)
{
    uint32_t given = heap_copy(ctx, "given");
    struct Case {
        const char* name;
        const void* text;
        uint32_t kind;
        uint32_t type;
        const char* as_text;
    } cases[] = {
        {"i", nullptr, SETVAR_INT, VT_KINT, "42"},
        {"t", "text", SETVAR_TEXT, VT_KSTR, "text"},
        {"e", nullptr, SETVAR_TEXT, VT_KSTR, ""},
        {"w", L"wide", SETVAR_WTEXT, VT_KWSTR, "wide"},
        // Text taken over as a string; its kind number is not a type bit.
        {"o", (const void*)(uintptr_t)given, SETVAR_OFFSET, VT_KSTR, "given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The integer 42 is stored whatever the kind. A null text with SETVAR_TEXT gives an empty
        // string, and SETVAR_OFFSET passes a heap offset in place of a pointer.
        uint16_t slot = vars_set(ctx, c.name, c.text, 42, c.kind);
        ASSERT_NE(slot, 0);
        EXPECT_EQ(ctx->vars.slots[slot].type, c.type);
        EXPECT_EQ(ctx->vars.slots[slot].integer, 42);
        EXPECT_EQ(var_text(ctx, c.name), c.as_text);
    }
    // The offset is taken over rather than copied: the slot holds the very block heap_copy
    // returned.
    EXPECT_EQ(ctx->vars.slots[vars_search(ctx, "o")].text, given);
    uint16_t used = ctx->vars.used;
    // An unknown kind (4) fails before any slot is taken: used stays the same and the name is not
    // found.
    EXPECT_EQ(vars_set(ctx, "x", "t", 1, 4), 0);
    EXPECT_EQ(ctx->vars.used, used);
    EXPECT_EQ(vars_search(ctx, "x"), VAR_NONE);
}

TEST_F(EngineTest, DropFreesSlotAndValue)
{
    const uint32_t empty = heap_free_total(ctx);
    vars_set_text(ctx, "a", "one");
    vars_set_text(ctx, "b", "two");
    vars_set_text(ctx, "c", "three");
    // a, b and c take slots 1, 2 and 3 after the reserved slot 0.
    EXPECT_EQ(ctx->vars.used, 4);
    ASSERT_TRUE(vars_drop(ctx, "b"));
    EXPECT_EQ(ctx->vars.used, 4);  // not the last slot
    // A dropped slot has a zero type and a zero first key byte, which is what makes it free for
    // reuse.
    EXPECT_EQ(ctx->vars.slots[2].type, 0u);
    EXPECT_EQ(ctx->vars.slots[2].key[0], 0);
    ASSERT_TRUE(vars_drop(ctx, "c"));
    // Dropping the last slot lowers used by one, but the empty slot 2 below it is not trimmed as
    // well.
    EXPECT_EQ(ctx->vars.used, 3);  // shrinks by one only
    // A second drop of the same name finds nothing and returns false.
    EXPECT_FALSE(vars_drop(ctx, "c"));
    ASSERT_TRUE(vars_drop(ctx, "a"));
    // After all three drops, every text block has been given back.
    EXPECT_EQ(heap_free_total(ctx), empty);
    // Slot 0 stays reserved throughout.
    EXPECT_EQ(ctx->vars.slots[0].type, VT_KDECL);
    EXPECT_EQ(ctx->vars.slots[0].integer, -1);
}

TEST_F(EngineTest, VariableToText)
{
    vars_set_int(ctx, "neg", -42);
    vars_set_text(ctx, "str", "abcdef");
    vars_set_wtext(ctx, "wstr", L"wide");
    uint16_t f = vars_set_int(ctx, "flt", 0);
    ctx->vars.slots[f].type = VT_KFLOAT;
    ctx->vars.slots[f].real = 1.5;
    uint16_t n = vars_set_int(ctx, "nan", 0);
    ctx->vars.slots[n].type = VT_KFLOAT;
    ctx->vars.slots[n].real = std::numeric_limits<double>::quiet_NaN();
    uint16_t d = vars_set_int(ctx, "decl", 0);
    ctx->vars.slots[d].type = VT_KDECL;
    uint16_t a = vars_set_int(ctx, "arr", 0);
    ctx->vars.slots[a].type = VT_KARRAY;
    // An array's text field holds a handle, so vars_to_text must answer "<array>" without reading
    // it as a heap offset.
    ctx->vars.slots[a].text = 0x10000;  // an array handle, never a heap string

    struct Case { const char* name; int size; const char* text; } cases[] = {
        {"neg", 256, "-42"},
        {"NEG", 256, "-42"},
        {"str", 256, "abcdef"},
        {"str", 4, "abc"},
        {"str[2]", 256, "abcdef"},
        {"wstr", 256, "wide"},
        {"wstr", 3, "wi"},
        {"flt", 256, "1.5"},
        {"nan", 256, "<none>"},
        {"arr", 256, "<array>"},
        {"decl", 256, "<none>"},
        {"missing", 256, "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.size));
        EXPECT_EQ(var_text(ctx, c.name, c.size), c.text);
    }
    // No boxed heap value is left over after all the conversions.
    EXPECT_EQ(ctx->heap_box, 0);
    ctx->vars.slots[a].type = 0;  // not a real array: keep the release away
}

TEST_F(EngineTest, InitRecord)
{
    ValueRecord r;
    // Filling the record with 0x55 shows which fields the init writes: every value field below is
    // checked against a known result.
    memset(&r, 0x55, sizeof r);
    vars_init_record(ctx, &r, REC_VALUE, 9);
    EXPECT_EQ(r.variant.vt, VT_EMPTY);
    EXPECT_EQ(r.real, 0.0);
    EXPECT_EQ(r.integer, 9);
    EXPECT_EQ(r.type, VT_KINT);
    EXPECT_EQ(r.text, 0u);
    EXPECT_EQ(r.wtext, 0u);
    EXPECT_EQ(r.origin, 0u);
    // slot and table are -1, meaning the record comes from no variable and no table.
    EXPECT_EQ(r.slot, -1);
    EXPECT_EQ(r.table, -1);

    VarSlot s;
    memset(&s, 0x55, sizeof s);
    s.variant.vt = VT_I4;
    // INIT_KEEP_VARIANT leaves the existing variant as it is, while the other value fields are
    // still set.
    vars_init_record(ctx, &s, REC_SLOT | INIT_KEEP_VARIANT, 3);
    EXPECT_EQ(s.variant.vt, VT_I4);
    EXPECT_EQ(s.type, VT_KINT);
    EXPECT_EQ((uint8_t)s.key[0], 0x55);  // the key is not part of the value
}

TEST_F(EngineTest, CopyFromSlotDuplicatesStrings)
{
    const uint32_t empty = heap_free_total(ctx);
    uint16_t slot = vars_set_text(ctx, "src", "shared?");
    const VarSlot& s = ctx->vars.slots[slot];
    // Identity carries the slot in its low 16 bits. With COPY_LEVEL_FROM_ID, the high 16 bits
    // become the table, so (7 << 16) | slot yields table 7; without it the table is 0.
    struct Case { uint32_t mode; uint32_t identity; int16_t table; } cases[] = {
        {REC_SLOT | COPY_TO_VALUE | COPY_DUP_STRINGS, slot, 0},
        {REC_SLOT | COPY_TO_VALUE | COPY_DUP_STRINGS | COPY_LEVEL_FROM_ID, (7u << 16) | slot, 7},
    };
    for (const Case& c : cases) {
        ValueRecord r;
        vars_init_record(ctx, &r, REC_VALUE, 0);
        vars_copy(ctx, &s, &r, c.identity, c.mode);
        EXPECT_EQ(r.type, VT_KSTR);
        // COPY_DUP_STRINGS gives the copy its own heap block holding the same text, so each block
        // can be released separately.
        EXPECT_NE(r.text, s.text);
        EXPECT_STREQ(heap_text(ctx, r.text), "shared?");
        EXPECT_EQ(r.origin, 0u);
        EXPECT_EQ(r.slot, (int16_t)slot);
        EXPECT_EQ(r.table, c.table);
        // The release frees the copy's block and zeroes its text and type, leaving the source's
        // block in place.
        vars_release(ctx, &r, 0, REC_VALUE);
        EXPECT_EQ(r.text, 0u);
        EXPECT_EQ(r.type, 0u);
    }
    vars_drop(ctx, "src");
    // Once the source is dropped, all the heap space is free again, so every duplicate was
    // released.
    EXPECT_EQ(heap_free_total(ctx), empty);
}

TEST(Vars, CopyFailureDropsSharedString)
{
    TestEngine small({.heap_commit = 4096, .descriptor = false});
    EngineContext* c = small.ctx;
    std::string text(3000, 't');
    uint16_t slot = vars_set_text(c, "big", text.c_str());
    ASSERT_NE(slot, 0);
    ValueRecord r;
    // The 3000-byte text fills most of a 4096-byte heap, so a second copy of it cannot be
    // allocated.
    vars_copy(c, &c->vars.slots[slot], &r, slot, REC_SLOT | COPY_TO_VALUE | COPY_DUP_STRINGS);
    EXPECT_EQ(c->error, MSG_OUT_OF_STRING_MEMORY);
    // On failure, the string bit is cleared as well, so the record is never treated as holding a
    // string.
    EXPECT_EQ(r.text, 0u);  // never the source's block
    EXPECT_EQ(r.type & VT_KSTR, 0u);
}

TEST_F(EngineTest, CopyFromOtherRecord)
{
    ValueCell cell{};
    cell.type = VT_KINT | VT_KFLOAT;
    cell.integer = 4;
    cell.real = 4.0;
    ValueRecord r;
    vars_copy(ctx, &cell, &r, 0, REC_OTHER | COPY_TO_VALUE);
    EXPECT_EQ(r.type, VT_KINT | VT_KFLOAT);
    EXPECT_EQ(r.real, 4.0);
    // A REC_OTHER source is recorded by its address in origin, with slot -2 and table -1 in place
    // of a variable's position.
    EXPECT_EQ(r.origin, (uint32_t)(uintptr_t)&cell);
    EXPECT_EQ(r.slot, -2);
    EXPECT_EQ(r.table, -1);

    // Into a VarSlot only the value part changes.
    VarSlot s{};
    strcpy(s.key, "name");
    // COPY_TO_SLOT writes only the value fields, so the slot's key survives.
    vars_copy(ctx, &r, &s, 0, REC_VALUE | COPY_TO_SLOT);
    EXPECT_EQ(s.integer, 4);
    EXPECT_STREQ(s.key, "name");
}

TEST_F(EngineTest, ReleaseKeepsWhatModeSays)
{
    // A kept array's text is its handle: it must not reach VFree.
    ValueCell cell{};
    cell.type = VT_KARRAY;
    cell.text = 0x12340;
    // REL_KEEP_ARRAY leaves the type and the handle untouched, and no boxed heap value is created.
    vars_release(ctx, &cell, 0, REC_OTHER | REL_KEEP_ARRAY);
    EXPECT_EQ(cell.text, 0x12340u);
    EXPECT_EQ(cell.type, VT_KARRAY);
    EXPECT_EQ(ctx->heap_box, 0);

    // A COM value read from a variable belongs to the variable.
    struct Case { int16_t slot; uint32_t mode; bool released; } cases[] = {
        {-1, REC_VALUE, true},
        {3, REC_VALUE, false},
        {-1, REC_VALUE | REL_KEEP_COM, false},
    };
    for (const Case& c : cases) {
        ValueRecord r;
        vars_init_record(ctx, &r, REC_VALUE, 0);
        r.slot = c.slot;
        // Each case holds both a COM part and a heap text. The text is always freed, while the
        // mode and slot decide whether the COM bits and the variant are cleared.
        r.type = VT_KCOM | VT_KCOM2 | VT_KINT;
        r.variant.vt = VT_BSTR;
        r.variant.bstrVal = SysAllocString(L"com");
        r.text = heap_copy(ctx, "text form");
        vars_release(ctx, &r, 0, c.mode);
        EXPECT_EQ(r.text, 0u);
        EXPECT_EQ(r.type, c.released ? (uint32_t)VT_KINT : VT_KCOM | VT_KCOM2 | VT_KINT);
        EXPECT_EQ(r.variant.vt, c.released ? VT_EMPTY : VT_BSTR);
        // Where the release kept the COM value, the test clears it itself so that the BSTR is
        // freed.
        if (!c.released)
            VariantClear(&r.variant);
    }
}

TEST_F(EngineTest, CopyAddsComReference)
{
    ValueRecord a;
    vars_init_record(ctx, &a, REC_VALUE, 0);
    a.type = VT_KCOM;
    a.variant.vt = VT_BSTR;
    a.variant.bstrVal = SysAllocString(L"owned");
    ValueRecord b;
    // With COPY_ADDREF_COM, b receives its own BSTR with the same contents, so clearing a and
    // clearing b each free a separate string.
    vars_copy(ctx, &a, &b, 0, REC_VALUE | COPY_TO_VALUE | COPY_ADDREF_COM);
    ASSERT_EQ(b.variant.vt, VT_BSTR);
    EXPECT_NE(b.variant.bstrVal, a.variant.bstrVal);
    EXPECT_STREQ(b.variant.bstrVal, L"owned");
    VariantClear(&a.variant);
    VariantClear(&b.variant);
}

TEST_F(EngineTest, GlobalTableBinding)
{
    // The fixture starts at level 0 with only slot 0 in use and decimals at -1. Frame 0 is bound
    // to the fixture's 100-slot table, and the instance serial is one past that frame's serial.
    EXPECT_EQ(ctx->vars.level, 0);
    EXPECT_EQ(ctx->vars.used, 1);
    EXPECT_EQ(ctx->decimals, -1);
    EXPECT_EQ(ctx->frames[0].handle, engine.table);
    EXPECT_EQ(ctx->frames[0].capacity, 100);
    EXPECT_EQ(ctx->vars.serial, ctx->frames[0].serial);
    EXPECT_EQ(ctx->instance_serial, ctx->frames[0].serial + 1);
    const VarSlot& s0 = ctx->vars.slots[0];
    EXPECT_EQ(s0.type, VT_KDECL);
    EXPECT_EQ(s0.integer, -1);
    EXPECT_EQ(s0.key[0], 0);
    // A name the tokenizer parked in slot 0 (first byte marked) is no variable.
    ctx->vars.slots[0].key[0] = (char)('q' | 0x80);
    EXPECT_EQ(vars_search(ctx, "\xF1"), VAR_NONE);
    EXPECT_NE(vars_set_int(ctx, "\xF1", 1), 0);
    EXPECT_EQ(ctx->vars.slots[0].integer, -1);
}

TEST_F(EngineTest, Frames)
{
    vars_set_int(ctx, "global", 1);
    uint32_t first = vars_create_table(ctx, 20);
    uint32_t second = vars_create_table(ctx, 20);
    // vars_create_table returns the level in its low 16 bits and the high half of that frame's
    // tick in the high 16 bits; each new table's serial is one more than the last.
    ASSERT_EQ(first & 0xFFFF, 1u);
    ASSERT_EQ(second & 0xFFFF, 2u);
    EXPECT_EQ(first & 0xFFFF0000u, ctx->frames[1].tick & 0xFFFF0000u);
    EXPECT_EQ(ctx->frames[2].serial, ctx->frames[1].serial + 1);

    VarBinding save;
    ASSERT_TRUE(vars_enter(ctx, 1, &save));
    EXPECT_EQ(ctx->vars.level, 1);
    EXPECT_EQ(ctx->vars.capacity, 20);
    // A fresh table must have slot 0 reserved before use; after that, two locals bring used to 3.
    vars_reserve_slot0(ctx);
    EXPECT_EQ(vars_search(ctx, "global"), VAR_NONE);
    vars_set_int(ctx, "local", 2);
    vars_set_int(ctx, "local2", 3);
    EXPECT_EQ(ctx->vars.used, 3);

    VarBinding save2;
    ASSERT_TRUE(vars_enter(ctx, 0, &save2));  // reach the globals from inside
    // Entering another level stores the current table's used count back into its frame, which is
    // why frames[1].used reads 3.
    EXPECT_EQ(ctx->frames[1].used, 3);
    EXPECT_NE(vars_search(ctx, "global"), VAR_NONE);
    ASSERT_TRUE(vars_leave(ctx, &save2));
    EXPECT_EQ(ctx->vars.level, 1);
    EXPECT_NE(vars_search(ctx, "local2"), VAR_NONE);

    ASSERT_TRUE(vars_leave(ctx, &save));
    EXPECT_EQ(ctx->vars.level, 0);
    // Leaving back to level 0 restores the global table, where slot 0 and "global" make 2.
    EXPECT_EQ(ctx->vars.used, 2);
    EXPECT_EQ(vars_search(ctx, "local"), VAR_NONE);
    EXPECT_NE(vars_search(ctx, "global"), VAR_NONE);

    // A level with no table is refused, and the current binding stays as it was.
    EXPECT_FALSE(vars_enter(ctx, 3, &save));  // no table at that level
    EXPECT_EQ(ctx->vars.level, 0);
    vars_delete_table(ctx, 1);
    EXPECT_EQ(ctx->frames[1].handle, nullptr);
    // Deleting a table clears its frame handle, and the next creation takes the lowest free level.
    EXPECT_EQ(vars_create_table(ctx, 20) & 0xFFFF, 1u);  // the freed level again

    // Levels given back out of call order are taken again lowest first, and
    // a level's table made again holds nothing of its last use.
    vars_delete_table(ctx, 2);
    vars_delete_table(ctx, 1);
    EXPECT_EQ(vars_create_table(ctx, 20) & 0xFFFF, 1u);
    EXPECT_EQ(vars_create_table(ctx, 20) & 0xFFFF, 2u);
    EXPECT_EQ(vars_create_table(ctx, 20) & 0xFFFF, 3u);
    ASSERT_TRUE(vars_enter(ctx, 1, &save));
    // The new table has used 0 and zeroed slots; slot 0 is not yet reserved, since
    // vars_reserve_slot0 was not called.
    EXPECT_EQ(ctx->vars.used, 0);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ctx->vars.slots[i].type, 0u) << i;
    ASSERT_TRUE(vars_leave(ctx, &save));
}

// The search remembers where keys were found; a slot freed and taken by
// another name, or another frame's table, must not answer for the old name.
TEST_F(EngineTest, SearchHintsNeverStale)
{
    uint16_t a = vars_set_int(ctx, "alpha", 1);
    vars_set_int(ctx, "beta", 2);
    ASSERT_EQ(vars_search(ctx, "alpha"), a);
    vars_drop(ctx, "alpha");
    EXPECT_EQ(vars_search(ctx, "alpha"), VAR_NONE);
    // gamma takes the slot freed by alpha; the lookup of alpha must still fail even though that
    // slot is in use again.
    uint16_t g = vars_set_int(ctx, "gamma", 3);
    EXPECT_EQ(g, a);  // the freed slot
    EXPECT_EQ(vars_search(ctx, "alpha"), VAR_NONE);
    EXPECT_EQ(vars_search(ctx, "gamma"), g);

    ASSERT_EQ(vars_create_table(ctx, 20) & 0xFFFF, 1u);
    VarBinding save;
    ASSERT_TRUE(vars_enter(ctx, 1, &save));
    vars_reserve_slot0(ctx);
    // Inside a new frame, neither global name is found, although both were looked up earlier at
    // level 0.
    EXPECT_EQ(vars_search(ctx, "gamma"), VAR_NONE);
    EXPECT_EQ(vars_search(ctx, "beta"), VAR_NONE);
    ASSERT_TRUE(vars_leave(ctx, &save));
    vars_delete_table(ctx, 1);
    // After the frame is deleted, the global lookup again finds gamma in its own slot.
    EXPECT_EQ(vars_search(ctx, "gamma"), g);
}

// A deleted table's block serves the next table of its level: it must come
// back as zero-filled as a new one, with a new serial.
TEST_F(EngineTest, FrameTableReusedClean)
{
    uint32_t first = vars_create_table(ctx, 20);
    ASSERT_EQ(first & 0xFFFF, 1u);
    uint32_t serial = ctx->frames[1].serial;
    VarBinding save;
    ASSERT_TRUE(vars_enter(ctx, 1, &save));
    vars_reserve_slot0(ctx);
    vars_set_text(ctx, "a", "text");
    vars_set_int(ctx, "b", 7);
    ASSERT_TRUE(vars_leave(ctx, &save));
    vars_delete_table(ctx, 1);

    ASSERT_EQ(vars_create_table(ctx, 20) & 0xFFFF, 1u);
    // The reused table gets a serial different from the one its level had before.
    EXPECT_NE(ctx->frames[1].serial, serial);
    EXPECT_EQ(ctx->frames[1].used, 0);
    ASSERT_TRUE(vars_enter(ctx, 1, &save));
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(ctx->vars.slots);
    size_t nonzero = 0;
    // Every byte of the 20 slots must be zero, so no key or value survives from the deleted table.
    for (size_t i = 0; i < 20 * sizeof(VarSlot); ++i)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(vars_search(ctx, "a"), VAR_NONE);
    ASSERT_TRUE(vars_leave(ctx, &save));
    vars_delete_table(ctx, 1);

    // Another capacity: a block of that size.
    ASSERT_EQ(vars_create_table(ctx, 40) & 0xFFFF, 1u);
    // A different capacity gets a block sized for it: 40 slots, not the 20 of the spare.
    EXPECT_EQ(GlobalSize(ctx->frames[1].handle), 40 * sizeof(VarSlot));
    vars_delete_table(ctx, 1);
    // A deleted table is held as a spare for its level until vars_free_spares releases it.
    vars_free_spares(ctx);
    EXPECT_EQ(ctx->spare_tables[1].handle, nullptr);
}

TEST_F(EngineTest, FramesRunOut)
{
    // Every level from 1 up to MAX_FRAME_LEVEL can be created; one more returns 0 as its whole
    // value, with no level and no tick bits.
    for (int level = 1; level <= MAX_FRAME_LEVEL; ++level)
        ASSERT_EQ(vars_create_table(ctx, 4) & 0xFFFF, (uint32_t)level);
    EXPECT_EQ(vars_create_table(ctx, 4), 0u);
}
