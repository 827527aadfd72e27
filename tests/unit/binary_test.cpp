// Binary buffers: every function against out-of-range offsets, counts and
// handles (and the buffers unchanged after each refusal), round trips,
// record layouts checked by hand, checksums against known vectors, damaged
// compressed data, files and the clipboard read back through the system.
#include "binary.h"
#include "builtin_call.h"
#include "fixture.h"
#include "korengine.h"
#include "msgids.h"
#include <zlib.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

// Calls the engine's binary-buffer builtins by name through BuiltinCall and checks their answers,
// their error codes and the bytes they leave behind. Arguments are A values, and call() turns them
// into integers, texts, reals or handles. The fixture's buffers A (16 bytes, "0123456789", EOD 10)
// and B (8 bytes, "ab", EOD 2) and one freed handle are resolved only when a call is built. Files
// are written and read back through Win32 calls in a per-process scratch folder, and everything
// made through path() is deleted in TearDown. Two tests stand alone: one checks the fast search
// routines against a plain scan, and one drives a whole engine through DoDaDllInit and
// ProcessDaBatBuffer to check that buffers are freed between runs.
extern const BuiltinFamily family_binary;
extern const BuiltinFamily family_binary_search;
extern const BuiltinFamily family_binary_tags;
extern const BuiltinFamily family_binary_io;
extern const BuiltinFamily family_binary_records;

namespace {

// The families are searched in this order by family_of, so a name listed in two families resolves
// to the first one.
const BuiltinFamily* const families[] = {&family_binary, &family_binary_search,
                                         &family_binary_tags, &family_binary_io,
                                         &family_binary_records};

// Maps a builtin name to the family whose entry table holds it, comparing names exactly with
// strcmp, so case matters.
const BuiltinFamily& family_of(const char* name)
{
    for (const BuiltinFamily* f : families)
        for (size_t i = 0; i < f->count; i++)
            if (strcmp(f->entries[i].name, name) == 0)
                return *f;
    // ADD_FAILURE does not stop the test. The lookup then returns family_binary so that
    // BuiltinCall still gets a valid family, and the call goes on against a family that lacks the
    // name.
    ADD_FAILURE() << name << " is in no binary family";
    return family_binary;
}

// An argument: a number, a text, or one of the fixture's buffers.
struct A {
    // BufA, BufB and Freed carry no number: call() swaps in the fixture's handle at call time,
    // because those handles exist only after SetUp. For Path, s holds a bare file name that is
    // joined to the scratch folder.
    enum Kind { Int, Text, Wide, Float, BufA, BufB, Freed, Path } kind;
    int32_t i = 0;
    std::string s{};
    double f = 0;
};
// Each helper fills the aggregate in declaration order (kind, i, s, f) and leaves the remaining
// fields at their defaults.
A I(int32_t v) { return {A::Int, v}; }
A S(std::string v) { return {A::Text, 0, std::move(v)}; }
// The text is kept narrow here; call() widens it one char to one wchar_t, so only plain ASCII
// survives that unchanged.
A W(std::string v) { return {A::Wide, 0, std::move(v)}; }
A F(double v) { return {A::Float, 0, {}, v}; }
A P(std::string name) { return {A::Path, 0, std::move(name)}; }  // a file in the scratch folder
// Buffer placeholders for the case tables, which are written before the handles are known.
const A HA{A::BufA}, HB{A::BufB}, HX{A::Freed};

class BinaryTest : public EngineTest {
protected:
    // freed holds a handle number whose table entry was released in SetUp. binary_alloc hands out
    // the first free entry, so the first alloc() in a test takes that number back and HX turns
    // valid again. HX therefore names a dead handle only in tests that allocate nothing more.
    int32_t a = 0, b = 0, freed = 0;
    std::string dir;
    // Every path handed out by path(), deleted in TearDown. RemoveDirectoryA fails on a folder
    // that is not empty, so any file a test makes must get its name through path().
    std::vector<std::string> made;

    void SetUp() override
    {
        // ConvertBetweenEncodings relies on this: code page 0 there means the engine's code page,
        // and its Latin bytes are 1252 text.
        ctx->code_page = 1252;
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // The process id keeps concurrent test processes out of each other's folders. An existing
        // folder makes CreateDirectoryA fail, and that failure is ignored.
        dir = std::string(temp) + "kor_binary_" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), nullptr);
        // A: 16 bytes, data "0123456789" (EOD 10); B: 8 bytes, "ab" (EOD 2).
        a = alloc(16);
        // A and B take the first two free entries and freed the third, before it is released
        // again.
        b = alloc(8);
        freed = alloc(4);
        binary_free(ctx, freed);
        // Only the bytes below the EOD are set. The rest of each allocation is whatever
        // binary_alloc left there, and the refusal test snapshots it rather than assuming a value.
        memcpy(buf(a)->data, "0123456789", 10);
        buf(a)->eod = 10;
        memcpy(buf(b)->data, "ab", 2);
        buf(b)->eod = 2;
    }
    void TearDown() override
    {
        // Buffers go first, then the files, then the folder, which can only be removed once it is
        // empty.
        binary_free_all(ctx);
        for (const std::string& f : made)
            DeleteFileA(f.c_str());
        RemoveDirectoryA(dir.c_str());
    }

    int32_t alloc(int32_t size)
    {
        // A failed allocation is reported without stopping the test, and 0 comes back as the
        // handle.
        int32_t h = binary_alloc(ctx, size);
        EXPECT_NE(h, 0);
        return h;
    }
    // May answer null for a handle with no live entry. The refusal loop asserts on this before it
    // dereferences.
    BinBuf* buf(int32_t h) { return binary_find(ctx, h); }
    std::string data_of(int32_t h)
    {
        BinBuf* p = buf(h);
        // Copies exactly eod bytes, embedded zeros included, so comparisons see binary content and
        // not a C string.
        return std::string(reinterpret_cast<char*>(p->data), p->eod);
    }
    std::string path(const std::string& name)
    {
        // Registers the path even when the name repeats. A duplicate entry only makes DeleteFileA
        // fail on its second try.
        std::string p = dir + "\\" + name;
        made.push_back(p);
        return p;
    }
    void put_file(const std::string& p, const std::string& content)
    {
        // CREATE_ALWAYS truncates an existing file, so put_file(p, "") leaves an empty file
        // behind.
        HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD done;
        WriteFile(h, content.data(), (DWORD)content.size(), &done, nullptr);
        CloseHandle(h);
    }
    std::string file(const std::string& p)
    {
        // Opens read-only with read sharing so the check goes through the system and not through
        // the code under test. A missing file answers the sentinel "<missing>" instead of failing.
        HANDLE h = CreateFileA(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               0, nullptr);
        if (h == INVALID_HANDLE_VALUE)
            return "<missing>";
        // One ReadFile of at most 64 KiB. Every file here is far smaller, and anything longer
        // would come back cut short.
        std::string s(1 << 16, 0);
        DWORD got = 0;
        ReadFile(h, s.data(), (DWORD)s.size(), &got, nullptr);
        CloseHandle(h);
        s.resize(got);
        return s;
    }

    // error is run()'s message code, 0 on success. text is filled only for successful string or
    // wide-string results.
    struct Result {
        int error;
        ValueRecord value;
        std::string text;
    };
    Result call(const char* name, const std::vector<A>& args)
    {
        // A fresh BuiltinCall for each call, so no arguments or results carry over between calls.
        BuiltinCall c(ctx, family_of(name), name);
        for (const A& x : args) {
            switch (x.kind) {
            case A::Int: c.integer(x.i); break;
            case A::Text: c.text(x.s); break;
            case A::Wide: c.wtext(std::wstring(x.s.begin(), x.s.end())); break;
            case A::Float: c.real(x.f); break;
            // Handles as BinaryAlloc answers them, with the buffer mark.
            case A::BufA: c.handle(a); break;
            case A::BufB: c.handle(b); break;
            case A::Freed: c.handle(freed); break;
            // path() also records the file for deletion, so files named only in case tables are
            // cleaned up too.
            case A::Path: c.text(path(x.s)); break;
            }
        }
        // The value is only decoded when the call succeeded. On failure, text stays empty.
        Result r{c.run(), c.result(), ""};
        if (!r.error && (r.value.type & VT_KSTR))
            r.text = heap_text(ctx, r.value.text);
        if (!r.error && (r.value.type & VT_KWSTR)) {
            // Wide results are narrowed so that tests can compare them with plain strings.
            // Characters below 0x100 keep their value and all others become '?'.
            for (const wchar_t* w = heap_wtext(ctx, r.value.wtext); *w; w++)
                r.text += *w < 0x100 ? (char)*w : '?';
        }
        return r;
    }
    // Reports a failure with the builtin's name but still returns the integer field, so one test
    // goes on past a refused call.
    int32_t num(const char* name, const std::vector<A>& args)
    {
        Result r = call(name, args);
        EXPECT_EQ(r.error, 0) << name;
        return r.value.integer;
    }
    std::string text(const char* name, const std::vector<A>& args)
    {
        Result r = call(name, args);
        EXPECT_EQ(r.error, 0) << name;
        return r.text;
    }
};

