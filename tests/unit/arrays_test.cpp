// Arrays: creation limits, element addressing, holders, and the array
// functions' workers.
#include "arrays.h"
#include "array_text.h"
#include "fixture.h"
#include "hooks.h"
#include "msgids.h"
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A scripted value for tables: integer, float, multibyte or wide string.
struct Val {
    // Only the member that matches kind is read by value(), and the others keep their defaults.
    // The makers below fill members in declaration order (kind, i, f, s, w), so F passes 0 for i
    // before its double, and W passes nullptr for s before its wide text.
    enum Kind { Int, Float, Str, WStr, None } kind;
    int32_t i = 0;
    double f = 0;
    const char* s = nullptr;
    const wchar_t* w = nullptr;
};
// I(7) sets kind Int and i 7. N() leaves every payload member at its default, and value() turns it
// into an element with no value.
Val I(int32_t v) { return {Val::Int, v}; }
Val F(double v) { return {Val::Float, 0, v}; }
Val S(const char* v) { return {Val::Str, 0, 0, v}; }
Val W(const wchar_t* v) { return {Val::WStr, 0, 0, nullptr, v}; }
Val N() { return {Val::None}; }

class ArrayTest : public EngineTest {
protected:
    // A fresh record from vars_init_record with REC_VALUE. The creation cases expect an untouched
    // record to still have type VT_KINT, so value() relies on that for its Int case.
    ValueRecord rec()
    {
        ValueRecord r;
        vars_init_record(ctx, &r, REC_VALUE, 0);
        return r;
    }

    ValueRecord value(const Val& v)
    {
        ValueRecord r = rec();
        switch (v.kind) {
        // No type is set here: the record from rec() already reads as VT_KINT.
        case Val::Int:
            r.integer = v.i;
            break;
        case Val::Float:
            r.type = VT_KFLOAT;
            r.real = v.f;
            break;
        case Val::Str:
            r.type = VT_KSTR;
            r.text = heap_copy(ctx, v.s);
            break;
        case Val::WStr:
            r.type = VT_KWSTR;
            r.wtext = heap_copy(ctx, v.w);
            break;
        case Val::None:
            r.type = 0;
            break;
        }
        return r;
    }

    // Creates an array with up to three sizes, passing 3 as the given count, so trailing zero
    // sizes drop out: array(2, 3) has the shape "2:2x3". array(0) answers 0 with no dimensions,
    // which EXPECT_GE accepts, and the result is the empty array that several error cases use.
    ValueRecord array(int d1, int d2 = 0, int d3 = 0)
    {
        ValueRecord r = rec();
        EXPECT_GE(CreateMyArray(ctx, &r, d1, d2, d3, 0, 0, 0, 3), 0);
        return r;
    }

    // A one-dimensional array of the values.
    ValueRecord list(const std::vector<Val>& vals)
    {
        // An empty vector gives array(0), the array with no elements.
        ValueRecord a = array((int)vals.size());
        for (size_t k = 0; k < vals.size(); ++k)
            put(a, {(int32_t)k}, vals[k]);
        return a;
    }

    ArrayHeader* hdr(const ValueRecord& a) { return arr_header(a.text); }

    // subs is taken by value so its data() stays valid for the call. On a bad subscript,
    // arr_element answers null and sets ctx->error.
    ValueCell* at(const ValueRecord& a, std::vector<int32_t> subs)
    {
        return arr_element(ctx, hdr(a), subs.data(), (int)subs.size());
    }

    // arr_store keeps its own copy of the value, so the temporary record is released right after.
    // ASSERT_TRUE in a void helper ends only this helper on failure, not the calling test.
    void put(const ValueRecord& a, std::vector<int32_t> subs, const Val& v)
    {
        ValueRecord r = value(v);
        // A null cell from at() reaches arr_store here, so a bad subscript shows up as a failed
        // store.
        ASSERT_TRUE(arr_store(ctx, at(a, subs), &r));
        vars_release(ctx, &r, 0, REC_OTHER);
    }

    // The element's value as text, "<none>" when it has none.
    std::string show(const ValueCell* c)
    {
        char buf[64];
        if ((c->type & VT_KSTR) && c->text)
            return heap_text(ctx, c->text);
        if ((c->type & VT_KWSTR) && c->wtext) {
            std::string out = "w:";
            for (const wchar_t* p = heap_wtext(ctx, c->wtext); *p; ++p)
                out += *p < 128 ? (char)*p : '?';
            return out;
        }
        if (c->type & VT_KINT)
            return std::to_string(c->integer);
        if (c->type & VT_KFLOAT) {
            snprintf(buf, sizeof buf, "%g", c->real);
            return buf;
        }
        return "<none>";
    }

    // Every element in element order, joined by blanks.
    std::string dump(const ValueRecord& a)
    {
        // Walks storage in its linear order. For two dimensions that is row by row: a 2x3 array
        // dumps [0,0] [0,1] [0,2] [1,0] [1,1] [1,2]. An array with no elements dumps "".
        ArrayHeader* h = hdr(a);
        std::string out;
        for (uint32_t k = 0; k < h->count; ++k) {
            if (k)
                out += ' ';
            out += show(&h->storage[k]);
        }
        return out;
    }

    // The shape as "ndims:size0xsize1...": a 2x3 array gives "2:2x3", and an empty array gives
    // "0:".
    std::string dims(const ValueRecord& a)
    {
        ArrayHeader* h = hdr(a);
        std::string out = std::to_string(h->ndims) + ":";
        for (int k = 0; k < h->ndims; ++k) {
            if (k)
                out += 'x';
            out += std::to_string(h->dims[k]);
        }
        return out;
    }

    // Releases one holder of an array, or the text of a string. The heap test shows an array
    // record's text set to 0 afterwards.
    void drop(ValueRecord& r) { vars_release(ctx, &r, 0, REC_OTHER); }
};

// --- creation and addressing

TEST_F(ArrayTest, CreateLimitsAndErrors)
{
    // d holds five sizes, and given is how many of them CreateMyArray is told to use. answer is
    // the expected return: 1 for an array, 0 for no dimensions, -1 for an error with the message
    // in error. ndims and count describe the result.
    struct Case {
        int32_t d[5];
        int given;
        int32_t answer;
        int32_t error;
        int ndims;
        uint32_t count;
    } cases[] = {
        {{3}, 1, 1, 0, 1, 3},
        {{2, 3}, 2, 1, 0, 2, 6},
        {{2, 3, 4, 5, 6}, 2, 1, 0, 2, 6},  // sizes beyond the given count are 0
        {{1, 1, 1, 1, 2}, 5, 1, 0, 5, 2},
        {{0}, 1, 0, 0, 0, 0},
        {{3, 0, 2}, 3, -1, MSG_ARR_ZERO_DIM_GAP, 0, 0},
        {{3, -1}, 2, -1, MSG_ARR_BAD_DIMENSION, 0, 0},
        {{1000, 1000, 1000}, 3, -1, MSG_ARR_TOO_LARGE, 0, 0},
        {{90909091}, 1, -1, MSG_ARR_TOO_LARGE, 0, 0},  // just past 4,000,000,000 bytes
    };
    // Each case starts from ctx->error = 0, because the engine leaves a pending error in place
    // (see the search test) and would otherwise carry it into the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.d[0] << "," << c.d[1] << "," << c.d[2]);
        ctx->error = 0;
        ValueRecord r = rec();
        int32_t answer =
            CreateMyArray(ctx, &r, c.d[0], c.d[1], c.d[2], c.d[3], c.d[4], 0x5A, c.given);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(ctx->error, c.error);
        if (answer < 0) {
            // On failure the record is left as rec() made it, with no header to release.
            EXPECT_EQ(r.type, (uint32_t)VT_KINT);  // untouched
            continue;
        }
        ASSERT_EQ(r.type, (uint32_t)VT_KARRAY);
        ArrayHeader* h = hdr(r);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->ndims, c.ndims);
        EXPECT_EQ(h->count, c.count);
        // Each element takes 44 bytes: the 2x3 case gives 6 * 44 = 264. That is also why 90909091
        // elements (4,000,000,004 bytes) is just over the limit, while 1000^3 elements fail by
        // far.
        EXPECT_EQ(h->bytes, c.count * 44);
        EXPECT_EQ(h->tag, 0x5A);
        // The element storage starts right after a 40-byte header in the same block.
        EXPECT_EQ((void*)h->storage, (void*)((char*)h + 40));
        // The new array has exactly one holder, the record it was created in, so one drop destroys
        // it.
        EXPECT_EQ(h->holders, 1u);
        for (uint32_t k = 0; k < h->count; ++k)
            EXPECT_EQ(h->storage[k].type, 0u);
        drop(r);
    }
}

