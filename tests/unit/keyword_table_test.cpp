// The built-in keyword table: order, ids, kinds, constants and signatures.
#include "keywords.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Linear, case-sensitive search over all NKEYTOKENS entries by exact strcmp. It returns nullptr
// when no name matches, and every caller asserts against that before dereferencing. Table names
// hold no upper-case letters (checked in RecordsAreWellFormed), so lookups must be written in
// lower case.
const KeywordEntry* find(const char* name)
{
    for (int i = 0; i < NKEYTOKENS; i++)
        if (strcmp(kw_table[i].name, name) == 0)
            return &kw_table[i];
    return nullptr;
}

// The low byte of the count word is the required argument count; 255 there marks a function that
// reads its own argument list. For constants the count word holds the constant itself, so these
// helpers only mean something for non-constants.
uint32_t required(const KeywordEntry* k) { return k->count & 0xFF; }
// The second byte is the optional argument count, so a count word ending in 0x0401 reads as one
// required and four optional arguments, as arrdimension expects.
uint32_t optional(const KeywordEntry* k) { return (k->count >> 8) & 0xFF; }
// Argument type codes are 4-bit fields in one 64-bit word, argument 1 in the lowest nibble, giving
// 16 slots.
uint32_t argcode(const KeywordEntry* k, int arg)  // arg from 1
{
    // Joins the halves so arguments 9 to 16 come from argtypes_hi; RecordsAreWellFormed requires
    // that half to be zero, so those slots always read 0 here.
    uint64_t word = uint64_t(k->argtypes_hi) << 32 | k->argtypes_lo;
    // Argument 3, for example, shifts the word right by 8 and keeps the nibble 0xF.
    return uint32_t(word >> (4 * (arg - 1))) & 0xF;
}

}  // namespace

// Per-record rules: id equals index, so kw_table[id] is that keyword's own entry; the name is
// non-empty and terminated within KEYWORD_NAME_BYTES; namelen matches; no upper-case letters.
TEST(KeywordTable, RecordsAreWellFormed)
{
    // An exact count, so any added or removed keyword fails here and forces a check of the ids
    // quoted in QuotedIds.
    ASSERT_EQ(NKEYTOKENS, 643);
    for (int i = 0; i < NKEYTOKENS; i++) {
        const KeywordEntry& k = kw_table[i];
        SCOPED_TRACE(k.name);
        EXPECT_EQ(k.id, uint32_t(i));
        // strnlen stops at the field size, so an unterminated name reads as KEYWORD_NAME_BYTES and
        // the next assertion stops the test before the name is read further.
        size_t len = strnlen(k.name, KEYWORD_NAME_BYTES);
        ASSERT_LT(len, size_t(KEYWORD_NAME_BYTES));
        EXPECT_GT(len, 0u);
        EXPECT_EQ(k.namelen, int16_t(len));
        for (size_t c = 0; c < len; c++)
            EXPECT_FALSE(k.name[c] >= 'A' && k.name[c] <= 'Z');
        // Only the low 32 bits of the type word may be used, which limits type codes to the first
        // 8 arguments.
        EXPECT_EQ(k.argtypes_hi, 0u);
    }
}

// The table is grouped by first byte and sorted by whole name within a group, with exactly one
// known exception.
TEST(KeywordTable, SortedByFirstCharacterAndByName)
{
    int out_of_order = 0;
    for (int i = 1; i < NKEYTOKENS; i++) {
        const char* prev = kw_table[i - 1].name;
        const char* cur = kw_table[i].name;
        // Comparing as unsigned char puts any first byte above 0x7F after all ASCII bytes,
        // whatever the sign of char.
        ASSERT_LE((unsigned char)prev[0], (unsigned char)cur[0]) << cur;
        // Any other inversion fails the two STREQ checks, so the only accepted out-of-order pair
        // is "binaryand" followed by "binaryallocarray".
        if (strcmp(prev, cur) >= 0) {
            out_of_order++;
            EXPECT_STREQ(prev, "binaryand");
            EXPECT_STREQ(cur, "binaryallocarray");
        }
    }
    // Requiring exactly one means reordering that pair also fails the test.
    EXPECT_EQ(out_of_order, 1);
}