// Every function refuses what lies outside its buffers, with its code, and
// leaves both buffers' bytes and EOD as they were.
TEST_F(BinaryTest, RefusalsLeaveBuffersAlone)
{
    // ten.bin (10 bytes) fits A's 16 bytes but not B's 8. big.bin (17 bytes) is one byte too many
    // for A.
    put_file(path("ten.bin"), "ABCDEFGHIJ");
    put_file(path("big.bin"), std::string(17, 'x'));
    struct Case {
        const char* fn;
        std::vector<A> args;
        int error;
    };
    // This file is never created. path() still records it, and the DeleteFileA on it in TearDown
    // just fails.
    const std::string missing = "no such file.bin";
    // Each case is a builtin, its arguments and the code it must answer. Worked limits: A is 16
    // bytes and B is 8 bytes with EOD 2. For example, target offset 10 plus count 7 ends at 17,
    // past A's end. Source offset 1 plus count 8 is 9, past B's size. Source offset 2 equals B's
    // EOD. Offset 1 plus count 2 passes that EOD. A float read of 8 bytes at 9 needs bytes up to
    // 16. INT32_MAX counts show that offset plus count is checked without wrapping.
    const Case cases[] = {
        // the handle: out of range, freed, 0
        {"binaryeodget", {HX}, MSG_BIN_BAD_HANDLE},
        {"binaryeodget", {I(0)}, MSG_BIN_BAD_HANDLE},
        {"binaryeodget", {I(BINARY_HANDLE_BASE + BINARY_BUFFERS)}, MSG_BIN_BAD_HANDLE},
        {"binaryfree", {HX}, MSG_BIN_BAD_HANDLE},
        {"binarypeek", {HX, I(0)}, MSG_BIN_BAD_HANDLE},
        {"binarycopy", {HA, I(0), HX, I(0), I(1)}, MSG_BIN_BAD_HANDLE},
        {"binarycopy", {HX, I(0), HA, I(0), I(1)}, MSG_BIN_BAD_HANDLE},
        {"binaryindex", {HX, I(0), S("a"), I(0)}, MSG_BIN_BAD_HANDLE},
        {"binarystrcnt", {HX, I(0), I(0), S("a")}, MSG_BIN_BAD_HANDLE},
        {"binaryread", {HX, P("ten.bin")}, MSG_BIN_BAD_HANDLE},
        {"binarychecksum", {HX, I(0)}, MSG_BIN_BAD_HANDLE},
        {"binarycomp", {HA, HX, I(6)}, MSG_BIN_BAD_HANDLE},
        {"binarysort", {HX, I(1), I(0), I(1), I(0)}, MSG_BIN_BAD_HANDLE},
        {"binarytaginit", {HX, S("<"), S(">")}, MSG_BIN_BAD_HANDLE},
        {"binaryxlate", {HA, HX, I(0)}, MSG_BIN_BAD_HANDLE},
        {"binaryclipput", {HX, I(CF_TEXT)}, MSG_BIN_BAD_HANDLE},
        {"binaryoletype", {HX, I(0)}, MSG_BIN_BAD_HANDLE},
        {"binaryreplace", {HX, S("a"), S("b"), I(1)}, MSG_BIN_BAD_HANDLE},
        {"binaryconvert", {HX, I(0), I(1), I(0), I(0)}, MSG_BIN_BAD_HANDLE},
        // EOD
        {"binaryeodset", {HA, I(-1)}, MSG_BIN_BAD_OFFSET},
        {"binaryeodset", {HA, I(17)}, MSG_BINEOD_PAST_END},
        // peek, poke, increment: A is 16 bytes
        {"binarypeek", {HA, I(-1)}, MSG_BIN_BAD_OFFSET},
        {"binarypeek", {HA, I(16)}, MSG_BINPEEK_PAST_END},
        {"binarypeek2", {HA, I(15)}, MSG_BINPEEK_PAST_END},
        {"binarypeek4", {HA, I(13)}, MSG_BINPEEK_PAST_END},
        {"binarypeekflt", {HA, I(9)}, MSG_BINPEEK_PAST_END},
        {"binarypeekflt", {HA, I(INT32_MAX)}, MSG_BINPEEK_PAST_END},
        {"binarypoke", {HA, I(-1), I(0)}, MSG_BIN_BAD_OFFSET},
        {"binarypoke", {HA, I(16), I(0)}, MSG_BINPEEK_PAST_END},
        {"binarypoke", {HA, I(0), I(256)}, MSG_BINPOKE_OUT_OF_RANGE},
        {"binarypoke", {HA, I(0), I(-257)}, MSG_BINPOKE_OUT_OF_RANGE},
        {"binarypoke2", {HA, I(0), I(65536)}, MSG_BINPOKE_OUT_OF_RANGE},
        {"binarypoke2", {HA, I(0), I(-65537)}, MSG_BINPOKE_OUT_OF_RANGE},
        {"binarypoke2", {HA, I(15), I(0)}, MSG_BINPEEK_PAST_END},
        {"binarypoke4", {HA, I(13), I(0)}, MSG_BINPEEK_PAST_END},
        {"binarypokeflt", {HA, I(9), F(1.5)}, MSG_BINPEEK_PAST_END},
        {"binaryincr", {HA, I(-1)}, MSG_BIN_BAD_OFFSET},
        {"binaryincr", {HA, I(16)}, MSG_BINPEEK_PAST_END},
        {"binaryincr2", {HA, I(15)}, MSG_BINPEEK_PAST_END},
        {"binaryincr4", {HA, I(13)}, MSG_BINPEEK_PAST_END},
        {"binaryincrflt", {HA, I(9)}, MSG_BINPEEK_PAST_END},
        // the range functions: target A (16 bytes), source B (8 bytes, EOD 2)
        {"binaryand", {HA, I(-1), HB, I(0), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binaryor", {HA, I(0), HB, I(-1), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binaryxor", {HA, I(0), HB, I(0), I(-1)}, MSG_BIN_BAD_COUNT},
        {"binaryand", {HA, I(16), HB, I(0), I(1)}, MSG_BIN_OFFSET_PAST_END},
        {"binaryor", {HA, I(0), HB, I(8), I(0)}, MSG_BIN_OFFSET_PAST_END},
        {"binaryxor", {HA, I(10), HB, I(0), I(7)}, MSG_BIN_COUNT_PAST_END},
        {"binaryand", {HA, I(0), HB, I(1), I(8)}, MSG_BIN_COUNT_PAST_END},
        {"binaryor", {HA, I(0), HB, I(2), I(1)}, MSG_BIN_OFFSET_PAST_EOD},
        {"binaryxor", {HA, I(0), HB, I(1), I(2)}, MSG_BIN_COUNT_PAST_EOD},
        {"binaryxor", {HA, I(0), HB, I(0), I(INT32_MAX)}, MSG_BIN_COUNT_PAST_END},
        {"binarycompare", {HA, I(0), HB, I(0), I(3)}, MSG_BIN_COUNT_PAST_EOD},
        {"binarycompare", {HA, I(10), HB, I(0), I(1)}, MSG_BIN_OFFSET_PAST_EOD},
        {"binarycompare", {HA, I(-5), HB, I(0), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binarypeekhex", {HA, I(0), I(11)}, MSG_BIN_COUNT_PAST_EOD},
        {"binarypeekhex", {HA, I(0), I(-1)}, MSG_BIN_BAD_COUNT},
        {"binarypeekhex", {HA, I(16), I(0)}, MSG_BIN_OFFSET_PAST_END},
        // BinaryCopy's own codes
        {"binarycopy", {HA, I(-1), HB, I(0), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binarycopy", {HA, I(0), HB, I(0), I(-1)}, MSG_BIN_BAD_COUNT},
        {"binarycopy", {HA, I(16), HB, I(0), I(1)}, MSG_BINCOPY_OFFSET_PAST_END},
        {"binarycopy", {HA, I(0), HB, I(8), I(1)}, MSG_BINCOPY_OFFSET_PAST_END},
        {"binarycopy", {HB, I(0), HA, I(0), I(9)}, MSG_BINCOPY_WONT_FIT},
        {"binarycopy", {HA, I(0), HB, I(4), I(5)}, MSG_BINCOPY_SOURCE_PAST_END},
        {"binarycopy", {HA, I(8), HB, I(0), I(INT32_MAX)}, MSG_BINCOPY_WONT_FIT},
        // searching
        {"binaryindex", {HA, I(-1), S("1"), I(0)}, MSG_BIN_BAD_OFFSET},
        {"binaryindex", {HA, I(16), S("1"), I(0)}, MSG_BININDEX_PAST_END},
        {"binaryindexnc", {HA, I(16), S("1"), I(1)}, MSG_BININDEX_PAST_END},
        {"binaryindexex", {HA, I(99), S("1"), I(0), I(1)}, MSG_BININDEX_PAST_END},
        {"binaryindexbin", {HA, I(16), S("31"), I(0), I(1)}, MSG_BININDEX_PAST_END},
        {"binaryindexbin", {HA, I(0), S("313"), I(0), I(1)}, MSG_BININDEXBIN_BAD_HEX},
        {"binaryindexbin", {HA, I(0), S("3G"), I(0), I(1)}, MSG_BININDEXBIN_BAD_HEX},
        {"binaryindexbin", {HA, I(0), F(1.5), I(0), I(1)}, MSG_BININDEXBIN_BAD_ITEM},
        {"binaryindexbin", {HA, I(0), HX, I(0), I(1)}, MSG_BININDEXBIN_BAD_ITEM},
        {"binarystrcnt", {HA, I(-1), I(5), S("1")}, MSG_BININDEX_PAST_END},
        {"binarystrcnt", {HA, I(0), I(16), S("1")}, MSG_BININDEX_PAST_END},
        {"binarystrcnt", {HA, I(12), I(0), S("1")}, MSG_BIN_OFFSET_PAST_EOD},
        {"binarystrcnt", {HA, I(10), I(0), S("1")}, MSG_BIN_OFFSET_PAST_EOD},
        {"binaryreplace", {HA, S("1"), S("123456789"), I(1)}, MSG_BINREPLACE_OVERRUN},
        // strings and hex
        {"binarypeekstr", {HA, I(-1), I(1)}, MSG_BINPEEKSTR_OVERRUN},
        {"binarypeekstr", {HA, I(0), I(-1)}, MSG_BINPEEKSTR_OVERRUN},
        {"binarypeekstr", {HA, I(16), I(0)}, MSG_BINPEEKSTR_OVERRUN},
        {"binarypeekstrw", {HA, I(0), I(3)}, MSG_BINPEEKSTRW_ODD_SIZE},
        {"binarypeekstrw", {HA, I(1), I(20)}, MSG_BINPEEKSTRW_ODD_DATA},
        {"binarypeekstrw", {HA, I(16), I(2)}, MSG_BINPEEKSTR_OVERRUN},
        {"binarypokestr", {HA, I(-1), S("x")}, MSG_BINPOKESTR_OVERRUN},
        {"binarypokestr", {HA, I(14), S("xyz")}, MSG_BINPOKESTR_OVERRUN},
        {"binarypokestrw", {HA, I(14), W("xy")}, MSG_BINPOKESTR_OVERRUN},
        {"binarypokehex", {HA, I(0), S("ABC")}, MSG_BINPOKEHEX_BAD_HEX},
        {"binarypokehex", {HA, I(0), S("0x")}, MSG_BINPOKEHEX_BAD_HEX},
        {"binarypokehex", {HA, I(-1), S("00")}, MSG_BIN_BAD_OFFSET},
        {"binarypokehex", {HA, I(15), S("0000")}, MSG_BINPOKEHEX_OVERRUN},
        // files
        {"binaryread", {HA, P(missing)}, MSG_FILEOPEN_FAILED},
        {"binaryread", {HA, P("big.bin")}, MSG_BINARYREAD_TOO_LARGE},
        {"binaryread", {HB, P("ten.bin")}, MSG_BINARYREAD_TOO_LARGE},
        {"binaryreadex", {HA, I(-1), P("ten.bin"), I(0), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binaryreadex", {HA, I(0), P("ten.bin"), I(-1), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binaryreadex", {HA, I(0), P("ten.bin"), I(0), I(-2)}, MSG_BIN_BAD_COUNT},
        {"binaryreadex", {HA, I(16), P("ten.bin"), I(0), I(1)}, MSG_BIN_OFFSET_PAST_END},
        {"binaryreadex", {HA, I(10), P("ten.bin"), I(0), I(7)}, MSG_BIN_COUNT_PAST_END},
        {"binaryreadex", {HA, I(10), P("ten.bin"), I(0), I(-1)}, MSG_BIN_COUNT_PAST_END},
        {"binaryreadex", {HA, I(0), P("ten.bin"), I(11), I(1)}, MSG_BIN_OFFSET_PAST_EOF},
        {"binaryreadex", {HA, I(0), P(missing), I(0), I(1)}, MSG_FILEOPEN_FAILED},
        {"binarywriteex", {HA, I(-1), P("ten.bin"), I(0), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binarywriteex", {HA, I(0), P("ten.bin"), I(-2), I(1)}, MSG_BIN_BAD_OFFSET},
        {"binarywriteex", {HA, I(0), P("ten.bin"), I(0), I(-2)}, MSG_BIN_BAD_COUNT},
        {"binarywriteex", {HA, I(5), P("ten.bin"), I(0), I(6)}, MSG_BIN_COUNT_PAST_EOD},
        {"binarywriteex", {HA, I(10), P("ten.bin"), I(0), I(0)}, MSG_BIN_OFFSET_PAST_EOD},
        {"binarywriteex", {HA, I(0), P("ten.bin"), I(11), I(1)}, MSG_BIN_OFFSET_PAST_EOF},
        {"binarywrite", {HA, S(dir + "\\no\\such\\folder.bin")}, MSG_FILEOPEN_FAILED},
        // records
        {"binaryhashrec", {HA, I(0), I(0), I(1), S("k")}, MSG_BINSORT_BAD_RECORD_SIZE},
        {"binaryhashrec", {HA, I(4), I(-1), I(1), S("k")}, MSG_BINSORT_BAD_KEY_OFFSET},
        {"binaryhashrec", {HA, I(4), I(0), I(0), S("k")}, MSG_BINSORT_BAD_KEY_SIZE},
        {"binaryhashrec", {HA, I(4), I(2), I(3), S("k")}, MSG_BINSORT_KEY_PAST_RECORD},
        {"binaryhashrec", {HA, I(17), I(0), I(1), S("k")}, MSG_BINSORT_RECORD_TOO_LARGE},
        {"binaryhashrec", {HA, I(4), I(0), I(2), S("")}, MSG_BINHASH_NO_KEY},
        {"binaryhashrec", {HA, I(4), I(0), I(2), S("abc")}, MSG_BINHASH_KEY_TOO_LONG},
        {"binarysort", {HA, I(-4), I(0), I(1), I(0)}, MSG_BINSORT_BAD_RECORD_SIZE},
        {"binarysort", {HA, I(4), I(0), I(-1), I(0)}, MSG_BINSORT_BAD_KEY_SIZE},
        {"binarysort", {HA, I(4), I(1), I(4), I(4)}, MSG_BINSORT_KEY_PAST_RECORD},
        {"binarysort", {HA, I(4), I(0), I(1), I(3)}, MSG_BINSORT_BAD_FLAGS},
        {"binarysort", {HA, I(4), I(0), I(1), I(32)}, MSG_BINSORT_BAD_FLAGS},
        {"binarysort", {HA, I(32), I(0), I(1), I(0)}, MSG_BINSORT_RECORD_TOO_LARGE},
        // translation
        {"binaryxlate", {HA, HB, I(4)}, MSG_BINXLATE_BAD_MODE},
        {"binaryxlate", {HA, HB, I(-1)}, MSG_BINXLATE_BAD_MODE},
        {"binaryxlate", {HA, HB, I(0)}, MSG_BINXLATE_TABLE0_SIZE},
        {"binaryxlate", {HA, HB, I(1)}, MSG_BINXLATE_TABLE1_SIZE},
        {"binaryxlate", {HA, HB, I(2)}, MSG_BINXLATE_TABLE2_SIZE},
        {"binaryxlate", {HA, HB, I(3)}, MSG_BINXLATE_TABLE3_SIZE},
        // checksums and compression: B holds no zlib stream, A is too small
        {"binarychecksum", {HA, I(3)}, MSG_BINCHECKSUM_BAD_REQUEST},
        {"binarychecksum", {HA, I(-1)}, MSG_BINCHECKSUM_BAD_REQUEST},
        {"binarycomp", {HA, HB, I(6)}, MSG_BINCOMP_FAILED},
        {"binarycomp", {HB, HA, I(10)}, MSG_BINCOMP_FAILED},
        {"binaryuncomp", {HB, HA}, MSG_BINUNCOMP_FAILED},
        // settings and conversion
        {"binaryoletype", {HA, I(50)}, MSG_BINOLETYPE_NO_DIRECTION},
        {"binaryoletype", {HA, I(200)}, MSG_BINOLETYPE_NO_DATA_TYPE},
        {"binaryoletype", {HA, I(112)}, MSG_BINOLETYPE_INVALID},
        {"binaryoletype", {HA, I(400)}, MSG_BINOLETYPE_INVALID},
        {"binaryoletype", {HA, I(-1)}, MSG_BINOLETYPE_INVALID},
        {"binarybufinfo", {HA, I(3)}, MSG_BINBUFINFO_BAD_REQUEST},
        {"binaryconvert", {HA, I(4), I(1), I(0), I(0)}, MSG_BINCONVERT_BAD_SOURCE},
        {"binaryconvert", {HA, I(0), I(-1), I(0), I(0)}, MSG_BINCONVERT_BAD_TARGET},
        {"binaryconvert", {HA, I(0), I(1), I(-1), I(0)}, MSG_BINCONVERT_BAD_CODEPAGE},
        {"binaryconvert", {HA, I(0), I(1), I(0), I(2)}, MSG_BINCONVERT_BAD_CODEPAGE},
        {"binaryconvert", {HA, I(0), I(1), I(0), I(0)}, MSG_BINCONVERT_OVERRUN},
        {"binaryconvert", {HA, I(0), I(3), I(0), I(1)}, MSG_BINCONVERT_OVERRUN},
        {"binaryconvert", {HA, I(2), I(1), I(0), I(0)}, MSG_BINCONVERT_OVERRUN},
        // the tag structure
        {"binarytaginit", {HA, S(""), S(">")}, MSG_BINTAG_BLANK_TAG},
        {"binarytaginit", {HA, S("<"), S("")}, MSG_BINTAG_BLANK_TAG},
        {"binarytagfind", {S("nonsense")}, MSG_BINTAG_BAD_STRUCT},
        {"binarytagfind", {S("")}, MSG_BINTAG_BAD_STRUCT},
        {"binaryclipput", {HA, I(CF_BITMAP)}, MSG_BINCLIP_BAD_FORMAT},
        {"binaryclipget", {HA, I(0)}, MSG_BINCLIP_BAD_FORMAT},
        {"binaryclipget", {HA, I(0x10000)}, MSG_BINCLIP_BAD_FORMAT},
    };
    // Before each call, both the EOD view and the whole allocation of each buffer are snapshotted,
    // so a refused call that writes past the EOD is caught as well.
    for (const Case& c : cases) {
        std::string before_a = data_of(a), before_b = data_of(b);
        std::string whole_a(reinterpret_cast<char*>(buf(a)->data), 16);
        std::string whole_b(reinterpret_cast<char*>(buf(b)->data), 8);
        // ten.bin is checked as well, because several binarywriteex cases target it and a refusal
        // must not write to the file.
        std::string ten = file(dir + "\\ten.bin");
        Result r = call(c.fn, c.args);
        // The trace is set after the call but before any expectation, so every failure below names
        // the function and its index in the table, found by pointer difference.
        SCOPED_TRACE(testing::Message() << c.fn << " case " << (&c - cases));
        EXPECT_EQ(r.error, c.error);
        // The ASSERTs stop the loop before a null dereference if a refused call, binaryfree for
        // instance, released A or B anyway.
        ASSERT_NE(buf(a), nullptr);
        ASSERT_NE(buf(b), nullptr);
        EXPECT_EQ(data_of(a), before_a);
        EXPECT_EQ(data_of(b), before_b);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(a)->data), 16), whole_a);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(b)->data), 8), whole_b);
        EXPECT_EQ(file(dir + "\\ten.bin"), ten);
    }
}

// The table's 128 entries and the handle numbers.
TEST_F(BinaryTest, HandlesAndTheTable)
{
    // Empties the table so the numbering starts again at BINARY_HANDLE_BASE, whatever SetUp took.
    binary_free_all(ctx);
    Result first = call("binaryalloc", {I(1)});
    EXPECT_EQ(first.value.integer, BINARY_HANDLE_BASE);
    // A handle is an integer that carries the buffer mark. InfoAndOleType shows that a bare
    // integer with the same number is not taken as a handle.
    EXPECT_EQ(first.value.type, (uint32_t)(VT_KINT | VT_KBINBUF));
    // Fills every remaining entry. A size of 0 is accepted and still uses an entry.
    for (int i = 1; i < BINARY_BUFFERS; i++)
        EXPECT_EQ(num("binaryalloc", {I(0)}), BINARY_HANDLE_BASE + i);
    EXPECT_EQ(call("binaryalloc", {I(1)}).error, MSG_BIN_TOO_MANY);
    EXPECT_EQ(num("binaryfree", {I(BINARY_HANDLE_BASE + 5)}), 0);
    // Handle BASE+5 was freed, and the next allocation takes exactly that entry back rather than
    // failing or looking elsewhere.
    EXPECT_EQ(num("binaryalloc", {I(3)}), BINARY_HANDLE_BASE + 5) << "the first free entry";
    binary_free_all(ctx);
    // A negative size fails with its own code. The loop below then confirms that the failure left
    // no block in any entry.
    EXPECT_EQ(call("binaryalloc", {I(-1)}).error, MSG_BINARYALLOC_FAILED);
    for (const BinBuf& e : ctx->binary)
        EXPECT_EQ(e.block, nullptr);
}

TEST_F(BinaryTest, PeekPokeIncrementAndEod)
{
    // h takes the entry that SetUp freed and starts with EOD 0, which is why the peek below moves
    // it.
    int32_t h = alloc(16);
    EXPECT_EQ(num("binarypeek", {I(h), I(15)}), 0);
    // Reading byte 15 raises the EOD to 16, one past the byte read.
    EXPECT_EQ(buf(h)->eod, 16u) << "a peek raises the EOD to its end";
    // binaryeodset answers the previous EOD: setting 0 answers 16, setting 16 answers 0, and
    // setting 0 again answers 16.
    EXPECT_EQ(num("binaryeodset", {I(h), I(0)}), 16);
    EXPECT_EQ(num("binaryeodset", {I(h), I(16)}), 0);
    EXPECT_EQ(num("binaryeodset", {I(h), I(0)}), 16);

    struct Case {
        const char* poke;
        const char* peek;
        int32_t value, read_back;
        const char* bytes;  // the stored bytes, little-endian
    };
    // Values beyond the width keep their low bytes. For example, -1 stores FF and reads back 255,
    // and -256 stores 00. Two-byte reads are unsigned (-2 reads back 0xFFFE) and four-byte reads
    // are signed (-2 reads back -2).
    const Case cases[] = {
        {"binarypoke", "binarypeek", 255, 255, "\xFF"},
        {"binarypoke", "binarypeek", -1, 255, "\xFF"},
        {"binarypoke", "binarypeek", -256, 0, "\x00"},
        {"binarypoke2", "binarypeek2", 0x1234, 0x1234, "\x34\x12"},
        {"binarypoke2", "binarypeek2", -2, 0xFFFE, "\xFE\xFF"},
        {"binarypoke4", "binarypeek4", -2, -2, "\xFE\xFF\xFF\xFF"},
        {"binarypoke4", "binarypeek4", 0x01020304, 0x01020304, "\x04\x03\x02\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.poke);
        // "binarypoke" is ten characters, so index 10 is the terminator for the one-byte form and
        // '2' or '4' for the others.
        size_t w = c.poke[10] == '2' ? 2 : c.poke[10] == '4' ? 4 : 1;
        // A 0x55 fill and EOD 0 let one poke show its old value, the exact bytes written, the
        // untouched byte behind and the EOD moved to 3 + width.
        memset(buf(h)->data, 0x55, 16);
        buf(h)->eod = 0;
        int32_t old = num(c.poke, {I(h), I(3), I(c.value)});
        // The poke answers the value that was there before: 0x55 repeated for the width.
        EXPECT_EQ(old, w == 4 ? 0x55555555 : w == 2 ? 0x5555 : 0x55) << "the previous value";
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data) + 3, w), std::string(c.bytes, w));
        EXPECT_EQ(buf(h)->data[3 + w], 0x55) << "nothing written behind";
        EXPECT_EQ(buf(h)->eod, 3 + w);
        EXPECT_EQ(num(c.peek, {I(h), I(3)}), c.read_back);
    }

    // Increments wrap the stored value but answer the unwrapped sum.
    memset(buf(h)->data, 0xFF, 16);
    // Byte 0 was FF: 255 + 1 answers 256 while the stored byte wraps to 0 and byte 1 stays FF.
    EXPECT_EQ(num("binaryincr", {I(h), I(0)}), 256);
    EXPECT_EQ(buf(h)->data[0], 0);
    EXPECT_EQ(buf(h)->data[1], 0xFF);
    // Bytes 2 and 3 were FFFF: the answer is 65536 and the stored word is 0.
    EXPECT_EQ(num("binaryincr2", {I(h), I(2)}), 65536);
    EXPECT_EQ(num("binarypeek2", {I(h), I(2)}), 0);
    // The four FF bytes at offset 4 read as signed -1, so the sum answers 0.
    EXPECT_EQ(num("binaryincr4", {I(h), I(4)}), 0) << "-1 + 1";
    // Byte 0 was wrapped to 0 by the first increment, so it now answers 1.
    EXPECT_EQ(num("binaryincr", {I(h), I(0)}), 1);

    // Bytes 8 to 15 still hold the FF fill, so only the type of the old value is checked and not
    // its number.
    Result old = call("binarypokeflt", {I(h), I(8), F(2.5)});
    EXPECT_EQ(old.value.type, (uint32_t)VT_KFLOAT);
    // 2.5 + 1 = 3.5, answered as a real and stored in place.
    Result inc = call("binaryincrflt", {I(h), I(8)});
    EXPECT_EQ(inc.value.real, 3.5);
    Result peek = call("binarypeekflt", {I(h), I(8)});
    EXPECT_EQ(peek.value.real, 3.5);
    double stored;
    // The stored double is read raw, in native layout, to show that the peek does not merely echo
    // a cached value.
    memcpy(&stored, buf(h)->data + 8, 8);
    EXPECT_EQ(stored, 3.5);
}