// Elements are numbered row by row: [r,c] of a 2x3 array is element r*3 + c, so [1,2] is 1*3 + 2 =
// 5. Too few subscripts gives WRONG_DIM_COUNT, too many gives SYNTAX, and each bound is checked on
// both sides.
TEST_F(ArrayTest, ElementNumberingOfTwoByThree)
{
    ValueRecord a = array(2, 3);
    ArrayHeader* h = hdr(a);
    struct Case {
        std::vector<int32_t> subs;
        int element;  // -1: fails
        int32_t error;
    } cases[] = {
        {{0, 0}, 0, 0},
        {{0, 2}, 2, 0},
        {{1, 0}, 3, 0},
        {{1, 2}, 5, 0},
        {{2, 0}, -1, MSG_ARR_OUT_OF_BOUNDS},
        {{0, 3}, -1, MSG_ARR_OUT_OF_BOUNDS},
        {{0, -1}, -1, MSG_ARR_OUT_OF_BOUNDS},
        {{1}, -1, MSG_ARR_WRONG_DIM_COUNT},
        {{1, 2, 3}, -1, MSG_ARR_SYNTAX},
    };
    for (const Case& c : cases) {
        ctx->error = 0;
        ValueCell* e = arr_element(ctx, h, c.subs.data(), (int)c.subs.size());
        EXPECT_EQ(ctx->error, c.error) << c.subs.size();
        EXPECT_EQ(e, c.element < 0 ? nullptr : h->storage + c.element);
    }
    // An array with no dimensions refuses every subscript with MSG_ARR_EMPTY rather than an
    // out-of-bounds error.
    ValueRecord empty = array(0);
    ctx->error = 0;
    int32_t zero = 0;
    EXPECT_EQ(arr_element(ctx, hdr(empty), &zero, 1), nullptr);
    EXPECT_EQ(ctx->error, MSG_ARR_EMPTY);
    drop(a);
    drop(empty);
}

TEST_F(ArrayTest, StoringAndReleasingElementsLeavesTheHeapAsItWas)
{
    // The free total is taken first, so the final check proves that replaced texts, copied texts
    // and the array block were all freed.
    uint32_t before = heap_free_total(ctx);
    ValueRecord a = array(2, 3);
    put(a, {0, 0}, S("first"));
    // Storing over an existing text frees the old one. A leak here would leave the free total
    // short at the end.
    put(a, {0, 0}, S("replaced, the old text is freed"));
    put(a, {1, 2}, W(L"wide"));
    put(a, {1, 1}, F(2.5));
    put(a, {0, 1}, I(7));
    EXPECT_EQ(dump(a), "replaced, the old text is freed 7 <none> <none> 2.5 w:wide");
    ValueRecord held = value(S("x"));
    // The stored element gets its own copy of the text, so releasing held afterwards does not
    // damage the element.
    EXPECT_TRUE(arr_store(ctx, at(a, {1, 0}), &held));
    EXPECT_NE(at(a, {1, 0})->text, held.text);  // its own copy
    drop(held);

    ctx->error = 0;
    ValueRecord nested = array(1);
    // An array cannot be stored in an element. The element keeps its previous value "x" and the
    // error is MSG_EMBEDDED_ARRAY.
    EXPECT_FALSE(arr_store(ctx, at(a, {1, 0}), &nested));
    EXPECT_EQ(ctx->error, MSG_EMBEDDED_ARRAY);
    EXPECT_EQ(show(at(a, {1, 0})), "x");
    drop(nested);
    drop(a);
    EXPECT_EQ(a.text, 0u);
    EXPECT_EQ(heap_free_total(ctx), before);
}

// vars_set_int creates variable b holding 0. Its slot value is released before vars_copy writes
// the array into it, and COPY_ADDREF_ARRAY makes the slot a second holder of the same block
// instead of a copy.
TEST_F(ArrayTest, HoldersShareOneBlockUntilTheLastRelease)
{
    uint32_t before = heap_free_total(ctx);
    ValueRecord a = list({S("kept while a holder remains")});
    // A variable takes a second reference, as an assignment does.
    uint16_t slot = vars_set_int(ctx, "b", 0);
    VarSlot* var = &ctx->vars.slots[slot];
    vars_release(ctx, var, slot, REC_SLOT);
    vars_copy(ctx, &a, var, 0, REC_VALUE | COPY_TO_SLOT | COPY_ADDREF_ARRAY);
    EXPECT_EQ(hdr(a)->holders, 2u);

    drop(a);  // the first holder goes; the block stays
    // The slot is read through a ValueRecord cast, the way the engine treats a slot's value part.
    ASSERT_NE(hdr(*reinterpret_cast<ValueRecord*>(var)), nullptr);
    EXPECT_EQ(hdr(*reinterpret_cast<ValueRecord*>(var))->holders, 1u);
    EXPECT_EQ(show(hdr(*reinterpret_cast<ValueRecord*>(var))->storage),
              "kept while a holder remains");

    // Releasing the last holder destroys the block and zeroes the slot's text. The free total
    // matching before shows that the element text went too.
    vars_release(ctx, var, slot, REC_SLOT);  // the last one destroys it
    EXPECT_EQ(var->text, 0u);
    EXPECT_EQ(heap_free_total(ctx), before);
}

// A forced release (true) frees the block even while variable "shared" still holds it, and clears
// the address in that variable as well as in holder. arr_info on the variable then reports
// MSG_ARR_ACCESS_ERROR instead of reading freed memory.
TEST_F(ArrayTest, ForcedReleaseClearsEveryVariableSharingTheBlock)
{
    uint32_t before = heap_free_total(ctx);
    ValueRecord a = list({S("one"), S("two")});
    uint16_t slot = vars_set_int(ctx, "shared", 0);
    VarSlot* var = &ctx->vars.slots[slot];
    vars_copy(ctx, &a, var, 0, REC_VALUE | COPY_TO_SLOT | COPY_ADDREF_ARRAY);
    uint32_t holder = a.text;
    arr_release_holder(ctx, &holder, true);
    EXPECT_EQ(holder, 0u);
    EXPECT_EQ(var->text, 0u);  // no dangling address left behind
    EXPECT_EQ(heap_free_total(ctx), before);
    ctx->error = 0;
    ValueRecord info = rec();
    arr_info(ctx, reinterpret_cast<ValueRecord*>(var), 0, &info);
    EXPECT_EQ(ctx->error, MSG_ARR_ACCESS_ERROR);
}

// 300 extra holders and 300 releases must leave exactly the first holder and the element intact.
TEST_F(ArrayTest, ManyHoldersAreCounted)
{
    // Far more holders than a memory block's lock count can represent.
    ValueRecord a = list({S("x")});
    for (int k = 0; k < 300; ++k)
        arr_addref(ctx, a.text);
    for (int k = 0; k < 300; ++k)
        arr_release(ctx, a.text);
    ASSERT_NE(hdr(a), nullptr);
    EXPECT_EQ(hdr(a)->holders, 1u);
    EXPECT_EQ(show(hdr(a)->storage), "x");
    drop(a);
}