// Ids quoted by the dispatcher's family table, the evaluator's operator
// table, the executor's structure kinds and the native-call functions.
TEST(KeywordTable, QuotedIds)
{
    // Because id equals table index, each pair here also pins the keyword's position in the table.
    struct { const char* name; int id; } cases[] = {
        {"!", 0}, {"!=", 1}, {"&", 2}, {"&&", 3}, {"*", 6}, {"**", 7}, {"+", 8}, {"-", 10},
        {"/", 11}, {":", 12}, {"<", 14}, {"<<", 15}, {"<=", 16}, {"<>", 17}, {"=", 18},
        {"==", 19}, {">", 20}, {">=", 21}, {">>", 22}, {"?oleobject", 26}, {"^", 129},
        {"mod", 423}, {"|", 640}, {"||", 641}, {"~", 642},
        {"for", 372}, {"foreach", 373}, {"switch", 562}, {"while", 594},
        {"about", 130}, {"abs", 131}, {"acos", 132}, {"asin", 153}, {"atan", 164},
        {"ceiling", 227}, {"cos", 245}, {"cosh", 246}, {"exp", 320}, {"fabs", 321},
        {"floor", 371}, {"log10", 417}, {"loge", 419}, {"sin", 527}, {"sinh", 528},
        {"sqrt", 532}, {"tan", 564}, {"tanh", 565}, {"average", 165}, {"max", 420},
        {"min", 422}, {"random", 466}, {"decimals", 259},
        {"addextender", 133}, {"appexist", 134}, {"appwaitclose", 135},
        {"arrayfileget", 136}, {"arrinitialize", 152},
        {"askfiletext", 157}, {"askitemlist", 159}, {"askpassword", 161}, {"askyesno", 163},
        {"askcolor", 154}, {"askfilename", 156}, {"askfont", 158}, {"asktextbox", 162},
        {"buttonnames", 223}, {"binaryalloc", 167}, {"binaryxor", 221}, {"call", 225},
        {"char2num", 228}, {"chrunicodetostring", 236}, {"clipappend", 237}, {"clipput", 241},
        {"computernameget", 242}, {"computernameset", 243},
        {"createobject", 247}, {"getobject", 375}, {"objectaccess", 434},
        {"objecttypeget", 447}, {"datacast", 248},
        {"datetime", 249}, {"delay", 260}, {"getexacttime", 374}, {"gettickcount", 376},
        {"timeadd", 572}, {"timeymdhms", 582},
        {"ddeexecute", 250}, {"ddetimeout", 255}, {"debug", 256}, {"debugtrace", 258},
        {"dialog", 261}, {"dialogprocoptions", 267}, {"dirattrget", 268}, {"dirwindows", 282},
        {"diskexist", 283}, {"diskvolinfo", 288}, {"logdisk", 418},
        {"display", 289}, {"message", 421}, {"pause", 449}, {"itemselect", 411},
        {"textbox", 568}, {"textselect", 570},
        {"dllcall", 290}, {"dllcallbackcreate", 291}, {"dllcallbackdestroy", 292},
        {"dllcallcdecl", 293}, {"dllfree", 294}, {"dllhinst", 295}, {"dllhwnd", 296},
        {"dlllasterror", 297}, {"dllload", 298},
        {"dosversion", 299}, {"version", 589}, {"versiondll", 590}, {"winversion", 632},
        {"dropwild", 301}, {"endsession", 308}, {"exclusive", 316}, {"ignoreinput", 384},
        {"terminate", 566}, {"terminateapp", 567},
        {"environment", 311}, {"envitemize", 313}, {"errorevent", 314}, {"errormode", 315},
        {"lasterror", 416}, {"exetypeinfo", 318}, {"fileappend", 322}, {"fileymdhms", 369},
        {"fileopen", 352}, {"fileread", 356}, {"filewrite", 368}, {"fileclose", 328},
        {"fileget", 339}, {"filegetw", 340}, {"fileput", 354}, {"fileputw", 355},
        {"filedigest", 334}, {"filedigestgetkey", 335}, {"findwindow", 370},
        {"winactivate", 595}, {"winzoom", 637}, {"iconarrange", 379}, {"iconreplace", 382},
        {"inidelete", 385}, {"iniwritepvt", 392}, {"installfile", 393},
        {"int", 394}, {"isfloat", 397}, {"isint", 398}, {"isnumber", 401}, {"num2char", 433},
        {"intcontrol", 395}, {"sendkey", 514}, {"sendkeysto", 516},
        {"iskeydown", 399}, {"keytoggleget", 414}, {"keytoggleset", 415},
        {"waitforkey", 591}, {"waitforkeyex", 592},
        {"itemcount", 402}, {"itemreplace", 410}, {"itemsort", 412}, {"itemsortnc", 413},
        {"mouseclick", 424}, {"mouseplay", 429},
        {"msgtextget", 430}, {"netinfo", 431}, {"parsedata", 448}, {"snapshot", 529},
        {"sysparaminfo", 563}, {"wallpaper", 593}, {"yields", 639},
        {"pipeclientclose", 450}, {"pipeserverwrite", 457},
        {"playmedia", 458}, {"playwaveform", 460}, {"sounds", 530}, {"soundvolume", 531},
        {"regapp", 467}, {"regunloadhive", 499}, {"run", 501}, {"runzoomwait", 512},
        {"shellexecute", 521}, {"print", 461}, {"sendmenusto", 517}, {"sendmessagew", 520},
        {"shortcutdir", 522}, {"shortcutmake", 526}, {"strbytecount", 533}, {"strcat", 534},
        {"strupper", 561}, {"uacelevationlevel", 584}, {"uacprotecteddirectory", 587},
        {"isl?reserved", 400},
    };
    // ASSERT_NE ends the test at the first missing name, and the message names it.
    for (auto& c : cases) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(int(k->id), c.id) << c.name;
    }
}