TEST_F(BinaryTest, CopyAndBitwise)
{
    // A "0123456789" (16 bytes), B "ab" (8 bytes).
    EXPECT_EQ(num("binarycopy", {HB, I(3), HA, I(0), I(4)}), 4);
    // Four bytes from A's offset 0 land at B's offsets 3 to 6. Byte 2 is not written, and the EOD
    // rises to 3 + 4 = 7.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(b)->data), 7), std::string("ab\0" "0123", 7));
    EXPECT_EQ(buf(b)->eod, 7u);
    // Source offset 12 lies past A's EOD 10 but inside its 16 bytes, so the copy is allowed. It
    // ends at 2, below B's EOD 7, which stays as it is.
    EXPECT_EQ(num("binarycopy", {HB, I(0), HA, I(12), I(2)}), 2) << "beyond the source EOD";
    EXPECT_EQ(buf(b)->eod, 7u) << "never lowered";

    // Within one buffer both ways: the data moves intact.
    EXPECT_EQ(num("binarycopy", {HA, I(2), HA, I(0), I(8)}), 8);
    EXPECT_EQ(data_of(a), "0101234567");
    // From "0101234567", bytes 2 to 9 move to 0, giving "01234567" followed by the untouched "67".
    EXPECT_EQ(num("binarycopy", {HA, I(0), HA, I(2), I(8)}), 8);
    EXPECT_EQ(data_of(a), "0123456767");

    int32_t x = alloc(4), y = alloc(4);
    // x = F0 F0 AA 55 and y = 0F FF FF 00. The bitwise calls answer 1 on success, not a byte
    // count.
    EXPECT_EQ(num("binarypokehex", {I(x), I(0), S("F0F0AA55")}), 4);
    EXPECT_EQ(num("binarypokehex", {I(y), I(0), S("0FFFFF00")}), 4);
    // y &= x gives 00 F0 AA 00.
    EXPECT_EQ(num("binaryand", {I(y), I(0), I(x), I(0), I(4)}), 1);
    EXPECT_EQ(text("binarypeekhex", {I(y), I(0), I(4)}), "00F0AA00");
    // y[0..2] |= x[1..3] (F0 AA 55) gives F0 FA FF, with y[3] left at 00.
    EXPECT_EQ(num("binaryor", {I(y), I(0), I(x), I(1), I(3)}), 1);
    EXPECT_EQ(text("binarypeekhex", {I(y), I(0), I(4)}), "F0FAFF00");
    EXPECT_EQ(num("binaryxor", {I(y), I(0), I(y), I(0), I(4)}), 1);
    EXPECT_EQ(text("binarypeekhex", {I(y), I(0), I(4)}), "00000000");
    // Overlapping source and target: every byte combined with the original.
    EXPECT_EQ(num("binaryxor", {I(x), I(1), I(x), I(0), I(3)}), 1);
    EXPECT_EQ(text("binarypeekhex", {I(x), I(0), I(4)}), "F0005AFF");

    EXPECT_EQ(num("binarycompare", {HA, I(0), HA, I(0), I(10)}), 0);
    // F0 against 00 answers 1. Signed bytes would make F0 the smaller, so bytes compare as
    // unsigned.
    EXPECT_EQ(num("binarycompare", {I(x), I(0), I(y), I(0), I(1)}), 1);
    EXPECT_EQ(num("binarycompare", {I(y), I(0), I(x), I(0), I(1)}), -1);
    // y[0] and x[1] are both 00.
    EXPECT_EQ(num("binarycompare", {I(y), I(0), I(x), I(1), I(1)}), 0);
}