// vars_to_text resolves "arr[1,2]" through the variable arr. arr_element_text takes only the
// subscript text, whose parts may name variables: i is the integer 1 and j the text "2", and
// blanks around them are allowed.
TEST_F(ArrayTest, ElementTextForSubstitution)
{
    ValueRecord a = array(2, 3);
    put(a, {1, 2}, S("here"));
    put(a, {0, 1}, F(1.5));
    vars_set_int(ctx, "i", 1);
    vars_set_text(ctx, "j", "2");
    uint16_t slot = vars_set_int(ctx, "arr", 0);
    VarSlot* var = &ctx->vars.slots[slot];
    vars_copy(ctx, &a, var, 0, REC_VALUE | COPY_TO_SLOT | COPY_ADDREF_ARRAY);
    char buf[32];
    EXPECT_EQ(vars_to_text(ctx, "arr[1,2]", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "here");
    EXPECT_EQ(arr_element_text(ctx, a.text, " i , j ", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "here");
    EXPECT_EQ(arr_element_text(ctx, a.text, "0,1", buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "1.5");
    // A 3-byte buffer takes two characters and the terminator, so "here" comes back as "he" and
    // still counts as found.
    EXPECT_EQ(arr_element_text(ctx, a.text, "1,2", buf, 3), 1);
    EXPECT_STREQ(buf, "he");
    ctx->error = 0;
    // Out of bounds, an element with no value, too few subscripts and an unknown variable name all
    // answer 0 without setting ctx->error, as the check after them shows.
    EXPECT_EQ(arr_element_text(ctx, a.text, "2,0", buf, sizeof buf), 0);
    EXPECT_EQ(arr_element_text(ctx, a.text, "0,0", buf, sizeof buf), 0);  // no value
    EXPECT_EQ(arr_element_text(ctx, a.text, "1", buf, sizeof buf), 0);
    EXPECT_EQ(arr_element_text(ctx, a.text, "nosuch,0", buf, sizeof buf), 0);
    EXPECT_EQ(ctx->error, 0);
    // The variable is dropped as one holder before the record's own drop releases the last one.
    vars_drop(ctx, "arr");
    drop(a);
}

// --- ArrInfo, ArrDimension, ArrInitialize

TEST_F(ArrayTest, ArrInfoRequests)
{
    // For a 4x5 array: request 0 answers the dimension count 2, requests 1 and 2 the sizes 4 and
    // 5, request 3 gives 0 for the missing third dimension, and request 6 gives the element count
    // 20. Request -1 answers 1 for the array and 0 for the integer without error. Every other
    // request checked here is on the array, and only -1 is accepted for a non-array.
    ValueRecord a = array(4, 5);
    ValueRecord n = value(I(3));
    struct Case {
        const ValueRecord* v;
        int32_t request;
        int32_t answer;
        int32_t error;
    } cases[] = {
        {&a, -1, 1, 0}, {&a, 0, 2, 0}, {&a, 1, 4, 0}, {&a, 2, 5, 0}, {&a, 3, 0, 0},
        {&a, 6, 20, 0}, {&a, 7, 0, MSG_ARRINFO_BAD_REQUEST}, {&a, -2, 0, MSG_ARRINFO_BAD_REQUEST},
        {&n, -1, 0, 0}, {&n, 0, 0, MSG_ARR_NOT_AN_ARRAY},
    };
    for (const Case& c : cases) {
        ctx->error = 0;
        ValueRecord r = rec();
        arr_info(ctx, c.v, c.request, &r);
        EXPECT_EQ(ctx->error, c.error) << c.request;
        // The answer is checked only when no error is expected, since a failed request leaves
        // nothing defined in r.
        if (!c.error) {
            EXPECT_EQ(r.integer, c.answer) << c.request;
        }
    }
    drop(a);
}

TEST_F(ArrayTest, ArrDimensionTakesTheSizesGiven)
{
    int32_t sizes[5] = {2, 3, 4, 0, 0};
    ValueRecord r = rec();
    // Only the first 2 of the five sizes are used, so the 4 is ignored and the shape is 2x3.
    arr_dimension(ctx, sizes, 2, &r);
    EXPECT_EQ(ctx->error, 0);
    EXPECT_EQ(dims(r), "2:2x3");
    drop(r);
}

// Each case starts from elements holding text, an integer and no value, and all three must be
// replaced. The free total after the loop shows that the old text "old" and every copy were freed.
TEST_F(ArrayTest, ArrInitializeGivesEveryElementItsOwnValue)
{
    uint32_t before = heap_free_total(ctx);
    struct Case {
        Val v;
        std::string expect;
    } cases[] = {
        {I(4), "4 4 4"}, {F(0.5), "0.5 0.5 0.5"}, {S("s"), "s s s"}, {W(L"w"), "w:w w:w w:w"},
    };
    for (const Case& c : cases) {
        ValueRecord a = list({S("old"), I(1), N()});
        ValueRecord v = value(c.v);
        ValueRecord r = rec();
        arr_initialize(ctx, &a, &v, &r);
        EXPECT_EQ(ctx->error, 0);
        EXPECT_EQ(r.integer, 1);
        EXPECT_EQ(dump(a), c.expect);
        ArrayHeader* h = hdr(a);
        // For a text value each element gets its own heap copy, not one shared offset.
        if (c.v.kind == Val::Str) {
            EXPECT_NE(h->storage[0].text, h->storage[1].text);
        }
        drop(v);
        drop(a);
    }
    EXPECT_EQ(heap_free_total(ctx), before);

    // An array as the initial value is refused with MSG_ARRINIT_BAD_TYPE. Initialising an array
    // with no elements fails with MSG_ARR_EMPTY.
    ValueRecord a = array(2);
    ValueRecord bad = rec();
    bad.type = VT_KARRAY;
    ValueRecord r = rec();
    arr_initialize(ctx, &a, &bad, &r);
    EXPECT_EQ(ctx->error, MSG_ARRINIT_BAD_TYPE);
    ValueRecord empty = array(0);
    ValueRecord one = value(I(1));
    ctx->error = 0;
    arr_initialize(ctx, &empty, &one, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_EMPTY);
    drop(a);
    drop(empty);
}

// An array of d1 (x d2) elements holding 0, 1, 2, ... in storage order;
// its header, or null.
static ArrayHeader* numbered_array(EngineContext* ctx, ValueRecord* a, int32_t d1, int32_t d2, int32_t dims)
{
    // CreateMyArray answers 1 for a real array, while 0 would mean no dimensions, so both 0 and -1
    // give null. The elements are written directly as integers, which take no string heap.
    if (CreateMyArray(ctx, a, d1, d2, 0, 0, 0, 0, dims) != 1)
        return nullptr;
    ArrayHeader* h = arr_header(a->text);
    for (uint32_t k = 0; k < h->count; ++k) {
        h->storage[k].type = VT_KINT;
        h->storage[k].integer = (int32_t)k;
    }
    return h;
}

// The engine's string heap is committed at only 4096 bytes. The test checks that a failing
// initialise is all or nothing: no heap is kept and every element keeps its number.
TEST(ArrayHeap, ArrInitializeOnAFullHeapLeavesTheArrayAsItWas)
{
    TestEngine engine({.heap_commit = 4096, .descriptor = false});
    EngineContext* ctx = engine.ctx;
    ValueRecord a, v, r;
    vars_init_record(ctx, &a, REC_VALUE, 0);
    vars_init_record(ctx, &r, REC_VALUE, 0);
    ArrayHeader* h = numbered_array(ctx, &a, 100, 0, 1);
    ASSERT_NE(h, nullptr);
    // 100 copies of 60 characters plus a terminator need at least 6,100 bytes, more than the 4 KB
    // heap can give.
    std::string big(60, 'x');  // 100 copies can't fit in 4 KB
    vars_init_record(ctx, &v, REC_VALUE, 0);
    v.type = VT_KSTR;
    v.text = heap_copy(ctx, big.c_str());
    // Measured after v's own text is on the heap, so only what arr_initialize does is compared.
    uint32_t before = heap_free_total(ctx);
    arr_initialize(ctx, &a, &v, &r);
    EXPECT_EQ(ctx->error, MSG_OUT_OF_STRING_MEMORY);
    EXPECT_EQ(heap_free_total(ctx), before);
    for (uint32_t k = 0; k < h->count; ++k)
        ASSERT_EQ(h->storage[k].integer, (int32_t)k);
    vars_release(ctx, &v, 0, REC_OTHER);
    vars_release(ctx, &a, 0, REC_OTHER);
}

// --- ArraySort

TEST_F(ArrayTest, SortOrdersByTheLanguagesComparison)
{
    // option chooses the direction. Numeric texts compare as numbers, even past 32 bits; numbers
    // sort before words; and wide and multibyte texts compare with each other.
    struct Case {
        const char* name;
        std::vector<Val> in;
        int32_t option;
        std::string out;
    } cases[] = {
        {"integers", {I(3), I(-1), I(2), I(3), I(0)}, ARR_ASCENDING, "-1 0 2 3 3"},
        {"descending", {I(3), I(-1), I(2), I(3), I(0)}, ARR_DESCENDING, "3 3 2 0 -1"},
        {"numeric strings compare as numbers", {S("10"), S("9"), S("100")}, 0, "9 10 100"},
        {"long numbers digit by digit", {S("12345678901"), S("9"), S("-12345678901")}, 0,
         "-12345678901 9 12345678901"},
        {"floats with integers", {F(2.5), I(1), S("1.5")}, 0, "1 1.5 2.5"},
        {"text", {S("pear"), S("apple"), S("fig")}, 0, "apple fig pear"},
        {"text descending", {S("pear"), S("apple"), S("fig")}, ARR_DESCENDING, "pear fig apple"},
        {"numbers before words", {S("b"), I(10), S("a"), I(2)}, 0, "2 10 a b"},
        {"wide and multibyte text", {W(L"b"), S("c"), S("a")}, 0, "a w:b c"},
        {"one row", {S("only")}, 0, "only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->error = 0;
        ValueRecord a = list(c.in);
        ValueRecord r = rec();
        // Column 0, first row 0, and -1 as the last row, which covers every row in all these
        // cases.
        arr_sort(ctx, &a, c.option, 0, 0, -1, &r);
        EXPECT_EQ(ctx->error, 0);
        EXPECT_EQ(r.integer, 1);
        EXPECT_EQ(dump(a), c.out);
        drop(a);
    }
}

// A linear congruential sequence from a fixed seed gives 600 values in -20..19, so each value
// appears about 15 times. A descending sort must then match std::sort with greater-than.
TEST_F(ArrayTest, SortAgreesWithAReferenceSortOnManyDuplicates)
{
    std::vector<int32_t> values;
    uint32_t seed = 12345;
    for (int k = 0; k < 600; ++k) {
        seed = seed * 1103515245 + 12345;
        values.push_back((int32_t)((seed >> 16) % 40) - 20);
    }
    ValueRecord a = array((int)values.size());
    ArrayHeader* h = hdr(a);
    for (size_t k = 0; k < values.size(); ++k) {
        h->storage[k].type = VT_KINT;
        h->storage[k].integer = values[k];
    }
    ValueRecord r = rec();
    arr_sort(ctx, &a, ARR_DESCENDING, 0, 0, -1, &r);
    ASSERT_EQ(ctx->error, 0);
    // Only integers are compared, so the order of equal values cannot differ between the two
    // sorts.
    std::sort(values.begin(), values.end(), [](int32_t x, int32_t y) { return x > y; });
    for (size_t k = 0; k < values.size(); ++k)
        ASSERT_EQ(h->storage[k].integer, values[k]) << k;
    drop(a);
}

// Rows hold a name and their original row number, so each row's two columns must move together.
TEST_F(ArrayTest, SortMovesWholeRowsWithinTheRange)
{
    ValueRecord a = array(4, 2);
    const char* names[] = {"d", "c", "b", "a"};
    for (int row = 0; row < 4; ++row) {
        put(a, {row, 0}, S(names[row]));
        put(a, {row, 1}, I(row));
    }
    ValueRecord r = rec();
    // Sorting rows 1..2 by column 1 (values 1 and 2) finds them already in order and changes
    // nothing.
    arr_sort(ctx, &a, ARR_ASCENDING, 1, 1, 2, &r);  // rows 1..2 by column 1: in order
    EXPECT_EQ(dump(a), "d 0 c 1 b 2 a 3");
    // Rows 1 to the last sorted by the names c, b, a become a, b, c, carrying 3, 2, 1 along. Row 0
    // is outside the range and stays "d 0".
    arr_sort(ctx, &a, ARR_ASCENDING, 0, 1, -1, &r);  // rows 1..3 by the names
    EXPECT_EQ(ctx->error, 0);
    EXPECT_EQ(dump(a), "d 0 a 3 b 2 c 1");
    drop(a);
}

// Each case is one argument out of range for its array: a column beyond two columns, any column
// but 0 of a one-dimensional array, a row past the 3 rows, a three-dimensional array, no
// dimensions, or an element with no value.
TEST_F(ArrayTest, SortRefusesBadArguments)
{
    ValueRecord two = array(3, 2);
    ValueRecord one = list({I(1), I(2), I(3)});
    ValueRecord three = array(2, 2, 2);
    ValueRecord empty = array(0);
    ValueRecord gap = list({I(1), N(), I(3)});
    struct Case {
        const char* name;
        const ValueRecord* a;
        int32_t option, column, first, last;
        int32_t error;
    } cases[] = {
        {"option", &one, 5, 0, 0, -1, MSG_ARRSORT_BAD_OPTION},
        {"column of two", &two, 0, 2, 0, -1, MSG_ARRSORT_BAD_COLUMN},
        {"column of one", &one, 0, 1, 0, -1, MSG_ARRSORT_BAD_COLUMN},
        {"first row", &one, 0, 0, 3, -1, MSG_ARRSORT_BAD_RANGE},
        {"last row", &one, 0, 0, 0, 3, MSG_ARRSORT_BAD_RANGE},
        {"last before first", &one, 0, 0, 2, 1, MSG_ARRSORT_BAD_RANGE},
        {"three dimensions", &three, 0, 0, 0, -1, MSG_ARR_BAD_DIM_COUNT},
        {"no dimensions", &empty, 0, 0, 0, -1, MSG_ARR_EMPTY},
        {"uninitialised element", &gap, 0, 0, 0, -1, MSG_ARR_UNINIT_ELEMENT},
    };
    for (const Case& c : cases) {
        ctx->error = 0;
        ValueRecord r = rec();
        arr_sort(ctx, c.a, c.option, c.column, c.first, c.last, &r);
        EXPECT_EQ(ctx->error, c.error) << c.name;
    }
    // Negative column and first row mean 0.
    ctx->error = 0;
    ValueRecord r = rec();
    arr_sort(ctx, &one, ARR_DESCENDING, -3, -3, -1, &r);
    EXPECT_EQ(ctx->error, 0);
    EXPECT_EQ(dump(one), "3 2 1");
    for (ValueRecord* v : {&two, &one, &three, &empty, &gap})
        drop(*v);
}

// --- ArraySearch

TEST_F(ArrayTest, SearchFindsTheFirstEqualRow)
{
    // row is the first matching row, or -1 when there is none. The text "10" matches the integer
    // 10, case matters unless ARR_SEARCH_NOCASE is set, rows with no value are passed over, and
    // the range 1..2 finds the later 1 at row 2.
    struct Case {
        const char* name;
        std::vector<Val> rows;
        Val find;
        int32_t options;
        int32_t first, last;
        int32_t row;
    } cases[] = {
        {"integer", {I(5), I(3), I(3)}, I(3), 0, 0, -1, 1},
        {"not found", {I(5), I(3)}, I(4), 0, 0, -1, -1},
        {"string finds integer", {I(5), I(10)}, S("10"), 0, 0, -1, 1},
        {"case matters", {S("a"), S("b")}, S("B"), 0, 0, -1, -1},
        {"case ignored", {S("a"), S("b")}, S("B"), ARR_SEARCH_NOCASE, 0, -1, 1},
        {"wide finds multibyte", {S("x"), S("y")}, W(L"y"), 0, 0, -1, 1},
        {"uninitialised rows skipped", {N(), I(1)}, I(1), 0, 0, -1, 1},
        {"within the range", {I(1), I(2), I(1)}, I(1), 0, 1, 2, 2},
        {"float as formatted", {F(0.1), F(1.5)}, S("1.50"), 0, 0, -1, 1},
        {"binary", {I(1), I(3), I(5), I(7), I(9), I(11)}, I(9), ARR_SEARCH_BINARY, 0, -1, 4},
        {"binary first", {I(1), I(3), I(5)}, I(1), ARR_SEARCH_BINARY, 0, -1, 0},
        {"binary not found", {I(1), I(3), I(5)}, I(4), ARR_SEARCH_BINARY, 0, -1, -1},
        {"binary text nocase", {S("a"), S("b"), S("c")}, S("C"),
         ARR_SEARCH_BINARY | ARR_SEARCH_NOCASE, 0, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ctx->error = 0;
        ValueRecord a = list(c.rows);
        ValueRecord v = value(c.find);
        ValueRecord r = rec();
        // Arguments after the value: options, column 0, then the first and last rows.
        arr_search(ctx, &a, &v, c.options, 0, c.first, c.last, &r);
        EXPECT_EQ(ctx->error, 0);
        EXPECT_EQ(r.integer, c.row);
        drop(v);
        drop(a);
    }
}

// Column 0 holds 0, 1, 2 and column 1 holds 0, 10, 20. Searching for 20 finds row 2 in column 1
// and nothing (-1) in column 0.
TEST_F(ArrayTest, SearchInAColumnAndItsErrors)
{
    ValueRecord a = array(3, 2);
    for (int row = 0; row < 3; ++row) {
        put(a, {row, 0}, I(row));
        put(a, {row, 1}, I(10 * row));
    }
    ValueRecord twenty = value(I(20));
    ValueRecord r = rec();
    arr_search(ctx, &a, &twenty, 0, 1, 0, -1, &r);
    EXPECT_EQ(r.integer, 2);
    arr_search(ctx, &a, &twenty, 0, 0, 0, -1, &r);
    EXPECT_EQ(r.integer, -1);

    ValueRecord nested = array(1);
    struct Case {
        const char* name;
        const ValueRecord* v;
        int32_t options, column, first, last;
        int32_t error;
    } cases[] = {
        {"option", &twenty, 4, 0, 0, -1, MSG_ARRSEARCH_BAD_OPTION},
        {"column", &twenty, 0, 2, 0, -1, MSG_ARRSEARCH_BAD_COLUMN},
        {"row", &twenty, 0, 0, 3, -1, MSG_ARRSEARCH_BAD_RANGE},
        {"last before first", &twenty, 0, 0, 2, 1, MSG_ARRSEARCH_BAD_COLUMN},
        {"array value", &nested, 0, 0, 0, -1, MSG_ARR_NEEDS_SUBSCRIPT},
    };
    for (const Case& c : cases) {
        ctx->error = 0;
        arr_search(ctx, &a, c.v, c.options, c.column, c.first, c.last, &r);
        EXPECT_EQ(ctx->error, c.error) << c.name;
    }
    // An error pending before a successful search is still there after it.
    ctx->error = MSG_NOT_A_NUMBER;
    arr_search(ctx, &a, &twenty, 0, 1, 0, -1, &r);
    EXPECT_EQ(ctx->error, MSG_NOT_A_NUMBER);
    EXPECT_EQ(r.integer, 2);
    ctx->error = 0;
    drop(nested);
    drop(a);
}

// --- ArrayFromStr, ArrayToStr, Arrayize

TEST_F(ArrayTest, FromStrAndToStrRoundTrip)
{
    // Each character of "hello" becomes one element (shape 1:5), and arr_to_str joins them back
    // into a multibyte text.
    uint32_t before = heap_free_total(ctx);
    ValueRecord s = value(S("hello"));
    ValueRecord a = rec();
    arr_from_str(ctx, &s, &a);
    ASSERT_EQ(ctx->error, 0);
    EXPECT_EQ(dims(a), "1:5");
    EXPECT_EQ(dump(a), "h e l l o");
    ValueRecord back = rec();
    arr_to_str(ctx, &a, &back);
    ASSERT_EQ(back.type, (uint32_t)VT_KSTR);
    EXPECT_STREQ(heap_text(ctx, back.text), "hello");
    drop(back);
    drop(a);

    // The surrogate pair counts as one element, so four wide units give three elements and the
    // join restores the same text.
    ValueRecord w = value(W(L"a\xD83D\xDE00z"));  // a surrogate pair stays whole
    arr_from_str(ctx, &w, &a);
    EXPECT_EQ(dims(a), "1:3");
    arr_to_str(ctx, &a, &back);
    ASSERT_EQ(back.type, (uint32_t)VT_KWSTR);
    EXPECT_EQ(std::wstring(heap_wtext(ctx, back.wtext)), L"a\xD83D\xDE00z");
    drop(back);
    drop(a);

    // An empty text gives an array with no dimensions, not a one-element array.
    ValueRecord empty = value(S(""));
    arr_from_str(ctx, &empty, &a);
    EXPECT_EQ(dims(a), "0:");
    drop(a);
    drop(empty);
    drop(w);
    drop(s);
    EXPECT_EQ(heap_free_total(ctx), before);
}

// With ctx->code_page set to 932, a two-byte character stays together in one element, so five
// bytes give three elements.
TEST_F(ArrayTest, FromStrKeepsDoubleByteCharactersWhole)
{
    ctx->code_page = 932;
    ValueRecord s = value(S("\x82\xa0x\x82\xa2"));
    ValueRecord a = rec();
    arr_from_str(ctx, &s, &a);
    ASSERT_EQ(ctx->error, 0);
    EXPECT_EQ(dims(a), "1:3");
    EXPECT_EQ(show(at(a, {0})), "\x82\xa0");
    EXPECT_EQ(show(at(a, {1})), "x");
    drop(a);
    drop(s);
}

// The first element decides the result's form. When it is multibyte text the join is multibyte,
// and a wide element still contributes "w". When it is an integer or has no value, the result is
// wide. Elements with no value add nothing: "a", 1, none, 0.5, "w" join to "a10.5w".
TEST_F(ArrayTest, ToStrJoinsInTheFormOfTheFirstElement)
{
    struct Case {
        std::vector<Val> in;
        bool wide;
        std::string out;
    } cases[] = {
        {{S("a"), I(1), N(), F(0.5), W(L"w")}, false, "a10.5w"},
        {{I(1), S("a")}, true, "1a"},
        {{N(), S("a")}, true, "a"},
    };
    for (const Case& c : cases) {
        ValueRecord a = list(c.in);
        ValueRecord r = rec();
        arr_to_str(ctx, &a, &r);
        ASSERT_EQ(ctx->error, 0);
        // The result record is copied into a cell so that show() can print it with its "w:"
        // prefix.
        ValueCell cell{};
        cell.type = r.type;
        cell.text = r.text;
        cell.wtext = r.wtext;
        EXPECT_EQ(show(&cell), std::string(c.wide ? "w:" : "") + c.out);
        drop(r);
        drop(a);
    }
    // Only one-dimensional arrays can be joined: a 1x1 array fails with MSG_ARR_BAD_DIM_COUNT.
    ValueRecord two = array(1, 1);
    ValueRecord r = rec();
    arr_to_str(ctx, &two, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_BAD_DIM_COUNT);
    drop(two);
}

// A join of 100,000 elements: every element's text in order, nothing lost
// where the builder grows.
TEST_F(ArrayTest, ToStrJoinsALargeArrayWhole)
{
    // The expected text is built alongside the elements: "first:" followed by i % 1000 for each
    // later element. Comparing the sizes first, and then the texts with EXPECT_TRUE, keeps a
    // failure from printing two texts of several hundred thousand characters.
    constexpr int COUNT = 100000;
    ValueRecord a = array(COUNT);
    ArrayHeader* h = arr_header(a.text);
    std::string want = "first:";
    h->storage[0].type = VT_KSTR;  // a multibyte first element: a multibyte join
    h->storage[0].text = heap_copy(ctx, want.data(), want.size());
    for (int i = 1; i < COUNT; ++i) {
        h->storage[i].type = VT_KINT;
        h->storage[i].integer = i % 1000;
        want += std::to_string(i % 1000);
    }
    ValueRecord r = rec();
    arr_to_str(ctx, &a, &r);
    ASSERT_EQ(ctx->error, 0);
    ASSERT_EQ(r.type, (uint32_t)VT_KSTR);
    std::string got = heap_text(ctx, r.text);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    drop(r);
    drop(a);
}

// The builder's sizes are checked before anything is copied: a piece that
// would take the text past its limit is refused and the text stays whole.
TEST(TextBuilderTest, RefusesATextBeyondItsLimitUnchanged)
{
    // Each length is refused before anything is copied. This includes SIZE_MAX and SIZE_MAX - 1,
    // where adding the current 2 wraps around size_t. The builder keeps its 2 characters and its
    // terminator.
    const size_t huge[] = {SIZE_MAX, SIZE_MAX - 1, (size_t)0x7FFFFFF0u, (size_t)0x40000000u};
    for (size_t n : huge) {
        SCOPED_TRACE(n);
        TextBuilder<wchar_t> out;
        ASSERT_TRUE(out.add(L"ab", 2));
        EXPECT_FALSE(out.add(L"x", n));
        EXPECT_EQ(out.size(), 2u);
        EXPECT_EQ(std::wstring(out.data()), L"ab");
    }
    TextBuilder<char> joined;
    std::string want;
    // 50,000 small pieces force the builder to grow many times. The join must equal the plain
    // concatenation and stay terminated at size().
    for (int i = 0; i < 50000; ++i) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_TRUE(joined.add(piece.data(), piece.size()));
        want += piece;
    }
    EXPECT_EQ(std::string(joined.data(), joined.size()), want);
    EXPECT_EQ(joined.data()[joined.size()], 0);
}

TEST_F(ArrayTest, ArrayizeCutsAtTheDelimiter)
{
    // Two delimiters in a row give an empty element, and a trailing delimiter gives a trailing
    // empty one. An empty delimiter means a tab, a two-character delimiter is refused with
    // MSG_BAD_DELIMITER, and an empty list is refused with MSG_ARRAYIZE_EMPTY.
    struct Case {
        const char* list;
        const char* delim;
        std::string out;
        int32_t error;
    } cases[] = {
        {"a,,b", ",", "a  b", 0},
        {"a,b,", ",", "a b ", 0},
        {"one", ",", "one", 0},
        {"x\ty", "", "x y", 0},  // an empty delimiter is a tab
        {"a,b", "ab", "", MSG_BAD_DELIMITER},
        {"", ",", "", MSG_ARRAYIZE_EMPTY},
    };
    for (const Case& c : cases) {
        ctx->error = 0;
        ValueRecord l = value(S(c.list)), d = value(S(c.delim)), r = rec();
        arr_itemize(ctx, &l, &d, &r);
        EXPECT_EQ(ctx->error, c.error) << c.list;
        if (!c.error) {
            EXPECT_EQ(dump(r), c.out) << c.list;
            drop(r);
        }
        drop(l);
        drop(d);
    }
}

// --- ArrayInsert, ArrayRemove, ArrayRedim

TEST_F(ArrayTest, InsertAddsARowOrAColumn)
{
    // arr_insert takes a subscript, a dimension (1 for rows, 2 for columns) and a value, and
    // answers the new size of that dimension: 3 after inserting "x" at the front of two. Subscript
    // -1 appends, and a null value leaves the new element with no value.
    ValueRecord a = list({S("a"), S("b")});
    ValueRecord x = value(S("x"));
    ValueRecord r = rec();
    arr_insert(ctx, &a, 0, 1, &x, &r);
    EXPECT_EQ(r.integer, 3);
    EXPECT_EQ(dump(a), "x a b");
    arr_insert(ctx, &a, -1, 1, nullptr, &r);
    EXPECT_EQ(dump(a), "x a b <none>");
    arr_insert(ctx, &a, 2, 1, &x, &r);
    EXPECT_EQ(dump(a), "x a x b <none>");
    EXPECT_EQ(ctx->error, 0);

    ValueRecord t = array(2, 2);
    put(t, {0, 0}, I(1));
    put(t, {0, 1}, I(2));
    put(t, {1, 0}, I(3));
    put(t, {1, 1}, I(4));
    // Inserting at column 1 of a 2x2 array puts x between each row's values: [1,2] and [3,4]
    // become [1,x,2] and [3,x,4].
    arr_insert(ctx, &t, 1, 2, &x, &r);
    EXPECT_EQ(dims(t), "2:2x3");
    EXPECT_EQ(dump(t), "1 x 2 3 x 4");
    EXPECT_EQ(show(at(t, {1, 2})), "4");  // addressing follows the new shape

    struct Case {
        const char* name;
        int32_t subscript, dimension;
        const ValueRecord* v;
        int32_t error;
    } cases[] = {
        {"beyond the end", 6, 1, nullptr, MSG_ARR_OUT_OF_BOUNDS},
        {"negative", -2, 1, nullptr, MSG_ARR_OUT_OF_BOUNDS},
        {"no such dimension", 0, 2, nullptr, MSG_ARR_BAD_ROW_COLUMN},
        {"array value", 0, 1, &t, MSG_EMBEDDED_ARRAY},
    };
    // Each refused insert must leave the five elements exactly as they were.
    for (const Case& c : cases) {
        ctx->error = 0;
        arr_insert(ctx, &a, c.subscript, c.dimension, c.v, &r);
        EXPECT_EQ(ctx->error, c.error) << c.name;
        EXPECT_EQ(dump(a), "x a x b <none>") << c.name;
    }
    ctx->error = 0;
    // Inserting into an array with no dimensions creates a one-element, one-dimensional array.
    ValueRecord empty = array(0);
    arr_insert(ctx, &empty, 0, 1, &x, &r);
    EXPECT_EQ(dims(empty), "1:1");
    EXPECT_EQ(dump(empty), "x");
    for (ValueRecord* v : {&a, &x, &t, &empty})
        drop(*v);
}

TEST_F(ArrayTest, RemoveDropsARowOrAColumnAndItsValues)
{
    // The 2x3 array holds the texts "0".."5" row by row, and the free total at the end proves that
    // removed texts are freed.
    uint32_t before = heap_free_total(ctx);
    ValueRecord t = array(2, 3);
    int k = 0;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            put(t, {row, col}, S(std::to_string(k++).c_str()));
    ValueRecord r = rec();
    // Removing column 1 leaves [0,2] and [3,5] and answers the new column count 2.
    arr_remove(ctx, &t, 1, 2, &r);
    EXPECT_EQ(r.integer, 2);
    EXPECT_EQ(dims(t), "2:2x2");
    EXPECT_EQ(dump(t), "0 2 3 5");
    // Subscript -1 removes the last row, leaving "0 2". Removing the only remaining row then
    // leaves no dimensions and answers 0.
    arr_remove(ctx, &t, -1, 1, &r);
    EXPECT_EQ(dump(t), "0 2");
    arr_remove(ctx, &t, 0, 1, &r);  // the last row: no elements left
    EXPECT_EQ(r.integer, 0);
    EXPECT_EQ(dims(t), "0:");

    struct Case {
        int32_t subscript, dimension;
        int32_t error;
    } cases[] = {
        {0, 1, MSG_ARR_EMPTY},
    };
    for (const Case& c : cases) {
        ctx->error = 0;
        arr_remove(ctx, &t, c.subscript, c.dimension, &r);
        EXPECT_EQ(ctx->error, c.error);
    }
    // In a two-element list, subscript 2 is out of bounds and dimension 2 does not exist.
    ValueRecord l = list({I(1), I(2)});
    ctx->error = 0;
    arr_remove(ctx, &l, 2, 1, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_OUT_OF_BOUNDS);
    ctx->error = 0;
    arr_remove(ctx, &l, 0, 2, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_BAD_ROW_COLUMN);
    ctx->error = 0;
    drop(l);
    drop(t);
    EXPECT_EQ(heap_free_total(ctx), before);
}

// Elements keep their subscripts across a redim when those subscripts still fit. A 2x3 array of
// 0..5 becomes 3x2 holding [0,0]=0, [0,1]=1, [1,0]=3, [1,1]=4, and a new row with no values.
// Element 2 and 5 are dropped and their texts freed.
TEST_F(ArrayTest, RedimKeepsTheElementsThatStillFit)
{
    uint32_t before = heap_free_total(ctx);
    ValueRecord t = array(2, 3);
    int k = 0;
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            put(t, {row, col}, S(std::to_string(k++).c_str()));
    ValueRecord r = rec();
    int32_t grow[5] = {3, 2, 0, 0, 0};
    arr_redim(ctx, &t, grow, &r);
    EXPECT_EQ(r.integer, 1);
    EXPECT_EQ(dims(t), "2:3x2");
    EXPECT_EQ(dump(t), "0 1 3 4 <none> <none>");
    // -1 keeps a dimension's size, and the 2 adds a third dimension. The old [1,1] value 4 moves
    // to [1,1,0], and [1,1,1] is new.
    int32_t keep[5] = {-1, -1, 2, 0, 0};
    arr_redim(ctx, &t, keep, &r);
    EXPECT_EQ(dims(t), "3:3x2x2");
    EXPECT_EQ(show(at(t, {1, 1, 0})), "4");
    EXPECT_EQ(show(at(t, {1, 1, 1})), "<none>");
    // Flattening to two elements keeps [0] = old [0,0,0] = 0 and [1] = old [1,0,0] = 3.
    int32_t flat[5] = {2, 0, 0, 0, 0};
    arr_redim(ctx, &t, flat, &r);
    EXPECT_EQ(dump(t), "0 3");

    struct Case {
        int32_t sizes[5];
        int32_t error;
    } cases[] = {
        {{-2}, MSG_ARR_BAD_DIMENSION},
        {{3, 0, 2}, MSG_ARR_ZERO_DIM_GAP},
        {{1000, 1000, 1000}, MSG_ARR_TOO_LARGE},
    };
    // Each refused shape must leave the array as it was, with "0 3".
    for (const Case& c : cases) {
        ctx->error = 0;
        arr_redim(ctx, &t, c.sizes, &r);
        EXPECT_EQ(ctx->error, c.error);
        EXPECT_EQ(dump(t), "0 3");
    }
    ctx->error = 0;
    drop(t);
    EXPECT_EQ(heap_free_total(ctx), before);
}

TEST(ArrayHeap, InsertOnAFullHeapLeavesTheArrayAsItWas)
{
    // 60x2 elements numbered 0..119 on a 4 KB heap. Inserting a column of 60 copies of an
    // 80-character text (81 bytes each, over 4,800 in all) must fail with nothing changed: same
    // shape, same numbers, same free total.
    TestEngine engine({.heap_commit = 4096, .descriptor = false});
    EngineContext* ctx = engine.ctx;
    ValueRecord a, v, r;
    vars_init_record(ctx, &a, REC_VALUE, 0);
    vars_init_record(ctx, &r, REC_VALUE, 0);
    ArrayHeader* h = numbered_array(ctx, &a, 60, 2, 2);
    ASSERT_NE(h, nullptr);
    std::string big(80, 'x');  // a column of 60 copies can't fit
    vars_init_record(ctx, &v, REC_VALUE, 0);
    v.type = VT_KSTR;
    v.text = heap_copy(ctx, big.c_str());
    uint32_t before = heap_free_total(ctx);
    arr_insert(ctx, &a, 1, 2, &v, &r);
    EXPECT_EQ(ctx->error, MSG_OUT_OF_STRING_MEMORY);
    EXPECT_EQ(heap_free_total(ctx), before);
    EXPECT_EQ(h->dims[1], 2u);
    for (uint32_t k = 0; k < h->count; ++k)
        ASSERT_EQ(h->storage[k].integer, (int32_t)k);
    vars_release(ctx, &v, 0, REC_OTHER);
    vars_release(ctx, &a, 0, REC_OTHER);
}

// --- ArrayLocate, ArraySwapElements

TEST_F(ArrayTest, LocateAnswersTheSubscripts)
{
    // The search starts at the given subscripts, counts that element itself, and goes on in
    // element order. The answer is an array of the found subscripts, or -1 for each subscript when
    // nothing is found: from [1,2], element 5 holds 5 and nothing follows it.
    ValueRecord t = array(2, 3);
    put(t, {0, 2}, S("k"));
    put(t, {1, 1}, S("k"));
    put(t, {1, 2}, I(5));
    ValueRecord k = value(S("k"));
    struct Case {
        int32_t start[5];
        const char* out;
    } cases[] = {
        {{0, 0}, "0 2"},
        {{0, 2}, "0 2"},
        {{1, 0}, "1 1"},
        {{1, 2}, "-1 -1"},
    };
    for (const Case& c : cases) {
        ValueRecord r = rec();
        arr_locate(ctx, &t, &k, c.start, &r);
        ASSERT_EQ(ctx->error, 0);
        EXPECT_EQ(dump(r), c.out);
        drop(r);
    }
    int32_t bad[5] = {2, 0};
    ValueRecord r = rec();
    arr_locate(ctx, &t, &k, bad, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_OUT_OF_BOUNDS);
    ctx->error = 0;
    drop(k);
    drop(t);
}

TEST_F(ArrayTest, SwapElementsExchangesTwoValues)
{
    ValueRecord t = array(2, 2);
    put(t, {0, 1}, S("a"));
    put(t, {1, 0}, I(9));
    // x and y name the two cells to exchange. out has a column beyond 2 columns, and extra gives a
    // third subscript to a two-dimensional array. Both are refused as out of bounds.
    int32_t x[5] = {0, 1}, y[5] = {1, 0}, out[5] = {0, 2}, extra[5] = {0, 0, 1};
    ValueRecord r = rec();
    arr_swap_elements(ctx, &t, x, y, &r);
    EXPECT_EQ(r.integer, 1);
    EXPECT_EQ(dump(t), "<none> 9 a <none>");
    arr_swap_elements(ctx, &t, x, out, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_OUT_OF_BOUNDS);
    ctx->error = 0;
    arr_swap_elements(ctx, &t, x, extra, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_OUT_OF_BOUNDS);
    ctx->error = 0;
    drop(t);
}

// --- files

class ArrayFileTest : public ArrayTest {
protected:
    // GetTempFileNameA with 0 creates a new empty file under a unique name, and TearDown deletes
    // it after each test.
    void SetUp() override
    {
        char dir[MAX_PATH];
        GetTempPathA(MAX_PATH, dir);
        GetTempFileNameA(dir, "arr", 0, path);
    }
    void TearDown() override { DeleteFileA(path); }

    // Replaces the file's whole content with the given bytes.
    void write(const std::string& bytes)
    {
        HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD n;
        WriteFile(h, bytes.data(), (DWORD)bytes.size(), &n, nullptr);
        CloseHandle(h);
    }
    std::string contents()
    {
        HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                               nullptr);
        std::string out(GetFileSize(h, nullptr), '\0');
        DWORD n;
        ReadFile(h, out.data(), (DWORD)out.size(), &n, nullptr);
        CloseHandle(h);
        return out;
    }

    char path[MAX_PATH];
};

// CRLF, LF and CR all end a line, and a blank line gives an empty element. A NUL byte is replaced
// by the text given as the second argument ("_"). extra adds that many elements with no value. A
// UTF-8 or UTF-16LE byte-order mark makes the elements wide.
TEST_F(ArrayFileTest, FileGetReadsOneElementPerLine)
{
    struct Case {
        std::string bytes;
        int32_t extra;
        std::string out;
    } cases[] = {
        {"a\r\nb\nc\rd", 0, "a b c d"},
        {"a\r\n\r\nb\r\n", 0, "a  b"},
        {std::string("x\0y", 3), 0, "x_y"},
        {"one", 2, "one <none> <none>"},
        {"\xEF\xBB\xBFu8\r\n", 0, "w:u8"},
        {std::string("\xFF\xFEw\0i\0\n\0", 8), 0, "w:wi"},
    };
    for (const Case& c : cases) {
        write(c.bytes);
        ValueRecord name = value(S(path)), nul = value(S("_")), r = rec();
        arr_file_get(ctx, &name, &nul, c.extra, &r);
        ASSERT_EQ(ctx->error, 0);
        EXPECT_EQ(dump(r), c.out);
        drop(r);
        drop(name);
        drop(nul);
    }
    // An empty file gives an array with no dimensions. A wide file name is accepted, and a null
    // replacement argument is allowed.
    write("");
    ValueRecord name = value(W(std::wstring(path, path + strlen(path)).c_str())), r = rec();
    arr_file_get(ctx, &name, nullptr, 0, &r);
    EXPECT_EQ(dims(r), "0:");
    drop(r);
    drop(name);
    ValueRecord missing = value(S("Z:\\no\\such\\file.txt"));
    arr_file_get(ctx, &missing, nullptr, 0, &r);
    EXPECT_EQ(ctx->error, MSG_FILE_OPEN_ERROR);
    ctx->error = 0;
    drop(missing);
}

TEST_F(ArrayFileTest, FilePutWritesLinesAndRoundTrips)
{
    // Each element is written followed by CRLF, and one with no value becomes an empty line:
    // "first", "2", "" and "0.5" take 7 + 3 + 2 + 5 = 17 bytes, the count answered.
    ValueRecord a = list({S("first"), I(2), N(), F(0.5)});
    ValueRecord name = value(S(path)), r = rec();
    arr_file_put(ctx, &name, &a, 0, &r);
    ASSERT_EQ(ctx->error, 0);
    EXPECT_EQ(contents(), "first\r\n2\r\n\r\n0.5\r\n");
    EXPECT_EQ(r.integer, 17);
    // ARRFILE_APPEND adds the same 17 bytes, for 34 in all.
    arr_file_put(ctx, &name, &a, ARRFILE_APPEND, &r);
    EXPECT_EQ(contents().size(), 34u);

    ValueRecord w = list({W(L"\x263A"), S("b")});
    // ARRFILE_UNICODE rewrites the file as UTF-16LE with a byte-order mark and CRLF line ends.
    // Reading it back detects the mark and gives wide elements again.
    arr_file_put(ctx, &name, &w, ARRFILE_UNICODE, &r);
    EXPECT_EQ(contents(), std::string("\xFF\xFE\x3A\x26\r\0\n\0b\0\r\0\n\0", 14));
    ValueRecord back = rec();
    arr_file_get(ctx, &name, nullptr, 0, &back);
    EXPECT_EQ(hdr(back)->count, 2u);
    EXPECT_EQ(std::wstring(heap_wtext(ctx, hdr(back)->storage[0].wtext)), L"\x263A");

    ValueRecord t = array(1, 1);
    arr_file_put(ctx, &name, &t, 0, &r);
    EXPECT_EQ(ctx->error, MSG_ARR_BAD_DIM_COUNT);
    ctx->error = 0;
    arr_file_put(ctx, &name, &a, 4, &r);
    EXPECT_EQ(ctx->error, MSG_BAD_FLAGS);
    ctx->error = 0;
    for (ValueRecord* v : {&a, &name, &w, &back, &t})
        drop(*v);
}

// Fields that hold the delimiter, a quote or a line break are quoted, with their quotes doubled.
// The empty element [1,2] becomes an empty last field after 7. Reading the file back restores the
// 2x3 shape and the exact texts.
TEST_F(ArrayFileTest, CsvRoundTripKeepsDelimitersQuotesAndLineBreaks)
{
    ValueRecord t = array(2, 3);
    put(t, {0, 0}, S("plain"));
    put(t, {0, 1}, S("a,b"));
    put(t, {0, 2}, S("say \"hi\""));
    put(t, {1, 0}, S("two\r\nlines"));
    put(t, {1, 1}, I(7));
    ValueRecord name = value(S(path)), r = rec();
    arr_file_put_csv(ctx, &name, &t, nullptr, 0, &r);
    ASSERT_EQ(ctx->error, 0);
    EXPECT_EQ(contents(), "plain,\"a,b\",\"say \"\"hi\"\"\"\r\n\"two\r\nlines\",7,\r\n");
    ValueRecord back = rec();
    arr_file_get_csv(ctx, &name, 0, nullptr, 0, &back);
    ASSERT_EQ(ctx->error, 0);
    EXPECT_EQ(dims(back), "2:2x3");
    EXPECT_EQ(dump(back), "plain a,b say \"hi\" two\r\nlines 7 ");
    drop(back);

    // Without flags the blank line becomes a row of two empty fields, giving "a b   c ". With
    // ARRFILE_SKIP_BLANK and 1 it is left out, and the result has one more row with no values, as
    // the two dumps show.
    write("a;b\r\n\r\nc\r\n");
    ValueRecord semi = value(S(";"));
    arr_file_get_csv(ctx, &name, ARRFILE_SKIP_BLANK, &semi, 1, &back);
    EXPECT_EQ(dims(back), "2:3x2");
    EXPECT_EQ(dump(back), "a b c  <none> <none>");
    drop(back);
    arr_file_get_csv(ctx, &name, 0, &semi, 0, &back);
    EXPECT_EQ(dump(back), "a b   c ");
    drop(back);

    // A quote cannot be the delimiter: MSG_BAD_DELIMITER.
    ValueRecord quote = value(S("\""));
    arr_file_get_csv(ctx, &name, 0, &quote, 0, &back);
    EXPECT_EQ(ctx->error, MSG_BAD_DELIMITER);
    ctx->error = 0;
    for (ValueRecord* v : {&t, &name, &semi, &quote})
        drop(*v);
}

}  // namespace