// Kinds are compared whole, so a combined value such as KW_FUNCTION | KW_UNAVAILABLE must match in
// every bit.
TEST(KeywordTable, Kinds)
{
    struct { const char* name; uint32_t kind; } cases[] = {
        {"!", KW_UNARY}, {"-", KW_UNARY}, {"~", KW_UNARY}, {"&", KW_UNARY},
        {",", KW_OPERATOR}, {"**", KW_OPERATOR}, {"mod", KW_OPERATOR}, {"by", KW_OPERATOR},
        {"||", KW_OPERATOR}, {"==", KW_COMPARE}, {"<>", KW_COMPARE}, {">=", KW_COMPARE},
        {"if", KW_STRUCTURE}, {"endswitch", KW_STRUCTURE}, {"to", KW_STRUCTURE},
        {"then", KW_STRUCTURE}, {"beep", KW_COMMAND}, {"goto", KW_COMMAND},
        {"yield", KW_COMMAND}, {"drop", KW_NAMEFUNC}, {"?makepointer", KW_NAMEFUNC},
        {"ptrpersistent", KW_NAMEFUNC}, {"vartype", KW_NAMEFUNC}, {"strsub", KW_FUNCTION},
        {"yields", KW_FUNCTION}, {"?oleobject", KW_FUNCTION}, {"@tab", KW_CONSTANT},
        {"@pi", KW_CONSTANT}, {"@true", KW_CONSTANT},
        {"isl?reserved", KW_FUNCTION | KW_UNAVAILABLE},
    };
    for (auto& c : cases) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->kind, c.kind) << c.name;
    }
    int constants = 0;
    for (int i = 0; i < NKEYTOKENS; i++) {
        // A two-way rule: an entry is KW_CONSTANT exactly when its name starts with '@'.
        EXPECT_EQ(kw_table[i].kind == KW_CONSTANT, kw_table[i].name[0] == '@') << kw_table[i].name;
        constants += kw_table[i].kind == KW_CONSTANT;
    }
    // Ninety-nine entries are constants.
    EXPECT_EQ(constants, 99);
}

// For integer constants the whole count word is the value, compared in all 32 bits; @hidden, for
// example, is 0xFFFFFFFF.
TEST(KeywordTable, IntegerConstants)
{
    struct { const char* name; uint32_t word; } cases[] = {
        {"@true", 1}, {"@false", 0}, {"@zoomed", 3}, {"@hidden", 0xFFFFFFFF},
        {"@regclasses", 0x80000000}, {"@regmachine", 0x80000002}, {"@regusers", 0x80000003},
        {"@noresize", 1000000000}, {"@aboveicons", 1000000001}, {"@wholesection", 692837},
        {"@getexitcode", 36}, {"@mplayrdblck", 1024}, {"@descending", 16},
    };
    for (auto& c : cases) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->count, c.word) << c.name;
    }
}