TEST_F(BinaryTest, StringsAndHex)
{
    int32_t h = alloc(12);
    // Three bytes at offset 2, with no terminator written, so the EOD becomes 2 + 3 = 5.
    EXPECT_EQ(num("binarypokestr", {I(h), I(2), S("abc")}), 3);
    EXPECT_EQ(buf(h)->eod, 5u);
    // A count of 100 is cut at the EOD 5 and not reported as an error.
    EXPECT_EQ(text("binarypeekstr", {I(h), I(2), I(100)}), "abc") << "stops at the EOD";
    EXPECT_EQ(text("binarypeekstr", {I(h), I(2), I(2)}), "ab");
    EXPECT_EQ(text("binarypeekstr", {I(h), I(0), I(5)}), "") << "a zero byte ends it";
    EXPECT_EQ(text("binarypeekstr", {I(h), I(5), I(0)}), "");
    // Offset 7 lies past the EOD but inside the 12 bytes, so the answer is empty text. At offset
    // 16 the refusal table expects an error.
    EXPECT_EQ(text("binarypeekstr", {I(h), I(7), I(3)}), "") << "beyond the EOD";

    // UTF-16LE, two bytes a character: 4 bytes at offsets 5 to 8, and the EOD becomes 9.
    EXPECT_EQ(num("binarypokestrw", {I(h), I(5), W("xy")}), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data) + 5, 4), std::string("x\0y\0", 4));
    // Counts are in bytes. Twenty bytes are cut at the EOD 9, which leaves the four bytes "xy".
    Result w = call("binarypeekstrw", {I(h), I(5), I(20)});
    EXPECT_EQ(w.value.type, (uint32_t)VT_KWSTR);
    EXPECT_EQ(w.text, "xy") << "odd offset: the buffer's bytes need no alignment";
    // Two bytes hold exactly one character.
    EXPECT_EQ(text("binarypeekstrw", {I(h), I(5), I(2)}), "x");

    // Hex digits are read in either case. Three bytes at 9 to 11 end at the buffer's size, so the
    // EOD becomes 12.
    EXPECT_EQ(num("binarypokehex", {I(h), I(9), S("00ff7A")}), 3);
    EXPECT_EQ(buf(h)->eod, 12u);
    // Hex output is upper case, two digits a byte.
    EXPECT_EQ(text("binarypeekhex", {I(h), I(9), I(3)}), "00FF7A");
    EXPECT_EQ(text("binarypeekhex", {I(h), I(9), I(0)}), "");
    // An empty hex text writes nothing and answers 0.
    EXPECT_EQ(num("binarypokehex", {I(h), I(0), S("")}), 0);
}

TEST_F(BinaryTest, IndexFamily)
{
    int32_t h = alloc(32);
    // abc 0, ABC 3, abc 6, two zero bytes, xyz 11, ABC 14; EOD 17.
    memcpy(buf(h)->data, "abcABCabc\0\0xyzABC", 17);
    buf(h)->eod = 17;
    struct Case {
        const char* fn;
        int32_t off;
        const char* what;
        int32_t dir;
        int32_t want;
    };
    // binaryindex answers 0 when nothing is found, the same as a match at offset 0. binaryindexex
    // answers -1 instead. Backward from 15, the "ABC" at 14 would end at 16, past 15, so the match
    // at 3 is the one found.
    const Case cases[] = {
        {"binaryindex", 0, "abc", 0, 0},
        {"binaryindex", 1, "abc", 0, 6},
        {"binaryindex", 7, "abc", 0, 0},  // not found is 0
        {"binaryindex", 0, "ABC", 0, 3},
        {"binaryindex", 16, "ABC", 1, 14},  // backward: the match ending at or before 16
        {"binaryindex", 15, "ABC", 1, 3},
        {"binaryindex", 31, "xyz", 1, 11},  // beyond the EOD: from the data's end
        {"binaryindex", 9, "", 0, 11},      // empty: the next non-zero byte
        {"binaryindex", 10, "", 1, 8},
        {"binaryindexnc", 1, "ABC", 0, 3},
        {"binaryindexnc", 4, "aBc", 0, 6},
        {"binaryindexnc", 17, "abc", 1, 14},
        {"binaryindexnc", 16, "XYZ", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(num(c.fn, {I(h), I(c.off), S(c.what), I(c.dir)}), c.want)
            << c.fn << " " << c.off << " " << c.what;
    // With the last argument 1, case counts and no "abc" follows offset 7. With 0, case is folded
    // and the "ABC" at 14 matches.
    EXPECT_EQ(num("binaryindexex", {I(h), I(7), S("abc"), I(0), I(1)}), -1);
    EXPECT_EQ(num("binaryindexex", {I(h), I(7), S("abc"), I(0), I(0)}), 14);
    EXPECT_EQ(num("binaryindexex", {I(h), I(0), S("abcABCabc"), I(0), I(1)}), 0);
    // The hex needle "0000" is two zero bytes, first found at 9.
    EXPECT_EQ(num("binaryindexbin", {I(h), I(0), S("0000"), I(0), I(1)}), 9);
    EXPECT_EQ(num("binaryindexbin", {I(h), I(0), S("78797A"), I(0), I(1)}), 11);
    // "58595a" is the hex of upper-case XYZ, so it matches the "xyz" at 11 only when case is
    // folded (last argument 0).
    EXPECT_EQ(num("binaryindexbin", {I(h), I(0), S("58595a"), I(0), I(0)}), 11);
    EXPECT_EQ(num("binaryindexbin", {I(h), I(0), S("58595a"), I(0), I(1)}), -1);
    // The hex needle may also arrive as wide text.
    EXPECT_EQ(num("binaryindexbin", {I(h), I(0), W("4142"), I(0), I(1)}), 3);
    int32_t needle = alloc(8);
    memcpy(buf(needle)->data, "cA", 2);
    buf(needle)->eod = 2;
    // A buffer needle searches for its bytes up to its EOD, here "cA", which sits at offset 2.
    EXPECT_EQ(num("binaryindexbin", {I(h), I(0), I(needle), I(0), I(1)}), 2);
    // Backward from 3, the match may end at 3, so the "cA" at 2 to 3 is found.
    EXPECT_EQ(num("binaryindexbin", {I(h), I(3), I(needle), I(1), I(1)}), 2);

    // Long data: every position of the fast scan, matches across its blocks.
    int32_t big = alloc(4096);
    for (int i = 0; i < 4096; i++)
        buf(big)->data[i] = (uint8_t)('a' + i % 7);
    buf(big)->eod = 4096;
    for (int at : {0, 1, 15, 16, 17, 31, 1000, 4090}) {
        memcpy(buf(big)->data + at, "ZQ!", 3);
        // From at + 1 no later copy exists. The backward scan from 4095 finds the only match. A
        // one-byte needle takes another path through the scan.
        EXPECT_EQ(num("binaryindexex", {I(big), I(0), S("ZQ!"), I(0), I(1)}), at);
        EXPECT_EQ(num("binaryindexex", {I(big), I(at + 1), S("ZQ!"), I(0), I(1)}), -1);
        EXPECT_EQ(num("binaryindexex", {I(big), I(4095), S("ZQ!"), I(1), I(1)}), at);
        EXPECT_EQ(num("binaryindexex", {I(big), I(0), S("Z"), I(0), I(1)}), at);
        // "abc" removes the plant without bringing back a 'Z', and a little drift in the fill does
        // not matter.
        memcpy(buf(big)->data + at, "abc", 3);
    }
    // Bytes 4093 to 4095 are the last three of the buffer, so a match there must still count.
    memcpy(buf(big)->data + 4093, "ZQ!", 3);
    EXPECT_EQ(num("binaryindexex", {I(big), I(0), S("ZQ!"), I(0), I(1)}), 4093) << "at the very end";
    // With the EOD at 4095 the match would need byte 4095, which now lies past the data.
    buf(big)->eod = 4095;
    EXPECT_EQ(num("binaryindexex", {I(big), I(0), S("ZQ!"), I(0), I(1)}), -1) << "cut by the EOD";
}

// The fast scans (sixteen starts at a time, forward and backward) against a
// byte-at-a-time scan: data over a small alphabet so that matches and near
// misses fall on every position of a block, every start position, needles
// of one to seventeen bytes, with and without case folding.
TEST(BinarySearch, AgreesWithAPlainScan)
{
    // Default-constructed, and used only through its up table to fold the case of each byte.
    ByteFold fold;
    uint8_t data[203];
    uint32_t seed = 12345;
    for (uint8_t& b : data) {
        // A fixed-seed linear congruential generator, so every run sees the same data and a
        // failure repeats.
        seed = seed * 1103515245u + 12345u;
        // Picks one of five bytes: a, b, A, B or zero. Zeros matter because an empty needle
        // searches for the next non-zero byte.
        b = (uint8_t)"abAB\0"[(seed >> 16) % 5];
    }
    const uint32_t end = 200;  // the bytes behind it must never match
    // Compares m bytes, through the fold table when one is given and exactly otherwise.
    auto same = [&](const uint8_t* p, const uint8_t* n, size_t m, const ByteFold* f) {
        for (size_t i = 0; i < m; i++)
            if (f ? f->up[p[i]] != f->up[n[i]] : p[i] != n[i])
                return false;
        return true;
    };
    // An empty needle (m = 0) finds the first non-zero byte at or after from. Otherwise a match
    // must start at or after from and fit inside end.
    auto plain_fwd = [&](uint32_t from, const uint8_t* n, size_t m, const ByteFold* f) -> int64_t {
        for (uint32_t i = from; i < end; i++)
            if (m ? i + m <= end && same(data + i, n, m, f) : data[i] != 0)
                return i;
        return -1;
    };
    // A match must end at or before from, so with from 10 and a needle of 3 the starts run from 8
    // down to 0. limit also cuts at end, so from beyond the data scans back from the end.
    auto plain_back = [&](uint32_t from, const uint8_t* n, size_t m, const ByteFold* f) -> int64_t {
        uint32_t limit = std::min(from + 1, end);
        for (int64_t i = (int64_t)limit - (m ? (int64_t)m : 1); i >= 0; i--)
            if (m ? same(data + i, n, m, f) : data[i] != 0)
                return i;
        return -1;
    };
    // Needles are slices of the data itself, so each one occurs at least once. 183 + 17 = 200 puts
    // the longest slice flush against end. "aBa" needs folding to match mixed case.
    std::vector<std::vector<uint8_t>> needles = {{}};
    for (size_t m : {1, 2, 3, 5, 17})
        for (uint32_t at : {0u, 7u, 40u, 183u})
            needles.emplace_back(data + at, data + at + m);
    needles.push_back({'a', 'B', 'a'});
    memcpy(data + end, "abAB", 3);  // behind the end: a match there must not count
    for (const auto& n : needles)
        for (const ByteFold* f : std::initializer_list<const ByteFold*>{nullptr, &fold})
            for (uint32_t from = 0; from < end + 3; from++) {
                SCOPED_TRACE(testing::Message() << "needle of " << n.size() << " from " << from
                                                << (f ? " folded" : ""));
                EXPECT_EQ(binary_search_fwd(data, from, end, n.data(), n.size(), f),
                          plain_fwd(from, n.data(), n.size(), f));
                EXPECT_EQ(binary_search_back(data, from, end, n.data(), n.size(), f),
                          plain_back(from, n.data(), n.size(), f));
            }
}

TEST_F(BinaryTest, CountAndReplace)
{
    int32_t h = alloc(40);
    // "aaaa-abab-aaa" has 13 bytes, and the 40-byte buffer leaves room for growth.
    memcpy(buf(h)->data, "aaaa-abab-aaa", 13);
    buf(h)->eod = 13;
    // "aaaa" gives matches at 0 and 2, and "aaa" one at 10. The scan moves past each match, so 1
    // and 11 do not count.
    EXPECT_EQ(num("binarystrcnt", {I(h), I(0), I(12), S("aa")}), 3) << "not overlapping";
    EXPECT_EQ(num("binarystrcnt", {I(h), I(12), I(0), S("aa")}), 3) << "offsets in either order";
    EXPECT_EQ(num("binarystrcnt", {I(h), I(0), I(12), S("AA")}), 0) << "case counts";
    EXPECT_EQ(num("binarystrcnt", {I(h), I(0), I(12), S("")}), 0);
    // Matches must start between offsets 1 and 10: one at 1 and one at 10, though the one at 10
    // runs on to 11.
    EXPECT_EQ(num("binarystrcnt", {I(h), I(1), I(10), S("aa")}), 2) << "starts within the offsets";
    // The match at 11 ends at 12, still inside the EOD 13.
    EXPECT_EQ(num("binarystrcnt", {I(h), I(11), I(12), S("aa")}), 1) << "ends within the EOD";
    EXPECT_EQ(num("binarystrcnt", {I(h), I(0), I(12), S("ab")}), 2);

    // Last argument 0: case is folded, so "AB" finds both "ab". Each shrinks to "X", and 13 bytes
    // become 11.
    EXPECT_EQ(num("binaryreplace", {I(h), S("AB"), S("X"), I(0)}), 2);
    EXPECT_EQ(data_of(h), "aaaa-XX-aaa");
    // The freed byte at the old data's tail is zeroed, not left as it was.
    EXPECT_EQ(buf(h)->data[11], 0) << "no stale bytes behind the EOD";
    // With case respected, "AB" no longer occurs anywhere.
    EXPECT_EQ(num("binaryreplace", {I(h), S("AB"), S("X"), I(1)}), 0);
    // Seven 'a' bytes each grow from 1 to 3 bytes: 11 + 14 = 25 bytes, which fits in 40.
    EXPECT_EQ(num("binaryreplace", {I(h), S("a"), S("<a>"), I(1)}), 7);
    EXPECT_EQ(data_of(h), "<a><a><a><a>-XX-<a><a><a>");
    // Each "<a>" is removed: 25 - 21 = 4 bytes remain.
    EXPECT_EQ(num("binaryreplace", {I(h), S("<a>"), S(""), I(1)}), 7);
    EXPECT_EQ(data_of(h), "-XX-");
    // An empty search text replaces nothing and leaves the data alone.
    EXPECT_EQ(num("binaryreplace", {I(h), S(""), S("y"), I(1)}), 0);
    EXPECT_EQ(data_of(h), "-XX-");
}

// Hand-checked layouts: the key "ab" hashes to 'a' + 2 * 'b'... see below.
TEST_F(BinaryTest, HashRecordsLayout)
{
    // 10 records of 8 bytes, key of 4 bytes at offset 2. h("ab") =
    // 'b' + 2 * 'a' = 98 + 194 = 292; 292 mod 9 = 4: record 4, offset 32.
    int32_t h = alloc(84);  // 4 bytes left over, never touched
    // Record 4 starts at 4 * 8 = 32, the key goes at 32 + 2 = 34, and the two-byte key is followed
    // by a zero.
    EXPECT_EQ(num("binaryhashrec", {I(h), I(8), I(2), I(4), S("ab")}), 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data) + 34, 3), std::string("ab\0", 3));
    // After the call the EOD covers the whole 84 bytes, the 4 spare bytes included.
    EXPECT_EQ(buf(h)->eod, 84u);
    // "ba" = 'a' + 2 * 'b' = 97 + 196 = 293 -> slot 5.
    EXPECT_EQ(num("binaryhashrec", {I(h), I(8), I(2), I(4), S("ba")}), 40);
    // "wxyz" = ((119 * 2 + 120) * 2 + 121) * 2 + 122 = 1796 -> slot 5, taken:
    // probed on to 6. A key of the full size has no terminator.
    EXPECT_EQ(num("binaryhashrec", {I(h), I(8), I(2), I(4), S("wxyz")}), 48);
    // The record at 48 holds the key at 50 to 53, and its last two bytes stay zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data) + 50, 6), std::string("wxyz\0\0", 6));
    // A signed byte: "\xFF" hashes to -1, 4294967295 mod 9 = 3.
    EXPECT_EQ(num("binaryhashrec", {I(h), I(8), I(2), I(4), S("\xFF")}), 24);
    // Six more keys fill the ten slots, each its own; a key present returns
    // its record; an eleventh key finds no room.
    std::vector<int32_t> seen = {32, 40, 48, 24};
    for (int i = 0; i < 6; i++)
        seen.push_back(num("binaryhashrec", {I(h), I(8), I(2), I(4), S(std::string{'k', char('0' + i)})}));
    std::vector<int32_t> sorted = seen;
    std::sort(sorted.begin(), sorted.end());
    // The ten offsets, sorted, are exactly one for each record.
    EXPECT_EQ(sorted, (std::vector<int32_t>{0, 8, 16, 24, 32, 40, 48, 56, 64, 72}));
    EXPECT_EQ(call("binaryhashrec", {I(h), I(8), I(2), I(4), S("new")}).error, MSG_BINHASH_FULL);
    // Keys are hashed as given and compared without regard to case: in the
    // full table the probe passes every record.
    EXPECT_EQ(num("binaryhashrec", {I(h), I(8), I(2), I(4), S("K3")}), seen[7]);
    EXPECT_EQ(num("binaryhashrec", {I(h), I(8), I(2), I(4), S("WXYZ")}), 48);
    // The 4 bytes behind the last record stay zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data) + 80, 4), std::string(4, '\0'));

    // One record: always slot 0.
    int32_t one = alloc(5);
    // A single 5-byte record: the key "x" fills slot 0, and a second, different key finds no room.
    EXPECT_EQ(num("binaryhashrec", {I(one), I(5), I(0), I(5), S("x")}), 0);
    EXPECT_EQ(call("binaryhashrec", {I(one), I(5), I(0), I(5), S("y")}).error, MSG_BINHASH_FULL);
}