// Float and string constants carry a tag under CONST_TAG_MASK and, in the low five bits, an index
// into kw_float_constant or kw_string_constant.
TEST(KeywordTable, FloatAndStringConstantsResolveThroughTheirTables)
{
    struct { const char* name; uint32_t index; double value; } floats[] = {
        {"@pi", 0, 3.141592653589793}, {"@e", 1, 2.718281828459045},
        {"@planckjoules", 4, 6.6256e-34}, {"@planckergs", 5, 6.6252e-27},
        {"@avogadro", 9, 6.02252e+23}, {"@lightmps", 19, 186272.0},
    };
    for (auto& c : floats) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->count & CONST_TAG_MASK, CONST_FLOAT_TAG) << c.name;
        EXPECT_EQ(k->count & 0x1F, c.index) << c.name;
        // Exact equality on doubles: the stored value must be the very literal listed.
        EXPECT_EQ(kw_float_constant(k->count & 0x1F), c.value) << c.name;
    }
    // @pi is also checked against acos(-1) within 1e-15, independent of the literal above.
    EXPECT_NEAR(kw_float_constant(0), std::acos(-1.0), 1e-15);
    // Indices past the last used float (19), checked at 20 and at 31, the largest five-bit index,
    // read as 0.0.
    EXPECT_EQ(kw_float_constant(20), 0.0);
    EXPECT_EQ(kw_float_constant(31), 0.0);

    struct { const char* name; uint32_t index; const char* text; } strings[] = {
        {"@crlf", 0, "\r\n"}, {"@tab", 1, "\t"}, {"@cr", 2, "\r"}, {"@lf", 3, "\n"},
    };
    for (auto& c : strings) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(k->count & CONST_TAG_MASK, CONST_STRING_TAG) << c.name;
        EXPECT_EQ(k->count & 0x1F, c.index) << c.name;
        EXPECT_STREQ(kw_string_constant(k->count & 0x1F), c.text) << c.name;
    }
    // The string table's first unused index reads as an empty string, not null.
    EXPECT_STREQ(kw_string_constant(4), "");

    // Every tagged constant indexes an entry of its table.
    for (int i = 0; i < NKEYTOKENS; i++) {
        const KeywordEntry& k = kw_table[i];
        if (k.kind != KW_CONSTANT)
            continue;
        // Bounds every tagged constant to the entries exercised above: float index at most 19,
        // string index at most 3.
        if ((k.count & CONST_TAG_MASK) == CONST_FLOAT_TAG) {
            EXPECT_LE(k.count & 0xFF, 19u) << k.name;
        }
        if ((k.count & CONST_TAG_MASK) == CONST_STRING_TAG) {
            EXPECT_LE(k.count & 0xFF, 3u) << k.name;
        }
    }
}

// The functions that read their own argument list, and no others.
TEST(KeywordTable, RawArgumentFunctions)
{
    // These count words must be exactly 255: required byte 255 and every other bit zero.
    const char* raw[] = {"strcat", "average", "max", "min", "dllcall", "dllcallcdecl",
                         "getobject", "objectget", "objecttype", "winclosenot", "?oleobject"};
    for (const char* name : raw) {
        const KeywordEntry* k = find(name);
        ASSERT_NE(k, nullptr) << name;
        EXPECT_EQ(k->count, 255u) << name;
    }
    // Only KW_FUNCTION entries are counted, and the total must equal the list's eleven names, so
    // no other function may carry the 255 marker.
    int functions_with_raw = 0;
    for (int i = 0; i < NKEYTOKENS; i++)
        if (kw_table[i].kind == KW_FUNCTION && required(&kw_table[i]) == 255)
            functions_with_raw++;
    EXPECT_EQ(functions_with_raw, int(std::size(raw)));
}