TEST_F(BinaryTest, SortLayouts)
{
    // Records of 4 bytes: a 2-byte key at offset 1 between two tag bytes.
    int32_t h = alloc(18);  // four records and 2 bytes left alone
    const uint8_t recs[] = {'A', 0x02, 0x01, 'a', 'B', 0xFF, 0x00, 'b',
                            'C', 0x01, 0x01, 'c', 'D', 0x00, 0x01, 'd', 'x', 'y'};
    // The EOD is left at 0 before the sort. The sort sets it.
    memcpy(buf(h)->data, recs, sizeof recs);
    // Flag 2 takes 16-bit keys in little-endian order, whatever the key size: A 0x0102, B 0x00FF,
    // C 0x0101 and D 0x0100, ascending B D C A.
    EXPECT_EQ(num("binarysort", {I(h), I(4), I(1), I(99), I(2)}), 1) << "@WORD2: the width decides";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data), 18),
              std::string("B\xFF\x00" "bD\x00\x01" "dC\x01\x01" "cA\x02\x01" "axy", 18));
    // The EOD ends after the last whole record (4 * 4 = 16), and the two bytes "xy" behind it stay
    // in place.
    EXPECT_EQ(buf(h)->eod, 16u);
    // Flag 16 reverses the order, so A, with the largest key, comes first.
    EXPECT_EQ(num("binarysort", {I(h), I(4), I(1), I(2), I(2 | 16)}), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data), 4), "A\x02\x01" "a");
    // The key is the single byte at offset 1: A 02, B FF, C 01 and D 00. FF sorting last shows the
    // bytes compare as unsigned.
    EXPECT_EQ(num("binarysort", {I(h), I(4), I(1), I(1), I(1)}), 1) << "@WORD1";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data), 1) +
                  (char)buf(h)->data[4] + (char)buf(h)->data[8] + (char)buf(h)->data[12],
              "DCAB");

    // Strings: case ignored first, then respected.
    int32_t s = alloc(12);
    // Four 3-byte records "bb", "a", "Ab" and "aa" end in "a", "aa", "Ab", "bb". Folded, "aa"
    // comes before "ab", and "Ab" then sorts after "aa".
    memcpy(buf(s)->data, "bb\0a\0\0Ab\0aa\0", 12);
    EXPECT_EQ(num("binarysort", {I(s), I(3), I(0), I(3), I(0)}), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(s)->data), 12),
              std::string("a\0\0aa\0Ab\0bb\0", 12));

    // Doubles, descending; four-byte words.
    int32_t d = alloc(24);
    double v[] = {1.5, -3.0, 100.25};
    memcpy(buf(d)->data, v, sizeof v);
    // Flag 8 compares the key as a double, and 16 makes the order descending.
    EXPECT_EQ(num("binarysort", {I(d), I(8), I(0), I(8), I(8 | 16)}), 1);
    memcpy(v, buf(d)->data, sizeof v);
    EXPECT_EQ(v[0], 100.25);
    EXPECT_EQ(v[1], 1.5);
    EXPECT_EQ(v[2], -3.0);
    int32_t w = alloc(16);
    uint32_t words[] = {0x80000000u, 5, 0xFFFFFFFFu, 0};
    memcpy(buf(w)->data, words, sizeof words);
    // Flag 4 compares unsigned words: 0, 5, 0x80000000, 0xFFFFFFFF. Signed words would put
    // 0x80000000 first.
    EXPECT_EQ(num("binarysort", {I(w), I(4), I(0), I(4), I(4)}), 1) << "unsigned";
    memcpy(words, buf(w)->data, sizeof words);
    EXPECT_EQ(words[0], 0u);
    EXPECT_EQ(words[1], 5u);
    EXPECT_EQ(words[2], 0x80000000u);
    EXPECT_EQ(words[3], 0xFFFFFFFFu);
}

TEST_F(BinaryTest, Translate)
{
    // 131072 bytes = 65536 entries of two bytes, enough for the largest table in mode 3.
    int32_t data = alloc(8), table = alloc(131072);
    memcpy(buf(data)->data, "abc", 3);
    buf(data)->eod = 3;
    // Mode 0 takes a 256-byte table, one output byte for each input byte.
    for (int i = 0; i < 256; i++)
        buf(table)->data[i] = (uint8_t)toupper(i);
    buf(table)->eod = 256;
    EXPECT_EQ(num("binaryxlate", {I(data), I(table), I(0)}), 3);
    EXPECT_EQ(data_of(data), "ABC");
    // Mode 1: byte to two bytes (here the byte and a '.').
    for (int i = 0; i < 256; i++) {
        buf(table)->data[2 * i] = (uint8_t)i;
        buf(table)->data[2 * i + 1] = '.';
    }
    buf(table)->eod = 512;
    // Each byte becomes its two-byte entry, so 3 bytes grow to 6.
    EXPECT_EQ(num("binaryxlate", {I(data), I(table), I(1)}), 6);
    EXPECT_EQ(data_of(data), "A.B.C.");
    // Doubling again would need 12 bytes in an 8-byte buffer, so the call is refused and the data
    // is left as it was.
    EXPECT_EQ(call("binaryxlate", {I(data), I(table), I(1)}).error, MSG_BINXLATE_NO_SPACE);
    EXPECT_EQ(data_of(data), "A.B.C.");
    // Mode 2: the unit "A." (0x2E41) to one byte.
    memset(buf(table)->data, '?', 65536);
    buf(table)->data[0x2E41] = 'a';
    buf(table)->eod = 65536;
    EXPECT_EQ(num("binaryxlate", {I(data), I(table), I(2)}), 3);
    EXPECT_EQ(data_of(data), "a??");
    // The data is now 3 bytes, which is not a whole number of units.
    EXPECT_EQ(call("binaryxlate", {I(data), I(table), I(2)}).error, MSG_BINXLATE_ODD_DATA);
    // Mode 3: unit to unit, entry i at byte 2i.
    buf(data)->eod = 2;  // "a?" = 0x3F61
    buf(table)->eod = 131072;
    buf(table)->data[2 * 0x3F61] = 'o';
    buf(table)->data[2 * 0x3F61 + 1] = 'k';
    // One 2-byte unit in, its 2-byte entry out: "ok".
    EXPECT_EQ(num("binaryxlate", {I(data), I(table), I(3)}), 2);
    EXPECT_EQ(data_of(data), "ok");
    buf(data)->eod = 0;
    // Empty data translates to nothing and answers 0.
    EXPECT_EQ(num("binaryxlate", {I(data), I(table), I(3)}), 0);
}

TEST_F(BinaryTest, ChecksumsOfKnownData)
{
    int32_t h = alloc(64);
    memcpy(buf(h)->data, "123456789", 9);
    buf(h)->eod = 9;
    // The standard check values of "123456789".
    EXPECT_EQ(text("binarychecksum", {I(h), I(2)}), "cbf43926");
    EXPECT_EQ(text("binarychecksum", {I(h), I(1)}), "bb3d");
    EXPECT_EQ(text("binarychecksum", {I(h), I(0)}), "25f9e794-323b4538-85f5181f-1b624d0b");
    // Empty data: modes 1 and 2 answer zeros, with the leading zeros kept to the full width.
    buf(h)->eod = 0;
    EXPECT_EQ(text("binarychecksum", {I(h), I(0)}), "d41d8cd9-8f00b204-e9800998-ecf8427e");
    EXPECT_EQ(text("binarychecksum", {I(h), I(1)}), "0000");
    EXPECT_EQ(text("binarychecksum", {I(h), I(2)}), "00000000");
    buf(h)->data[0] = 0;
    buf(h)->eod = 1;  // one zero byte: CRC-32 d202ef8d
    EXPECT_EQ(text("binarychecksum", {I(h), I(2)}), "d202ef8d");
    buf(h)->data[0] = 'a';  // "a": e8b7be43
    EXPECT_EQ(text("binarychecksum", {I(h), I(2)}), "e8b7be43");
}

TEST_F(BinaryTest, CompressionRoundTripAndDamage)
{
    int32_t src = alloc(10000), z = alloc(10000), out = alloc(10000);
    // A repeating 13-byte pattern compresses far below 9000 bytes, so the result must fall under
    // 200.
    for (int i = 0; i < 9000; i++)
        buf(src)->data[i] = (uint8_t)("banana bread "[i % 13]);
    buf(src)->eod = 9000;
    // The third argument is the compression level. The call answers the stream length and sets the
    // target's EOD to it.
    int32_t n = num("binarycomp", {I(src), I(z), I(9)});
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 200);
    EXPECT_EQ(buf(z)->eod, (uint32_t)n);
    // An independent decoder agrees.
    std::string plain(9000, 0);
    uLongf len = 9000;
    // zlib's own uncompress reads the stream, so binarycomp writes a plain zlib stream.
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(plain.data()), &len, buf(z)->data, n), Z_OK);
    EXPECT_EQ(plain, data_of(src));
    EXPECT_EQ(num("binaryuncomp", {I(z), I(out)}), 9000);
    EXPECT_EQ(data_of(out), data_of(src));

    // In place, and an empty source.
    EXPECT_EQ(num("binarycomp", {I(out), I(out), I(1)}), num("binarycomp", {I(src), I(z), I(1)}));
    EXPECT_EQ(num("binaryuncomp", {I(out), I(out)}), 9000);
    EXPECT_EQ(data_of(out), data_of(src));
    // An empty source still yields a stream, which decompresses to 0 bytes.
    buf(src)->eod = 0;
    n = num("binarycomp", {I(src), I(z), I(6)});
    EXPECT_EQ(num("binaryuncomp", {I(z), I(out)}), 0);
    buf(src)->eod = 9000;

    // Truncated, damaged, too large for the target: refused, target intact.
    n = num("binarycomp", {I(src), I(z), I(6)});
    // The Q fill and EOD 7 make any write by a refused call visible across the whole allocation.
    memset(buf(out)->data, 'Q', 10000);
    buf(out)->eod = 7;
    int32_t small = alloc(8);
    struct Damage {
        const char* what;
        int32_t target;
        std::function<void()> spoil, heal;
    };
    // The byte at the middle is kept so that the flip can be undone exactly.
    uint8_t saved = buf(z)->data[n / 2];
    const Damage cases[] = {
        {"truncated", out, [&] { buf(z)->eod = n - 3; }, [&] { buf(z)->eod = n; }},
        {"cut short", out, [&] { buf(z)->eod = n / 2; }, [&] { buf(z)->eod = n; }},
        {"byte flipped", out, [&] { buf(z)->data[n / 2] ^= 0x5A; },
         [&] { buf(z)->data[n / 2] = saved; }},
        {"header", out, [&] { buf(z)->data[0] = 0; }, [&] { buf(z)->data[0] = 0x78; }},
        {"target too small", small, [] {}, [] {}},
    };
    // Each case spoils the stream, snapshots the target's whole allocation and EOD, expects the
    // refusal, checks the snapshot and heals again, so the cases do not leak into each other.
    for (const Damage& d : cases) {
        d.spoil();
        std::string before(reinterpret_cast<char*>(buf(d.target)->data), buf(d.target)->size);
        uint32_t eod = buf(d.target)->eod;
        EXPECT_EQ(call("binaryuncomp", {I(z), I(d.target)}).error, MSG_BINUNCOMP_FAILED) << d.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(d.target)->data), buf(d.target)->size),
                  before)
            << d.what;
        EXPECT_EQ(buf(d.target)->eod, eod);
        d.heal();
    }
    // After all the heals, the stream decompresses whole again.
    EXPECT_EQ(num("binaryuncomp", {I(z), I(out)}), 9000) << "healed";
    // The compressed stream does not fit in 8 bytes.
    EXPECT_EQ(call("binarycomp", {I(src), I(small), I(6)}).error, MSG_BINCOMP_FAILED);
}

TEST_F(BinaryTest, FilesReadBackThroughTheSystem)
{
    std::string p = path("round.bin");
    int32_t h = alloc(32);
    memcpy(buf(h)->data, "head\0tail", 9);
    buf(h)->eod = 9;
    // All 9 bytes are written, the zero among them.
    EXPECT_EQ(num("binarywrite", {I(h), S(p)}), 9);
    EXPECT_EQ(file(p), std::string("head\0tail", 9));
    int32_t g = alloc(9);
    // g's EOD of 3 is overwritten by the read, not added to.
    buf(g)->eod = 3;
    EXPECT_EQ(num("binaryread", {I(g), S(p)}), 9) << "a file exactly the size fits";
    EXPECT_EQ(data_of(g), std::string("head\0tail", 9));
    // put_file truncates, so the read answers 0 and the EOD drops to 0.
    put_file(p, "");
    EXPECT_EQ(num("binaryread", {I(g), S(p)}), 0);
    EXPECT_EQ(buf(g)->eod, 0u);

    // The ranged forms.
    put_file(p, "0123456789");
    memset(buf(h)->data, '.', 32);
    // The dots fill the whole buffer and the EOD is 4, so the placement and EOD changes below can
    // be seen.
    buf(h)->eod = 4;
    // File bytes 3 to 6 ("3456") go to offsets 2 to 5, and the EOD rises from 4 to 6.
    EXPECT_EQ(num("binaryreadex", {I(h), I(2), S(p), I(3), I(4)}), 4);
    EXPECT_EQ(data_of(h), "..3456");
    // Only 2 bytes lie past file offset 8. They land at 20 and 21, and the EOD rises to 22,
    // leaving the dots at 6 to 19 inside the data.
    EXPECT_EQ(num("binaryreadex", {I(h), I(20), S(p), I(8), I(10)}), 2) << "what the file has";
    EXPECT_EQ(buf(h)->eod, 22u);
    // File offset 10 equals the file size, so nothing is read. Offset 11 is refused in the refusal
    // table.
    EXPECT_EQ(num("binaryreadex", {I(h), I(0), S(p), I(10), I(5)}), 0);
    // Count -1 reads from file offset 5 to the end: "56789" at 10 to 14.
    EXPECT_EQ(num("binaryreadex", {I(h), I(10), S(p), I(5), I(-1)}), 5) << "the rest";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf(h)->data) + 10, 5), "56789");
    // h[2..4] is "345". It replaces file bytes 1 to 3, and the file keeps its length.
    EXPECT_EQ(num("binarywriteex", {I(h), I(2), S(p), I(1), I(3)}), 3);
    EXPECT_EQ(file(p), "0345456789") << "written in place, not truncated";
    // File offset -1 appends. Count -1 takes h from 20 up to its EOD 22: "89".
    EXPECT_EQ(num("binarywriteex", {I(h), I(20), S(p), I(-1), I(-1)}), 2);
    EXPECT_EQ(file(p), "034545678989") << "-1: at the end of the file, up to the EOD";
    // File offset 12 equals the file size, so h[0], a dot, is appended.
    EXPECT_EQ(num("binarywriteex", {I(h), I(0), S(p), I(12), I(1)}), 1);
    EXPECT_EQ(file(p), "034545678989.");
    std::string fresh = path("fresh.bin");
    // The missing file is created, and h[2..3] is "34".
    EXPECT_EQ(num("binarywriteex", {I(h), I(2), S(fresh), I(0), I(2)}), 2);
    EXPECT_EQ(file(fresh), "34") << "made when missing";
    // A UTF-16 name.
    Result wide = call("binaryread", {I(g), W(dir + "\\fresh.bin")});
    EXPECT_EQ(wide.error, 0);
    EXPECT_EQ(data_of(g), "34");
}

TEST_F(BinaryTest, ConvertBetweenEncodings)
{
    int32_t h = alloc(64);
    // Arguments after the handle: source type, target type, code page and byte-order mark. From
    // the results, type 0 is code-page text, 1 UTF-16LE, 2 UTF-8 and 3 UTF-16BE.
    const char latin[] = "Gr\xFC\xDF" "e";  // "Grüße" in code page 1252
    memcpy(buf(h)->data, latin, 5);
    buf(h)->eod = 5;
    // ü and ß each take two bytes in UTF-8, so 5 bytes become 7.
    EXPECT_EQ(num("binaryconvert", {I(h), I(0), I(2), I(1252), I(0)}), 7);
    EXPECT_EQ(data_of(h), "Gr\xC3\xBC\xC3\x9F" "e");
    // The mark flag 1 adds FF FE before the five characters: 2 + 10 = 12 bytes.
    EXPECT_EQ(num("binaryconvert", {I(h), I(2), I(1), I(0), I(1)}), 12);
    EXPECT_EQ(data_of(h), std::string("\xFF\xFEG\0r\0\xFC\0\xDF\0e\0", 12));
    // To big-endian with no mark: 10 bytes, each pair swapped.
    EXPECT_EQ(num("binaryconvert", {I(h), I(1), I(3), I(0), I(0)}), 10) << "the mark is dropped";
    EXPECT_EQ(data_of(h), std::string("\0G\0r\0\xFC\0\xDF\0e", 10));
    // Code page 0 means the engine's code page, set to 1252 in SetUp, so the original bytes come
    // back.
    EXPECT_EQ(num("binaryconvert", {I(h), I(3), I(0), I(0), I(0)}), 5) << "the engine's code page";
    EXPECT_EQ(data_of(h), latin);
    // Same source and target type: the code page 437 is not applied, and the bytes and their count
    // stay as they were.
    EXPECT_EQ(num("binaryconvert", {I(h), I(0), I(0), I(437), I(0)}), 5);
    EXPECT_EQ(data_of(h), latin) << "same type: unchanged";

    memcpy(buf(h)->data, "\xC3\x28", 2);  // not UTF-8
    buf(h)->eod = 2;
    // C3 opens a two-byte sequence, but 28 cannot continue it.
    EXPECT_EQ(call("binaryconvert", {I(h), I(2), I(1), I(0), I(0)}).error, MSG_BINCONVERT_BAD_DATA);
    buf(h)->eod = 1;
    // A single byte cannot be UTF-16 data.
    EXPECT_EQ(call("binaryconvert", {I(h), I(1), I(0), I(0), I(0)}).error, MSG_BINCONVERT_BAD_DATA);
    buf(h)->eod = 0;
    // Empty data with the mark flag gives only the two mark bytes.
    EXPECT_EQ(num("binaryconvert", {I(h), I(0), I(1), I(0), I(1)}), 2) << "just the mark";
}

TEST_F(BinaryTest, TagsWalkAnHtmlFixture)
{
    int32_t h = alloc(80);
    const char page[] = "<p>one</P> <b>x</b> <P>two <i>2</i></p><p>open";
    memcpy(buf(h)->data, page, sizeof page - 1);
    buf(h)->eod = sizeof page - 1;
    // The tag structure is plain text that the caller threads through every later call: find
    // returns the next structure, and extr, index and len read the section it names.
    std::string t = text("binarytaginit", {I(h), S("<p>"), S("</p>")});
    EXPECT_EQ(t, "002D" "0002" "00000000" "0049" "0003" "0004" "00000000" "<p> </p> ");
    t = text("binarytagfind", {S(t)});
    EXPECT_EQ(t, "002D" "0002" "00000000" "0046" "0003" "0004" "00000003" "<p> </p> ");
    // Mode 0 gives the inner text and mode 1 the whole section, tags included. The closing "</P>"
    // matched "</p>", so tags are matched without regard to case.
    EXPECT_EQ(text("binarytagextr", {S(t), I(0)}), "one");
    EXPECT_EQ(text("binarytagextr", {S(t), I(1)}), "<p>one</P>");
    // Mode 0 gives where the inner text starts and how long it is (3, 3). Mode 1 gives the same
    // for the whole section (0, 10).
    EXPECT_EQ(num("binarytagindex", {S(t), I(0)}), 3);
    EXPECT_EQ(num("binarytagindex", {S(t), I(1)}), 0);
    EXPECT_EQ(num("binarytaglen", {S(t), I(0)}), 3);
    EXPECT_EQ(num("binarytaglen", {S(t), I(1)}), 10);
    // The next find passes over "<b>x</b>" and takes the "<P>" section at 20.
    t = text("binarytagfind", {S(t)});
    EXPECT_EQ(text("binarytagextr", {S(t), I(0)}), "two <i>2</i>");
    EXPECT_EQ(num("binarytagindex", {S(t), I(1)}), 20);
    EXPECT_EQ(call("binarytagindex", {S(t), I(2)}).error, MSG_BINTAG_BAD_MODE);
    EXPECT_EQ(call("binarytaglen", {S(t), I(-1)}).error, MSG_BINTAG_BAD_MODE);

    // Replacing the section (tags included) goes on behind the new text.
    t = text("binarytagrepl", {S(t), S("[2]")});
    EXPECT_EQ(data_of(h), "<p>one</P> <b>x</b> [2]<p>open");
    EXPECT_EQ(text("binarytagfind", {S(t)}), "") << "the last <p> has no end";
    // The structure now points at no section, so a replace is refused and the data stays as it
    // was.
    EXPECT_EQ(call("binarytagrepl", {S(t), S("")}).error, MSG_BINTAG_BAD_STRUCT) << "no section";
    EXPECT_EQ(data_of(h), "<p>one</P> <b>x</b> [2]<p>open");

    // A damaged structure, a freed buffer, a buffer that shrank under it.
    std::string u = text("binarytagfind", {S(text("binarytaginit", {I(h), S("<B>"), S("</b>")}))});
    EXPECT_EQ(text("binarytagextr", {S(u), I(0)}), "x");
    std::string bad = u;
    // Changing the first character is enough to refuse the structure.
    bad[0] = 'Z';
    EXPECT_EQ(call("binarytagfind", {S(bad)}).error, MSG_BINTAG_BAD_STRUCT);
    // A structure one character short is refused as well.
    EXPECT_EQ(call("binarytagfind", {S(u.substr(0, u.size() - 1))}).error, MSG_BINTAG_BAD_STRUCT);
    // EOD 15 ends inside the "<b>x</b>" section at 11 to 18, so extracting it is refused.
    buf(h)->eod = 15;
    EXPECT_EQ(call("binarytagextr", {S(u), I(0)}).error, MSG_BINTAG_BAD_STRUCT);
    binary_free(ctx, h);
    // The handle inside the structure is checked before anything is read through it.
    EXPECT_EQ(call("binarytagfind", {S(u)}).error, MSG_BIN_BAD_HANDLE);

    int32_t tiny = alloc(8);
    memcpy(buf(tiny)->data, "<a>b</a>", 8);
    buf(tiny)->eod = 8;
    std::string s = text("binarytagfind", {S(text("binarytaginit", {I(tiny), S("<a>"), S("</a>")}))});
    // Replacing the 8-byte section with 9 bytes needs one byte more than the 8-byte buffer holds,
    // so the call is refused and the data left as it was.
    EXPECT_EQ(call("binarytagrepl", {S(s), S("123456789")}).error, MSG_BINTAGREPL_NO_SPACE);
    EXPECT_EQ(data_of(tiny), "<a>b</a>");
}