// Signatures stated precisely by the functions' own descriptions.
TEST(KeywordTable, CountWords)
{
    struct { const char* name; uint32_t req, opt; } cases[] = {
        {"addextender", 1, 1}, {"arrdimension", 1, 4}, {"arraysort", 1, 4},
        {"arraysearch", 2, 4}, {"arrinfo", 2, 0}, {"fileopen", 2, 2}, {"filewrite", 2, 0},
        {"askline", 3, 1}, {"askpassword", 2, 0}, {"askitemlist", 5, 1},
        {"askfiletext", 4, 1}, {"itemselect", 3, 0}, {"display", 3, 0},
        {"itemextract", 3, 0}, {"itemcountcsv", 2, 1}, {"itemextractcsv", 3, 1},
        {"strinsert", 2, 3}, {"strsub", 3, 0}, {"strcnt", 5, 0}, {"strclean", 5, 0},
        {"debugtrace", 1, 2}, {"debug", 1, 1}, {"errorevent", 3, 0}, {"lasterror", 0, 0},
        {"runshell", 5, 0}, {"runwithlogon", 9, 0}, {"shellexecute", 5, 0},
        {"winplace", 5, 0}, {"winitemizeex", 3, 1}, {"filebasename", 1, 1},
        {"filesize", 1, 1}, {"filecopyattr", 4, 0}, {"dllcallbackcreate", 3, 0},
        {"binaryindexex", 5, 0}, {"binaryhashrec", 5, 0}, {"timeymdhms", 0, 0},
        {"ptrpersistent", 2, 0}, {"isdefined", 1, 0}, {"beep", 0, 0}, {"exit", 0, 0},
    };
    for (auto& c : cases) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(required(k), c.req) << c.name;
        EXPECT_EQ(optional(k), c.opt) << c.name;
    }
    // Constants are skipped because their count word is a value, and 255 entries because they
    // declare no fixed list; every other entry must fit within MAX_ARGS.
    for (int i = 0; i < NKEYTOKENS; i++) {
        const KeywordEntry* k = &kw_table[i];
        if (k->kind != KW_CONSTANT && required(k) != 255) {
            EXPECT_LE(required(k) + optional(k), uint32_t(MAX_ARGS)) << k->name;
        }
    }
}

TEST(KeywordTable, ArgumentTypeCodes)
{
    struct { const char* name; int arg; uint32_t code; } cases[] = {
        {"fileopen", 1, 5}, {"fileopen", 2, 1}, {"fileopen", 3, 0}, {"filewrite", 2, 6},
        {"filecopy", 1, 7}, {"filecopy", 2, 7}, {"filecopy", 3, 0}, {"fileitemize", 1, 7},
        {"strlen", 1, 6}, {"strupper", 1, 8}, {"strindexnc", 2, 8}, {"strtypeinfo", 1, 7},
        {"strinsert", 1, 5}, {"itemsortnc", 1, 1}, {"itemextract", 1, 0},
        {"itemextract", 2, 6}, {"chrunicodetohex", 1, 5}, {"isint", 1, 15},
        {"isnumber", 1, 15}, {"strbytecount", 1, 15}, {"arrinfo", 1, 15},
        {"arraysort", 1, 3}, {"binarypokeflt", 3, 2}, {"timedelay", 1, 2},
        {"binarybufinfo", 1, 15}, {"vartype", 1, 15},
    };
    for (auto& c : cases) {
        const KeywordEntry* k = find(c.name);
        ASSERT_NE(k, nullptr) << c.name;
        EXPECT_EQ(argcode(k, c.arg), c.code) << c.name << " argument " << c.arg;
    }
    // No type code beyond a function's declared arguments; only the codes
    // the dispatcher knows.
    for (int i = 0; i < NKEYTOKENS; i++) {
        const KeywordEntry* k = &kw_table[i];
        if (k->kind == KW_CONSTANT)
            continue;
        // Functions that read their own list are treated as declaring all 16 slots, so any slot
        // may hold a code.
        uint32_t declared = required(k) == 255 ? 16 : required(k) + optional(k);
        for (int a = 1; a <= 16; a++) {
            uint32_t code = argcode(k, a);
            // Slots past the declared count must hold 0. For fileopen (2 required, 2 optional),
            // arguments 5 to 16 are zero; argument 3 is declared yet also holds 0.
            if (uint32_t(a) > declared) {
                EXPECT_EQ(code, 0u) << k->name << " argument " << a;
            }
            // Only codes 0 to 8 and 15 are accepted in any slot.
            EXPECT_TRUE(code <= 8 || code == 15) << k->name << " argument " << a;
        }
    }
}