TEST_F(BinaryTest, InfoAndOleType)
{
    // Mode 0 answers the size, mode 2 the EOD and mode 1 the data address cut to 32 bits.
    EXPECT_EQ(num("binarybufinfo", {HA, I(0)}), 16);
    EXPECT_EQ(num("binarybufinfo", {HA, I(2)}), 10);
    EXPECT_EQ(num("binarybufinfo", {HA, I(1)}), (int32_t)(uintptr_t)buf(a)->data);
    // Mode -1 asks whether the argument is a live buffer handle: HA is, the freed HX is not.
    EXPECT_EQ(num("binarybufinfo", {HA, I(-1)}), 1);
    EXPECT_EQ(num("binarybufinfo", {HX, I(-1)}), 0);
    // The same number without the buffer mark is not a handle. Mode -1 answers 0, while mode 0
    // refuses it.
    EXPECT_EQ(num("binarybufinfo", {I(a), I(-1)}), 0) << "a plain number is no handle";
    EXPECT_EQ(call("binarybufinfo", {I(a), I(0)}).error, MSG_BIN_BAD_HANDLE);
    EXPECT_EQ(num("binarybufinfo", {S("x"), I(-1)}), 0);

    // 311 splits into direction 3 and type 11. The refusal table shows that 50 (no hundreds) and
    // 200 (no type) are refused.
    EXPECT_EQ(num("binaryoletype", {HA, I(311)}), 1);
    EXPECT_EQ(buf(a)->ole_dir, 3);
    EXPECT_EQ(buf(a)->ole_type, 11);
    // 0 sets the type back to 0.
    EXPECT_EQ(num("binaryoletype", {HA, I(0)}), 1);
    EXPECT_EQ(buf(a)->ole_type, 0);
}

// The real clipboard, checked through the system's own calls.
TEST_F(BinaryTest, ClipboardRoundTrip)
{
    // The clipboard needs an owner window to set data, so a message-only STATIC window is made for
    // the call. After a successful SetClipboardData the system owns the memory.
    auto system_put = [](UINT format, const std::string& bytes) {
        HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
        memcpy(GlobalLock(m), bytes.data(), bytes.size());
        GlobalUnlock(m);
        HWND w = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_TRUE(OpenClipboard(w));
        EmptyClipboard();
        EXPECT_NE(SetClipboardData(format, m), nullptr);
        CloseClipboard();
        DestroyWindow(w);
    };
    // GlobalSize can exceed the bytes that were put, so callers compare only a prefix.
    auto system_get = [](UINT format) {
        std::string s = "<none>";
        if (!OpenClipboard(nullptr))
            return std::string("<closed>");
        if (HANDLE h = GetClipboardData(format)) {
            s.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
            GlobalUnlock(h);
        }
        CloseClipboard();
        return s;
    };

    int32_t h = alloc(64);
    memcpy(buf(h)->data, "clip text", 9);
    buf(h)->eod = 9;
    // CF_TEXT: the call answers the 9 data bytes, and the system copy carries a zero after them.
    EXPECT_EQ(num("binaryclipput", {I(h), I(CF_TEXT)}), 9);
    EXPECT_EQ(system_get(CF_TEXT).substr(0, 10), std::string("clip text\0", 10))
        << "a text format gets its terminator";

    // A private format keeps every byte, zeros included.
    UINT mine = RegisterClipboardFormatA("KOR binary test");
    const std::string raw("\0\1\2zero\0", 8);
    system_put(mine, raw);
    // The dots make any byte the read fails to write visible.
    memset(buf(h)->data, '.', 64);
    EXPECT_EQ(num("binaryclipget", {I(h), I((int32_t)mine)}), 8);
    EXPECT_EQ(data_of(h), raw);
    EXPECT_EQ(num("binaryclipput", {I(h), I((int32_t)mine)}), 8);
    EXPECT_EQ(system_get(mine).substr(0, 8), raw);

    // Text comes back without its terminator; UTF-16 as its bytes.
    system_put(CF_UNICODETEXT, std::string("h\0i\0\0\0", 6));
    EXPECT_EQ(num("binaryclipget", {I(h), I(CF_UNICODETEXT)}), 4);
    EXPECT_EQ(data_of(h), std::string("h\0i\0", 4));

    // Absent and oversized data: refused, the buffer as it was.
    system_put(mine, std::string(65, 'x'));
    EXPECT_EQ(call("binaryclipget", {I(h), I((int32_t)mine)}).error, MSG_BINCLIPGET_TOO_LARGE);
    EXPECT_EQ(data_of(h), std::string("h\0i\0", 4));
    // system_put emptied the clipboard, so CF_DIF is absent.
    EXPECT_EQ(call("binaryclipget", {I(h), I(CF_DIF)}).error, MSG_BINCLIPGET_NO_FORMAT);
    EXPECT_EQ(data_of(h), std::string("h\0i\0", 4));
}

// Buffers are freed at the end of every run: a thousand runs that allocate
// a megabyte each and forget it cost no memory, and each starts with the
// whole table free.
TEST(BinaryRuns, ForgottenBuffersFreedAtRunEndAndRelease)
{
    // The handshake must come first, then the context, the variable table and the heap, in this
    // order, before any script can run.
    ASSERT_EQ(DoDaDllInit(nullptr, nullptr, KOR_HOST_INTERFACE << 8, KORINIT_HANDSHAKE, 0, nullptr,
                          nullptr, 0),
              KOR_HANDSHAKE_ANSWER);
    // The context block is zero-filled. The test reads its binary table directly through
    // GlobalLock.
    HGLOBAL ctx_block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, KOR_CONTEXT_BYTES);
    // The answer is a slot count, used below to size the variable table at 200 bytes a slot.
    int32_t slot = DoDaDllInit(nullptr, ctx_block, 0, KORINIT_CONTEXT,
                               (uintptr_t)GetModuleHandleA(nullptr), "KOR", nullptr, 0);
    ASSERT_GT(slot, 0);
    HGLOBAL vars = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, (SIZE_T)slot * 200);
    ASSERT_TRUE(DoDaDllInit(nullptr, ctx_block, (uintptr_t)vars, KORINIT_VARTABLE, 200, "KOR",
                            "KOR.INI", 0));
    // Reserves 1 MiB but commits only the first 64 KiB, the size handed to the engine in the heap
    // call.
    void* heap = VirtualAlloc(nullptr, 1 << 20, MEM_RESERVE, PAGE_READWRITE);
    VirtualAlloc(heap, 65536, MEM_COMMIT, PAGE_READWRITE);
    // Static, so its address stays valid for the whole test even if the engine keeps the pointer.
    static HostHeapDescriptor desc;
    desc.valid = 1;
    desc.base = heap;
    desc.committed = 65536;
    ASSERT_TRUE(DoDaDllInit(nullptr, ctx_block, (uintptr_t)heap, KORINIT_HEAP, 65536, nullptr,
                            reinterpret_cast<const char*>(&desc), 0));
    // Counts table entries that still hold a block, taking the context lock only while reading.
    auto live = [&] {
        auto* c = static_cast<EngineContext*>(GlobalLock(ctx_block));
        int n = 0;
        for (const BinBuf& e : c->binary)
            n += e.block != nullptr;
        GlobalUnlock(ctx_block);
        return n;
    };
    auto run = [&](const char* text) {
        // Two spare zero bytes from GMEM_ZEROINIT end the script text.
        HGLOBAL script = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, strlen(text) + 2);
        memcpy(GlobalLock(script), text, strlen(text));
        GlobalUnlock(script);
        ProcessDaBatBuffer(nullptr, ctx_block, script, nullptr, nullptr);
        GlobalFree(script);
    };
    // The process's free virtual address space, where megabyte buffers would show up if kept.
    auto free_space = [] {
        MEMORYSTATUSEX m;
        ZeroMemory(&m, sizeof m);
        m.dwLength = sizeof m;
        GlobalMemoryStatusEx(&m);
        return m.ullAvailVirtual;
    };
    {
        auto* c = static_cast<EngineContext*>(GlobalLock(ctx_block));
        c->report_stderr = 1;  // no error box, should the script fail
        GlobalUnlock(ctx_block);
    }
    // Allocates 1 MiB, writes its last byte, and adds a second buffer, freeing neither.
    const char* forgetful = "h = BinaryAlloc(1048576)\nBinaryPoke(h, 1048575, 1)\ng = BinaryAlloc(100)\n";
    // One run before the measurement, so any one-time cost is not counted as a leak.
    run(forgetful);
    uint64_t before = free_space();
    for (int i = 0; i < 1000; i++) {
        run(forgetful);
        ASSERT_EQ(live(), 0) << "run " << i;
    }
    uint64_t after = free_space();
    // A kept megabyte per run would take about 1000 MiB, far beyond the 64 MiB allowed here.
    EXPECT_LT((int64_t)(before - after), 64ll << 20) << "a leak would take a gigabyte";

    // Release frees what a host left between runs.
    {
        auto* c = static_cast<EngineContext*>(GlobalLock(ctx_block));
        // An allocation made straight through the context between runs gets the first handle,
        // since the runs left the table empty.
        EXPECT_EQ(binary_alloc(c, 4096), BINARY_HANDLE_BASE);
        GlobalUnlock(ctx_block);
    }
    EXPECT_EQ(live(), 1);
    DoDaDllInit(nullptr, ctx_block, 0, KORINIT_RELEASE, 0, nullptr, nullptr, 0);
    EXPECT_EQ(live(), 0);
    // The engine is released before its blocks are freed, and the heap goes last.
    GlobalFree(vars);
    GlobalFree(ctx_block);
    VirtualFree(heap, 0, MEM_RELEASE);
}

}  // namespace
