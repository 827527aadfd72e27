// The built-in keyword table: every operator, structure keyword, command,
// function and named constant of the language in one array sorted by name
// (byte order), so that a record's position is its token id. The ids are
// part of the language's interface: the function families dispatch on them
// and the executor records them in its structure entries, so a name added
// or removed anywhere moves every id after it. The compile-time checks at
// the end of this file guard the order and the ids that other code quotes.
//
// Each function record carries its argument-type word (one 4-bit code per
// argument, argument 1 lowest) and its count word (low byte the required
// arguments, next byte the optional ones; 255 low byte: the function reads
// its own argument list). Where no other document describes a function, its
// line says what the arguments are, and why their codes are what they are
// where that is not plain (file names Unicode on NT as for the file
// functions, DDE and buffer bytes ANSI, COM names Unicode): these signatures
// are the interface that the function's family implements.
#include "keywords.h"
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace {

// Argument-type codes.
enum ArgCode : uint32_t {
    Int = 0,     // integer
    Ansi = 1,    // ANSI string
    Flt = 2,     // floating point
    Arr = 3,     // array, not converted
    Var = 4,     // variant
    Wide = 5,    // Unicode string
    Str = 6,     // string, Unicode when the call's wide flag is set
    NtStr = 7,   // string, Unicode on NT-family platforms
    WNtStr = 8,  // string, Unicode when the wide flag is set on NT
    Any = 15,    // not converted
};

// Reached only by a malformed record; not being constexpr, it stops the
// compilation of the table.
void bad_record(const char*) {}

// Argument-type word from the codes of arguments 1, 2, ...
template <std::same_as<ArgCode>... Codes>
constexpr uint64_t T(Codes... codes)
{
    static_assert(sizeof...(codes) <= MAX_ARGS, "at most 16 arguments");
    uint64_t word = 0;
    int shift = 0;
    ((word |= uint64_t(codes) << shift, shift += 4), ...);
    return word;
}

// Count word: required and optional argument counts.
constexpr uint32_t C(uint32_t required, uint32_t optional)
{
    if (required > 16 || optional > 16)
        bad_record("argument count out of range");
    return required | optional << 8;
}
// Count word of a function that reads its own argument list.
constexpr uint32_t RAW = 255;

template <std::size_t N>
constexpr KeywordEntry record(uint32_t id, uint32_t kind, uint64_t types, uint32_t word,
                              const char (&name)[N])
{
    static_assert(N >= 2 && N <= KEYWORD_NAME_BYTES, "name length");
    KeywordEntry e{};
    e.id = id;
    e.kind = kind;
    e.argtypes_lo = uint32_t(types);
    e.argtypes_hi = uint32_t(types >> 32);
    e.count = word;
    e.namelen = int16_t(N - 1);
    for (std::size_t i = 0; i < N; i++)
        e.name[i] = name[i];
    return e;
}

// Operator or punctuation (kind 0, 1 or 5).
template <std::size_t N>
constexpr KeywordEntry OP(uint32_t id, const char (&name)[N], uint32_t kind)
{
    return record(id, kind, 0, 0, name);
}

// Structure keyword.
template <std::size_t N>
constexpr KeywordEntry KW(uint32_t id, const char (&name)[N])
{
    return record(id, KW_STRUCTURE, 0, 0, name);
}

// Command: may stand as a statement without parentheses.
template <std::size_t N>
constexpr KeywordEntry CMD(uint32_t id, const char (&name)[N], uint64_t types, uint32_t count)
{
    return record(id, KW_COMMAND, types, count, name);
}

// Built-in function.
template <std::size_t N>
constexpr KeywordEntry FN(uint32_t id, const char (&name)[N], uint64_t types, uint32_t count)
{
    return record(id, KW_FUNCTION, types, count, name);
}

// Function whose arguments are variable names: every argument is taken
// unconverted.
template <std::size_t N>
constexpr KeywordEntry NF(uint32_t id, const char (&name)[N], uint32_t count)
{
    uint32_t n = (count & 0xFF) == RAW ? 1 : (count & 0xFF) + (count >> 8);
    uint64_t types = 0;
    for (uint32_t i = 0; i < n; i++)
        types |= uint64_t(Any) << (4 * i);
    return record(id, KW_NAMEFUNC, types, count, name);
}

// The record that holds position 400; no such function exists.
template <std::size_t N>
constexpr KeywordEntry RESERVED(uint32_t id, const char (&name)[N])
{
    return record(id, KW_FUNCTION | KW_UNAVAILABLE, 0, 0, name);
}

// Integer constant: the value word is the signed 32-bit value.
template <std::size_t N>
constexpr KeywordEntry CI(uint32_t id, const char (&name)[N], int64_t value)
{
    if (value < INT32_MIN || value > int64_t(UINT32_MAX))
        bad_record("constant out of range");
    return record(id, KW_CONSTANT, 0, uint32_t(value), name);
}

// Float constant: index into the float table.
template <std::size_t N>
constexpr KeywordEntry CF(uint32_t id, const char (&name)[N], uint32_t index)
{
    return record(id, KW_CONSTANT, 0, CONST_FLOAT_TAG | index, name);
}

// String constant: index into the string table.
template <std::size_t N>
constexpr KeywordEntry CS(uint32_t id, const char (&name)[N], uint32_t index)
{
    return record(id, KW_CONSTANT, 0, CONST_STRING_TAG | index, name);
}

}  // namespace

constexpr KeywordEntry kw_table[] = {
    // Punctuation and operators.
    OP(  0, "!",                        KW_UNARY),
    OP(  1, "!=",                       KW_COMPARE),
    OP(  2, "&",                        KW_UNARY),
    OP(  3, "&&",                       KW_OPERATOR),
    OP(  4, "(",                        KW_OPERATOR),
    OP(  5, ")",                        KW_OPERATOR),
    OP(  6, "*",                        KW_UNARY),
    OP(  7, "**",                       KW_OPERATOR),
    OP(  8, "+",                        KW_UNARY),
    OP(  9, ",",                        KW_OPERATOR),
    OP( 10, "-",                        KW_UNARY),
    OP( 11, "/",                        KW_OPERATOR),
    OP( 12, ":",                        KW_OPERATOR),
    OP( 13, "::",                       KW_OPERATOR),
    OP( 14, "<",                        KW_COMPARE),
    OP( 15, "<<",                       KW_OPERATOR),
    OP( 16, "<=",                       KW_COMPARE),
    OP( 17, "<>",                       KW_COMPARE),
    OP( 18, "=",                        KW_OPERATOR),
    OP( 19, "==",                       KW_COMPARE),
    OP( 20, ">",                        KW_COMPARE),
    OP( 21, ">=",                       KW_COMPARE),
    OP( 22, ">>",                       KW_OPERATOR),

    // Internal keywords; only found in operator position.
    FN( 23, "?ddeserver",               T(Ansi, Ansi),                       C(1, 1)),   // DDE service name [, topic]; DDE names are ANSI
    FN( 24, "?getviapointer",           T(Ansi),                             C(1, 0)),   // pointer text; the value of the variable it names
    NF( 25, "?makepointer",             C(1, 0)),
    FN( 26, "?oleobject",               T(),                                 RAW),       // object member call
    FN( 27, "?setviapointer",           T(Ansi, Any),                        C(2, 0)),   // pointer text, value of any type to store there

    // Named constants.
    CI( 28, "@aboveicons",              1000000001),
    CF( 29, "@amc",                     8),
    CI( 30, "@arrange",                 2),
    CI( 31, "@ascending",               0),
    CF( 32, "@avogadro",                9),
    CI( 33, "@backscan",                1),
    CF( 34, "@boltzmann",               10),
    CI( 35, "@cancel",                  1),
    CI( 36, "@capslock",                20),
    CI( 37, "@check",                   2),
    CI( 38, "@columns",                 4),
    CS( 39, "@cr",                      2),
    CS( 40, "@crlf",                    0),
    CI( 41, "@ctrl",                    1),
    CF( 42, "@deg2rad",                 2),
    CI( 43, "@descending",              16),
    CI( 44, "@disable",                 4),
    CF( 45, "@e",                       1),
    CF( 46, "@electric",                11),
    CI( 47, "@enable",                  8),
    CF( 48, "@eulers",                  12),
    CI( 49, "@extended",                4),
    CI( 50, "@false",                   0),
    CF( 51, "@faraday",                 13),
    CI( 52, "@float8",                  8),
    CI( 53, "@fwdscan",                 0),
    CI( 54, "@getexitcode",             36),
    CI( 55, "@getprocid",               35),
    CF( 56, "@gftsec",                  6),
    CF( 57, "@gmtsec",                  7),
    CF( 58, "@goldenratio",             14),
    CF( 59, "@gravitation",             15),
    CI( 60, "@hidden",                  -1),
    CI( 61, "@icon",                    1),
    CI( 62, "@lbutton",                 4),
    CI( 63, "@lclick",                  513),
    CI( 64, "@ldblclick",               515),
    CS( 65, "@lf",                      3),
    CF( 66, "@lightmps",                19),
    CF( 67, "@lightmtps",               16),
    CF( 68, "@magfield",                17),
    CI( 69, "@major",                   1),
    CI( 70, "@mbutton",                 16),
    CI( 71, "@mclick",                  519),
    CI( 72, "@mdblclick",               521),
    CI( 73, "@minor",                   0),
    CI( 74, "@mplaylbutton",            4),
    CI( 75, "@mplaylclk",               32),
    CI( 76, "@mplayldblck",             64),
    CI( 77, "@mplaymbutton",            16),
    CI( 78, "@mplaymclk",               128),
    CI( 79, "@mplaymdblck",             256),
    CI( 80, "@mplayrbutton",            8),
    CI( 81, "@mplayrclk",               512),
    CI( 82, "@mplayrdblck",             1024),
    CI( 83, "@multiple",                3),
    CI( 84, "@no",                      0),
    CI( 85, "@noresize",                1000000000),
    CI( 86, "@normal",                  2),
    CI( 87, "@notify",                  2),
    CI( 88, "@nowait",                  33),
    CI( 89, "@numlock",                 144),
    CI( 90, "@off",                     0),
    CI( 91, "@on",                      1),
    CI( 92, "@open",                    1),
    CF( 93, "@parsec",                  18),
    CI( 94, "@parseonly",               2),
    CF( 95, "@pi",                      0),
    CF( 96, "@planckergs",              5),
    CF( 97, "@planckjoules",            4),
    CF( 98, "@rad2deg",                 3),
    CI( 99, "@rbutton",                 8),
    CI(100, "@rclick",                  516),
    CI(101, "@rdblclick",               518),
    CI(102, "@regclasses",              0x80000000),
    CI(103, "@regcurrent",              0x80000001),
    CI(104, "@regmachine",              0x80000002),
    CI(105, "@regroot",                 1),
    CI(106, "@regusers",                0x80000003),
    CI(107, "@rows",                    3),
    CI(108, "@save",                    0),
    CI(109, "@scrolllock",              145),
    CI(110, "@shift",                   2),
    CI(111, "@single",                  2),
    CI(112, "@sorted",                  1),
    CI(113, "@stack",                   1),
    CI(114, "@string",                  0),
    CS(115, "@tab",                     1),
    CI(116, "@tile",                    2),
    CI(117, "@true",                    1),
    CI(118, "@uncheck",                 1),
    CI(119, "@unsorted",                0),
    CI(120, "@wait",                    34),
    CI(121, "@wholesection",            692837),
    CI(122, "@word1",                   1),
    CI(123, "@word2",                   2),
    CI(124, "@word4",                   4),
    CI(125, "@yes",                     1),
    CI(126, "@zoomed",                  3),

    // Punctuation and operators.
    OP(127, "[",                        KW_OPERATOR),
    OP(128, "]",                        KW_OPERATOR),
    OP(129, "^",                        KW_OPERATOR),

    // Words beginning with a.
    FN(130, "about",                    T(),                                 C(0, 0)),   // no arguments: the about box
    FN(131, "abs",                      T(Int),                              C(1, 0)),   // integer; an integer answer, as Int
    FN(132, "acos",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(133, "addextender",              T(Ansi, Int),                        C(1, 1)),
    FN(134, "appexist",                 T(Str),                              C(1, 0)),   // program name; Unicode when the name is
    FN(135, "appwaitclose",             T(Str),                              C(1, 0)),   // program name; Unicode when the name is
    FN(136, "arrayfileget",             T(NtStr, Ansi, Int),                 C(1, 2)),   // file name (Unicode on NT, as file names) [, NUL stand-in [, extra]]
    FN(137, "arrayfilegetcsv",          T(NtStr, Int, Ansi, Int),            C(2, 2)),   // file name, flags [, delimiter [, extra]]
    FN(138, "arrayfileput",             T(NtStr, Arr, Int),                  C(2, 1)),   // file name, array [, flags]
    FN(139, "arrayfileputcsv",          T(NtStr, Arr, Ansi, Int),            C(2, 2)),   // file name, array [, delimiter [, flags]]
    FN(140, "arrayfromstr",             T(Ansi),                             C(1, 0)),
    FN(141, "arrayinsert",              T(Arr, Int, Int, Any),               C(2, 2)),   // array, subscript [, dimension [, value of any type]]
    FN(142, "arrayize",                 T(Ansi, Ansi),                       C(2, 0)),
    FN(143, "arraylocate",              T(Arr, Any, Int, Int, Int, Int, Int), C(2, 5)),  // array, any value [, subscripts 1..5 to start at]
    FN(144, "arrayredim",               T(Arr, Int, Int, Int, Int, Int),     C(2, 4)),   // array, new size of dimension 1 [, sizes of 2..5]
    FN(145, "arrayremove",              T(Arr, Int, Int),                    C(2, 1)),   // array, subscript [, dimension]
    FN(146, "arraysearch",              T(Arr, Any, Int, Int, Int, Int),     C(2, 4)),
    FN(147, "arraysort",                T(Arr, Int, Int, Int, Int),          C(1, 4)),
    FN(148, "arrayswapelements",        T(Arr, Int, Int, Int, Int),          C(5, 0)),   // array, row and column of each of the two elements
    FN(149, "arraytostr",               T(Arr),                              C(1, 0)),
    FN(150, "arrdimension",             T(Int, Int, Int, Int, Int),          C(1, 4)),
    FN(151, "arrinfo",                  T(Any, Int),                         C(2, 0)),   // request -1 tests any value
    FN(152, "arrinitialize",            T(Arr, Any),                         C(2, 0)),
    FN(153, "asin",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(154, "askcolor",                 T(Str, Str, Int),                    C(3, 0)),   // default colour "r,g,b", settings key, result format
    FN(155, "askdirectory",             T(Str, Str, Str, Str, Int),          C(5, 0)),   // prompt, browse root, start folder, confirm text, flags
    FN(156, "askfilename",              T(Str, Str, Str, Str, Int),          C(5, 0)),   // title, folder, type filters, default name, flags
    FN(157, "askfiletext",              T(Str, Str, Int, Int, Int),          C(4, 1)),
    FN(158, "askfont",                  T(Int, Int, Str, Int),               C(4, 0)),   // font kinds, flags, default font, result format
    FN(159, "askitemlist",              T(Str, Str, Str, Int, Int, Int),     C(5, 1)),
    FN(160, "askline",                  T(Str, Str, Str, Int),               C(3, 1)),
    FN(161, "askpassword",              T(Str, Str),                         C(2, 0)),
    FN(162, "asktextbox",               T(Str, Str, Str, Int, Int),          C(5, 0)),   // title, prompt, default text, flags, tab stops
    FN(163, "askyesno",                 T(Str, Str),                         C(2, 0)),
    FN(164, "atan",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(165, "average",                  T(),                                 RAW),

    // Words beginning with b.
    CMD(166, "beep",                    T(),                                 C(0, 0)),
    FN(167, "binaryalloc",              T(Int),                              C(1, 0)),
    FN(168, "binaryand",                T(Int, Int, Int, Int, Int),          C(5, 0)),   // stays before binaryallocarray
    FN(169, "binaryallocarray",         T(Arr),                              C(1, 0)),   // array whose bytes fill a new buffer
    FN(170, "binarybufinfo",            T(Any, Int),                         C(2, 0)),   // request -1 tests any value
    FN(171, "binarychecksum",           T(Int, Int),                         C(2, 0)),
    FN(172, "binaryclipget",            T(Int, Int),                         C(2, 0)),   // buffer handle, clipboard format
    FN(173, "binaryclipput",            T(Int, Int),                         C(2, 0)),   // buffer handle, clipboard format
    FN(174, "binarycomp",               T(Int, Int, Int),                    C(3, 0)),
    FN(175, "binarycompare",            T(Int, Int, Int, Int, Int),          C(5, 0)),   // handle and offset of each buffer, byte count
    FN(176, "binaryconvert",            T(Int, Int, Int, Int, Int),          C(5, 0)),   // handle, source form, target form, code page, flags
    FN(177, "binarycopy",               T(Int, Int, Int, Int, Int),          C(5, 0)),
    FN(178, "binaryeodget",             T(Int),                              C(1, 0)),
    FN(179, "binaryeodset",             T(Int, Int),                         C(2, 0)),
    FN(180, "binaryfree",               T(Int),                              C(1, 0)),
    FN(181, "binaryhashrec",            T(Int, Int, Int, Int, Ansi),         C(5, 0)),
    FN(182, "binaryincr",               T(Int, Int),                         C(2, 0)),
    FN(183, "binaryincr2",              T(Int, Int),                         C(2, 0)),
    FN(184, "binaryincr4",              T(Int, Int),                         C(2, 0)),
    FN(185, "binaryincrflt",            T(Int, Int),                         C(2, 0)),
    FN(186, "binaryindex",              T(Int, Int, Ansi, Int),              C(4, 0)),
    FN(187, "binaryindexbin",           T(Int, Int, Any, Int, Int),          C(5, 0)),   // item: hex text or buffer handle
    FN(188, "binaryindexex",            T(Int, Int, Ansi, Int, Int),         C(5, 0)),
    FN(189, "binaryindexnc",            T(Int, Int, Ansi, Int),              C(4, 0)),
    FN(190, "binaryoletype",            T(Int, Int),                         C(2, 0)),
    FN(191, "binaryor",                 T(Int, Int, Int, Int, Int),          C(5, 0)),
    FN(192, "binarypeek",               T(Int, Int),                         C(2, 0)),
    FN(193, "binarypeek2",              T(Int, Int),                         C(2, 0)),
    FN(194, "binarypeek4",              T(Int, Int),                         C(2, 0)),
    FN(195, "binarypeekflt",            T(Int, Int),                         C(2, 0)),
    FN(196, "binarypeekhex",            T(Int, Int, Int),                    C(3, 0)),   // handle, offset, byte count
    FN(197, "binarypeekstr",            T(Int, Int, Int),                    C(3, 0)),
    FN(198, "binarypeekstrw",           T(Int, Int, Int),                    C(3, 0)),
    FN(199, "binarypoke",               T(Int, Int, Int),                    C(3, 0)),
    FN(200, "binarypoke2",              T(Int, Int, Int),                    C(3, 0)),
    FN(201, "binarypoke4",              T(Int, Int, Int),                    C(3, 0)),
    FN(202, "binarypokeflt",            T(Int, Int, Flt),                    C(3, 0)),
    FN(203, "binarypokehex",            T(Int, Int, Ansi),                   C(3, 0)),   // handle, offset, hex digits (plain ASCII, so ANSI)
    FN(204, "binarypokestr",            T(Int, Int, Ansi),                   C(3, 0)),
    FN(205, "binarypokestrw",           T(Int, Int, Wide),                   C(3, 0)),
    FN(206, "binaryread",               T(Int, NtStr),                       C(2, 0)),
    FN(207, "binaryreadex",             T(Int, Int, NtStr, Int, Int),        C(5, 0)),
    FN(208, "binaryreplace",            T(Int, Ansi, Ansi, Int),             C(4, 0)),   // handle, search, replacement (bytes: ANSI), match case
    FN(209, "binarysort",               T(Int, Int, Int, Int, Int),          C(5, 0)),
    FN(210, "binarystrcnt",             T(Int, Int, Int, Ansi),              C(4, 0)),
    FN(211, "binarytagextr",            T(Ansi, Int),                        C(2, 0)),   // tag structure, flags; buffer text is bytes, so ANSI
    FN(212, "binarytagfind",            T(Ansi),                             C(1, 0)),
    FN(213, "binarytagindex",           T(Ansi, Int),                        C(2, 0)),
    FN(214, "binarytaginit",            T(Int, Ansi, Ansi),                  C(3, 0)),
    FN(215, "binarytaglen",             T(Ansi, Int),                        C(2, 0)),
    FN(216, "binarytagrepl",            T(Ansi, Ansi),                       C(2, 0)),   // tag structure, replacement text (ANSI: bytes)
    FN(217, "binaryuncomp",             T(Int, Int),                         C(2, 0)),
    FN(218, "binarywrite",              T(Int, NtStr),                       C(2, 0)),
    FN(219, "binarywriteex",            T(Int, Int, NtStr, Int, Int),        C(5, 0)),
    FN(220, "binaryxlate",              T(Int, Int, Int),                    C(3, 0)),
    FN(221, "binaryxor",                T(Int, Int, Int, Int, Int),          C(5, 0)),
    KW(222, "break"),
    FN(223, "buttonnames",              T(Str, Str),                         C(2, 0)),   // captions of the OK and the Cancel button
    OP(224, "by",                       KW_OPERATOR),

    // Words beginning with c.
    FN(225, "call",                     T(Ansi, Ansi),                       C(2, 0)),
    KW(226, "case"),
    FN(227, "ceiling",                  T(Flt),                              C(1, 0)),   // x as a float
    FN(228, "char2num",                 T(Ansi),                             C(1, 0)),
    FN(229, "chrgetcodepage",           T(Int),                              C(1, 0)),
    FN(230, "chrhextostring",           T(Ansi),                             C(1, 0)),
    FN(231, "chrhextounicode",          T(Ansi),                             C(1, 0)),
    FN(232, "chrsetcodepage",           T(Int),                              C(1, 0)),
    FN(233, "chrstringtohex",           T(Ansi),                             C(1, 0)),
    FN(234, "chrstringtounicode",       T(Ansi),                             C(1, 0)),
    FN(235, "chrunicodetohex",          T(Wide),                             C(1, 0)),
    FN(236, "chrunicodetostring",       T(Wide),                             C(1, 0)),
    FN(237, "clipappend",               T(Str),                              C(1, 0)),   // text to add; Unicode when it is
    FN(238, "clipget",                  T(),                                 C(0, 0)),   // no arguments: the clipboard's text
    FN(239, "clipgetex",                T(Int),                              C(1, 0)),   // clipboard format number
    FN(240, "cliphasformat",            T(Int),                              C(1, 0)),   // clipboard format number
    FN(241, "clipput",                  T(Str),                              C(1, 0)),   // text; Unicode when it is
    FN(242, "computernameget",          T(Int),                              C(1, 0)),   // which name (NetBIOS, DNS host, domain, ...)
    FN(243, "computernameset",          T(Str, Int),                         C(2, 0)),   // new name, which name
    KW(244, "continue"),
    FN(245, "cos",                      T(Flt),                              C(1, 0)),   // x as a float
    FN(246, "cosh",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(247, "createobject",             T(Wide, Wide),                       C(1, 1)),   // class, machine

    // Words beginning with d.
    FN(248, "datacast",                 T(Any, Int),                         C(2, 0)),   // value of any type, target type code
    FN(249, "datetime",                 T(),                                 C(0, 0)),
    FN(250, "ddeexecute",               T(Int, Ansi),                        C(2, 0)),   // conversation handle, command; DDE text is ANSI
    FN(251, "ddeinitiate",              T(Ansi, Ansi),                       C(2, 0)),   // name of the DDE service, topic
    FN(252, "ddepoke",                  T(Int, Ansi, Ansi),                  C(3, 0)),   // conversation handle, item, data
    FN(253, "dderequest",               T(Int, Ansi),                        C(2, 0)),   // conversation handle, item
    FN(254, "ddeterminate",             T(Int),                              C(1, 0)),   // conversation handle
    FN(255, "ddetimeout",               T(Int),                              C(1, 0)),   // time-out in milliseconds
    FN(256, "debug",                    T(Int, Ansi),                        C(1, 1)),
    FN(257, "debugdata",                T(Ansi, Ansi),                       C(2, 0)),
    FN(258, "debugtrace",               T(Int, Ansi, Int),                   C(1, 2)),
    FN(259, "decimals",                 T(Int),                              C(1, 0)),   // decimal places of float text (-1 the default form)
    FN(260, "delay",                    T(Flt),                              C(1, 0)),
    FN(261, "dialog",                   T(Ansi),                             C(1, 0)),
    FN(262, "dialogbox",                T(Ansi, Ansi),                       C(2, 0)),   // title, dialog file of the old form (ANSI)
    FN(263, "dialogcontrolget",         T(Int, Any, Int),                    C(3, 0)),   // control: number or name
    FN(264, "dialogcontrolset",         T(Int, Any, Int, Any),               C(4, 0)),   // control: number or name
    FN(265, "dialogcontrolstate",       T(Int, Any, Int, Any),               C(4, 0)),   // control: number or name
    FN(266, "dialogobject",             T(Int, Any, Int, Any, Any),          C(3, 2)),   // dialog, control, request [, two values of any type]
    FN(267, "dialogprocoptions",        T(Int, Int, Any),                    C(3, 0)),   // value: number or text
    FN(268, "dirattrget",               T(NtStr),                            C(1, 0)),
    FN(269, "dirattrgetex",             T(NtStr),                            C(1, 0)),
    FN(270, "dirattrset",               T(NtStr, Ansi),                      C(2, 0)),
    FN(271, "dirattrsetex",             T(NtStr, Int, Int),                  C(3, 0)),
    FN(272, "dirchange",                T(NtStr),                            C(1, 0)),
    FN(273, "direxist",                 T(NtStr),                            C(1, 0)),
    FN(274, "dirget",                   T(),                                 C(0, 0)),
    FN(275, "dirhome",                  T(),                                 C(0, 0)),
    FN(276, "dirinfotoarray",           T(NtStr, Int),                       C(1, 1)),   // folder mask (Unicode on NT) [, flags]
    FN(277, "diritemize",               T(NtStr),                            C(1, 0)),
    FN(278, "dirmake",                  T(NtStr),                            C(1, 0)),
    FN(279, "dirremove",                T(NtStr),                            C(1, 0)),
    FN(280, "dirrename",                T(NtStr, NtStr),                     C(2, 0)),
    FN(281, "dirsize",                  T(NtStr, Int),                       C(1, 1)),   // folder name (Unicode on NT) [, flags]
    FN(282, "dirwindows",               T(Int),                              C(1, 0)),
    FN(283, "diskexist",                T(Str),                              C(1, 0)),   // drive
    FN(284, "diskfree",                 T(Str, Int),                         C(1, 1)),   // one drive or several [, format]
    FN(285, "diskinfo",                 T(Str, Int),                         C(2, 0)),   // drive, request number
    FN(286, "diskscan",                 T(Int),                              C(1, 0)),   // sum of the drive kinds wanted
    FN(287, "disksize",                 T(Str, Int),                         C(1, 1)),   // one drive or several [, format]
    FN(288, "diskvolinfo",              T(Str, Int),                         C(2, 0)),   // drive, request number
    FN(289, "display",                  T(Int, Str, Str),                    C(3, 0)),
    FN(290, "dllcall",                  T(),                                 RAW),
    FN(291, "dllcallbackcreate",        T(Ansi, Ansi, Ansi),                 C(3, 0)),
    FN(292, "dllcallbackdestroy",       T(Int),                              C(1, 0)),
    FN(293, "dllcallcdecl",             T(),                                 RAW),
    FN(294, "dllfree",                  T(Ansi),                             C(1, 0)),
    FN(295, "dllhinst",                 T(Str),                              C(1, 0)),
    FN(296, "dllhwnd",                  T(Str),                              C(1, 0)),
    FN(297, "dlllasterror",             T(),                                 C(0, 0)),
    FN(298, "dllload",                  T(Ansi),                             C(1, 0)),
    FN(299, "dosversion",               T(Int),                              C(1, 0)),   // @MAJOR or @MINOR
    NF(300, "drop",                     RAW),                                            // any number of names, read by the evaluator
    FN(301, "dropwild",                 T(Ansi),                             C(1, 0)),   // mask of variable names (names are ANSI)

    // Words beginning with e.
    KW(302, "else"),
    KW(303, "elseif"),
    KW(304, "end"),
    KW(305, "endfor"),
    KW(306, "endif"),
    KW(307, "endselect"),
    FN(308, "endsession",               T(Int),                              C(1, 0)),   // how: log off, shut down, restart, ...
    KW(309, "endswitch"),
    KW(310, "endwhile"),
    FN(311, "environment",              T(Str),                              C(1, 0)),   // variable name
    FN(312, "environset",               T(Str, Str),                         C(2, 0)),   // variable name, new value
    FN(313, "envitemize",               T(),                                 C(0, 0)),   // no arguments: every variable
    FN(314, "errorevent",               T(Int, Int, Ansi),                   C(3, 0)),
    FN(315, "errormode",                T(Int),                              C(1, 0)),
    FN(316, "exclusive",                T(Int),                              C(1, 0)),   // on or off
    CMD(317, "execute",                 T(Any),                              C(1, 0)),   // rest of the line, run as a statement
    FN(318, "exetypeinfo",              T(NtStr),                            C(1, 0)),   // program file name (Unicode on NT)
    CMD(319, "exit",                    T(),                                 C(0, 0)),
    FN(320, "exp",                      T(Flt),                              C(1, 0)),   // x as a float

    // Words beginning with f.
    FN(321, "fabs",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(322, "fileappend",               T(NtStr, NtStr),                     C(2, 0)),
    FN(323, "fileattrget",              T(NtStr),                            C(1, 0)),
    FN(324, "fileattrgetex",            T(NtStr),                            C(1, 0)),
    FN(325, "fileattrset",              T(NtStr, Ansi),                      C(2, 0)),
    FN(326, "fileattrsetex",            T(NtStr, Int, Int),                  C(3, 0)),
    FN(327, "filebasename",             T(NtStr, Int),                       C(1, 1)),
    FN(328, "fileclose",                T(Int),                              C(1, 0)),
    FN(329, "filecompare",              T(NtStr, NtStr),                     C(2, 0)),   // the two file names (Unicode on NT)
    FN(330, "filecopy",                 T(NtStr, NtStr, Int),                C(3, 0)),
    FN(331, "filecopyattr",             T(NtStr, NtStr, Int, Ansi),          C(4, 0)),
    FN(332, "filecreatetemp",           T(NtStr),                            C(1, 0)),   // name prefix (Unicode on NT, as file names)
    FN(333, "filedelete",               T(NtStr),                            C(1, 0)),
    FN(334, "filedigest",               T(NtStr, Ansi, Int),                 C(2, 1)),   // file name (Unicode on NT), algorithm name [, flags]
    FN(335, "filedigestgetkey",         T(Ansi, Ansi),                       C(1, 1)),   // text (hashed as its ANSI bytes) [, algorithm name]
    FN(336, "fileexist",                T(NtStr),                            C(1, 0)),
    FN(337, "fileextension",            T(NtStr),                            C(1, 0)),
    FN(338, "filefullname",             T(NtStr),                            C(1, 0)),
    FN(339, "fileget",                  T(Wide, Ansi),                       C(1, 1)),
    FN(340, "filegetw",                 T(Wide, Wide),                       C(1, 1)),
    FN(341, "fileinfotoarray",          T(NtStr, Int),                       C(1, 1)),   // file list (Unicode on NT) [, flags]
    FN(342, "fileitemize",              T(NtStr),                            C(1, 0)),
    FN(343, "fileitempath",             T(NtStr),                            C(1, 0)),
    FN(344, "filelocate",               T(NtStr),                            C(1, 0)),
    FN(345, "filemapname",              T(NtStr, NtStr),                     C(2, 0)),
    FN(346, "filemove",                 T(NtStr, NtStr, Int),                C(3, 0)),
    FN(347, "filemoveattr",             T(NtStr, NtStr, Int, Ansi),          C(4, 0)),
    FN(348, "filenameeval1",            T(NtStr),                            C(1, 0)),
    FN(349, "filenameeval2",            T(NtStr, NtStr),                     C(2, 0)),
    FN(350, "filenamelong",             T(NtStr),                            C(1, 0)),
    FN(351, "filenameshort",            T(NtStr),                            C(1, 0)),
    FN(352, "fileopen",                 T(Wide, Ansi, Int, Int),             C(2, 2)),
    FN(353, "filepath",                 T(NtStr),                            C(1, 0)),
    FN(354, "fileput",                  T(Wide, Ansi),                       C(2, 0)),
    FN(355, "fileputw",                 T(Wide, Wide),                       C(2, 0)),
    FN(356, "fileread",                 T(Int),                              C(1, 0)),
    FN(357, "filerename",               T(NtStr, NtStr),                     C(2, 0)),
    FN(358, "fileroot",                 T(NtStr),                            C(1, 0)),
    FN(359, "filesize",                 T(NtStr, Int),                       C(1, 1)),
    FN(360, "filesizeex",               T(NtStr, Int),                       C(1, 1)),
    FN(361, "filetimecode",             T(NtStr),                            C(1, 0)),
    FN(362, "filetimeget",              T(NtStr),                            C(1, 0)),
    FN(363, "filetimegetex",            T(NtStr, Int),                       C(2, 0)),
    FN(364, "filetimeset",              T(NtStr, Ansi),                      C(2, 0)),
    FN(365, "filetimesetex",            T(NtStr, Ansi, Int),                 C(3, 0)),
    FN(366, "filetimetouch",            T(NtStr),                            C(1, 0)),
    FN(367, "fileverinfo",              T(NtStr, NtStr, NtStr),              C(3, 0)),
    FN(368, "filewrite",                T(Int, Str),                         C(2, 0)),
    FN(369, "fileymdhms",               T(NtStr),                            C(1, 0)),
    FN(370, "findwindow",               T(Str),                              C(1, 0)),   // window class name
    FN(371, "floor",                    T(Flt),                              C(1, 0)),   // x as a float
    KW(372, "for"),
    KW(373, "foreach"),

    // Words beginning with g.
    FN(374, "getexacttime",             T(),                                 C(0, 0)),   // no arguments: the time with hundredths
    FN(375, "getobject",                T(),                                 RAW),
    FN(376, "gettickcount",             T(),                                 C(0, 0)),
    KW(377, "gosub"),
    CMD(378, "goto",                    T(Any),                              C(1, 0)),   // label word

    // Words beginning with i.
    FN(379, "iconarrange",              T(),                                 C(0, 0)),   // no arguments
    FN(380, "iconextract",              T(NtStr, NtStr, Int),                C(3, 0)),   // source file, icon file to write, icon index
    FN(381, "iconinfo",                 T(NtStr, Int),                       C(2, 0)),   // file name, request
    FN(382, "iconreplace",              T(NtStr, NtStr, Int, Int),           C(2, 2)),   // file name, icon file [, icon index [, flags]]
    KW(383, "if"),
    FN(384, "ignoreinput",              T(Int),                              C(1, 0)),   // on or off
    FN(385, "inidelete",                T(Str, Str),                         C(2, 0)),   // section, key
    FN(386, "inideletepvt",             T(Str, Str, Str),                    C(3, 0)),   // section, key, file
    FN(387, "iniitemize",               T(Str),                              C(1, 0)),   // section, or "" for the sections
    FN(388, "iniitemizepvt",            T(Str, Str),                         C(2, 0)),   // section, file
    FN(389, "iniread",                  T(Str, Str, Str),                    C(3, 0)),   // section, key, default
    FN(390, "inireadpvt",               T(Str, Str, Str, Str),               C(4, 0)),   // section, key, default, file
    FN(391, "iniwrite",                 T(Str, Str, Str),                    C(3, 0)),   // section, key, value
    FN(392, "iniwritepvt",              T(Str, Str, Str, Str),               C(4, 0)),   // section, key, value, file
    FN(393, "installfile",              T(NtStr, NtStr, NtStr, Int, Int),    C(5, 0)),   // source, target, default folder, delete flag, flags
    FN(394, "int",                      T(Int),                              C(1, 0)),
    FN(395, "intcontrol",               T(Int, Any, Any, Any, Any),          C(1, 4)),   // request [, four values of any type the request reads]
    NF(396, "isdefined",                C(1, 0)),
    FN(397, "isfloat",                  T(Any),                              C(1, 0)),
    FN(398, "isint",                    T(Any),                              C(1, 0)),
    FN(399, "iskeydown",                T(Int),                              C(1, 0)),   // key mask (shift, control)
    RESERVED(400, "isl?reserved"),
    FN(401, "isnumber",                 T(Any),                              C(1, 0)),
    FN(402, "itemcount",                T(Str, Str),                         C(2, 0)),
    FN(403, "itemcountcsv",             T(Str, Int, Str),                    C(2, 1)),
    FN(404, "itemextract",              T(Int, Str, Str),                    C(3, 0)),
    FN(405, "itemextractcsv",           T(Int, Str, Int, Str),               C(3, 1)),
    FN(406, "iteminsert",               T(Str, Int, Str, Str),               C(4, 0)),
    FN(407, "itemlocate",               T(Str, Str, Str),                    C(3, 0)),
    FN(408, "itemlocatewild",           T(Str, Str, Str, Int),               C(4, 0)),
    FN(409, "itemremove",               T(Int, Str, Str),                    C(3, 0)),
    FN(410, "itemreplace",              T(Str, Int, Str, Str),               C(4, 0)),
    FN(411, "itemselect",               T(Str, Str, Str),                    C(3, 0)),
    FN(412, "itemsort",                 T(Str, Str),                         C(2, 0)),
    FN(413, "itemsortnc",               T(Ansi, Ansi),                       C(2, 0)),

    // Words beginning with k.
    FN(414, "keytoggleget",             T(Int),                              C(1, 0)),   // virtual key code
    FN(415, "keytoggleset",             T(Int, Int),                         C(2, 0)),   // virtual key code, new state

    // Words beginning with l.
    FN(416, "lasterror",                T(),                                 C(0, 0)),
    FN(417, "log10",                    T(Flt),                              C(1, 0)),   // x as a float
    FN(418, "logdisk",                  T(Str),                              C(1, 0)),   // drive letter
    FN(419, "loge",                     T(Flt),                              C(1, 0)),   // x as a float

    // Words beginning with m.
    FN(420, "max",                      T(),                                 RAW),
    FN(421, "message",                  T(Str, Str),                         C(2, 0)),
    FN(422, "min",                      T(),                                 RAW),
    OP(423, "mod",                      KW_OPERATOR),
    FN(424, "mouseclick",               T(Int, Int),                         C(2, 0)),   // buttons and clicks, modifier keys
    FN(425, "mouseclickbtn",            T(Str, Str, Int),                    C(3, 0)),   // window name, child window name, buttons and clicks
    FN(426, "mousecoords",              T(Str, Str),                         C(2, 0)),   // window name, child window name
    FN(427, "mouseinfo",                T(Int),                              C(1, 0)),   // request number
    FN(428, "mousemove",                T(Int, Int, Str, Str),               C(4, 0)),   // x, y, window name, child window name
    FN(429, "mouseplay",                T(Str, Str, Str, Int, Flt),          C(5, 0)),   // x and y as text, window, child window, buttons, seconds
    FN(430, "msgtextget",               T(Str),                              C(1, 0)),   // message number

    // Words beginning with n.
    FN(431, "netinfo",                  T(Int),                              C(1, 0)),   // request number
    KW(432, "next"),
    FN(433, "num2char",                 T(Int),                              C(1, 0)),

    // Words beginning with o.
    FN(434, "objectaccess",             T(Wide, Int),                        C(1, 1)),   // program id (COM names: Unicode) [, create flag]
    FN(435, "objectclose",              T(Var),                              C(1, 0)),   // object
    FN(436, "objectcollectionclose",    T(Var),                              C(1, 0)),   // enumerator
    FN(437, "objectcollectionnext",     T(Var),                              C(1, 0)),   // enumerator
    FN(438, "objectcollectionopen",     T(Var),                              C(1, 0)),   // collection object
    FN(439, "objectconstantsget",       T(Var),                              C(1, 0)),   // object
    FN(440, "objectconsttoarray",       T(Var),                              C(1, 0)),   // constants object
    FN(441, "objectcreate",             T(Wide, Wide),                       C(1, 1)),   // class, machine
    FN(442, "objecteventadd",           T(Var, Wide, Ansi),                  C(3, 0)),   // object, event name (Unicode), handler function
    FN(443, "objecteventremove",        T(Var, Wide),                        C(2, 0)),   // object, event name
    FN(444, "objectget",                T(),                                 RAW),
    FN(445, "objectopen",               T(Wide),                             C(1, 0)),
    FN(446, "objecttype",               T(),                                 RAW),
    NF(447, "objecttypeget",            C(1, 0)),

    // Words beginning with p.
    FN(448, "parsedata",                T(Ansi),                             C(1, 0)),   // text whose words become param1..paramN
    FN(449, "pause",                    T(Str, Str),                         C(2, 0)),
    FN(450, "pipeclientclose",          T(Int),                              C(1, 0)),   // pipe handle
    FN(451, "pipeclientopen",           T(Str, Int),                         C(2, 0)),   // pipe name, time-out
    FN(452, "pipeclientsendrecvdata",   T(Int, Str, Int),                    C(3, 0)),   // pipe handle, data to send, time-out
    FN(453, "pipeinfo",                 T(Int, Int),                         C(2, 0)),   // pipe handle, request
    FN(454, "pipeserverclose",          T(Int, Int),                         C(1, 1)),   // pipe handle [, how]
    FN(455, "pipeservercreate",         T(Str, Int),                         C(2, 0)),   // pipe name, flags
    FN(456, "pipeserverread",           T(Int, Int),                         C(2, 0)),   // pipe handle, time-out
    FN(457, "pipeserverwrite",          T(Int, Str),                         C(2, 0)),   // pipe handle, data
    FN(458, "playmedia",                T(Str),                              C(1, 0)),   // media control command
    FN(459, "playmidi",                 T(NtStr, Int),                       C(2, 0)),   // MIDI file (Unicode on NT), wait flag
    FN(460, "playwaveform",             T(NtStr, Int),                       C(2, 0)),   // wave file or sound event, wait flag
    FN(461, "print",                    T(Str, Str, Int, Int),               C(4, 0)),
    NF(462, "ptrglobal",                C(1, 0)),
    NF(463, "ptrglobaldefine",          C(1, 0)),
    NF(464, "ptrglobaltest",            C(1, 0)),
    NF(465, "ptrpersistent",            C(2, 0)),

    // Words beginning with r.
    FN(466, "random",                   T(Int),                              C(1, 0)),   // upper bound (0 to it)
    FN(467, "regapp",                   T(Str, Str),                         C(2, 0)),   // program file, path
    FN(468, "regclosekey",              T(Int),                              C(1, 0)),   // key handle
    FN(469, "regconnect",               T(Str, Int, Str),                    C(2, 1)),   // computer name, root key [, key type]
    FN(470, "regcreatekey",             T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey [, view]
    FN(471, "regdeletekey",             T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey [, view]
    FN(472, "regdelvalue",              T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey[value] [, view]
    FN(473, "regentrytype",             T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey[value] [, view]
    FN(474, "regexistkey",              T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey [, view]
    FN(475, "regexistvalue",            T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey[value] [, view]
    FN(476, "regloadhive",              T(Int, Str, Str),                    C(3, 0)),   // root key handle, subkey, hive file
    FN(477, "regopenflags",             T(Int),                              C(1, 0)),
    FN(478, "regopenkey",               T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey [, view]
    FN(479, "regopenkeyex",             T(Int, Str, Any, Int, Int),          C(3, 2)),   // key handle, subkey, access (number or name) [, view [, flags]]
    FN(480, "regquerybin",              T(Int, Str, Int),                    C(2, 1)),   // view optional
    FN(481, "regquerydword",            T(Int, Str, Int),                    C(2, 1)),   // flags: hex bit and view
    FN(482, "regqueryex",               T(Int, Str, Str, Int, Int),          C(4, 1)),   // key handle, subkey[value], multi-string delimiter, type [, view]
    FN(483, "regqueryexpsz",            T(Int, Str, Int),                    C(2, 1)),   // view optional
    FN(484, "regqueryitem",             T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey [, view]
    FN(485, "regquerykey",              T(Int, Int, Int),                    C(2, 1)),   // key handle, index [, view]
    FN(486, "regquerykeylastwritetime", T(Int, Str, Int),                    C(2, 1)),   // key handle, subkey [, view]
    FN(487, "regquerykeys",             T(Int, Int),                         C(1, 1)),   // key handle [, view]
    FN(488, "regquerymulsz",            T(Int, Str, Str, Int),               C(3, 1)),   // view optional
    FN(489, "regqueryqword",            T(Int, Str, Int),                    C(2, 1)),   // view optional
    FN(490, "regquerystr",              T(Int, Str, Int),                    C(2, 1)),   // view optional
    FN(491, "regqueryvalue",            T(Int, Str, Int),                    C(2, 1)),   // view optional
    FN(492, "regsetbin",                T(Int, Str, Str, Int),               C(3, 1)),   // view optional
    FN(493, "regsetdword",              T(Int, Str, Str, Int),               C(3, 1)),   // value as text; flags: hex bit and view
    FN(494, "regsetex",                 T(Int, Str, Str, Str, Int, Int),     C(5, 1)),   // key handle, subkey[value], data, multi-string delimiter, type [, view]
    FN(495, "regsetexpsz",              T(Int, Str, Str, Int),               C(3, 1)),   // view optional
    FN(496, "regsetmulsz",              T(Int, Str, Str, Str, Int),          C(4, 1)),   // view optional
    FN(497, "regsetqword",              T(Int, Str, Str, Int),               C(3, 1)),   // view optional
    FN(498, "regsetvalue",              T(Int, Str, Str, Int),               C(3, 1)),   // view optional
    FN(499, "regunloadhive",            T(Int, Str),                         C(2, 0)),   // root key handle, subkey
    KW(500, "return"),
    FN(501, "run",                      T(Str, Str),                         C(2, 0)),
    FN(502, "runenviron",               T(Str, Str, Int, Int),               C(4, 0)),
    FN(503, "runexit",                  T(Str, Str),                         C(2, 0)),   // program, parameters
    FN(504, "runhide",                  T(Str, Str),                         C(2, 0)),
    FN(505, "runhidewait",              T(Str, Str),                         C(2, 0)),
    FN(506, "runicon",                  T(Str, Str),                         C(2, 0)),
    FN(507, "runiconwait",              T(Str, Str),                         C(2, 0)),
    FN(508, "runshell",                 T(Str, Str, Str, Int, Int),          C(5, 0)),
    FN(509, "runwait",                  T(Str, Str),                         C(2, 0)),
    FN(510, "runwithlogon",             T(Str, Str, Str, Int, Int, Str, Str, Str, Int), C(9, 0)),
    FN(511, "runzoom",                  T(Str, Str),                         C(2, 0)),
    FN(512, "runzoomwait",              T(Str, Str),                         C(2, 0)),

    // Words beginning with s.
    KW(513, "select"),
    FN(514, "sendkey",                  T(Str),                              C(1, 0)),
    FN(515, "sendkeyschild",            T(Str, Str, Str),                    C(3, 0)),
    FN(516, "sendkeysto",               T(Str, Str),                         C(2, 0)),
    FN(517, "sendmenusto",              T(Str, Str),                         C(2, 0)),   // window name, menu item path
    FN(518, "sendmenustoex",            T(Str, Str, Int),                    C(2, 1)),   // window name, menu item path [, flags]
    FN(519, "sendmessagea",             T(Int, Int, Int, Ansi),              C(4, 0)),   // window handle, message, wparam, text lparam (ANSI)
    FN(520, "sendmessagew",             T(Int, Int, Int, Wide),              C(4, 0)),   // window handle, message, wparam, text lparam (Unicode)
    FN(521, "shellexecute",             T(Str, Str, Str, Int, Str),          C(5, 0)),
    FN(522, "shortcutdir",              T(Str, Int, Int),                    C(1, 2)),   // special folder name [, source [, flags]]
    FN(523, "shortcutedit",             T(NtStr, NtStr, Str, NtStr, Int, Int), C(5, 1)), // link file, target, parameters, working folder, show mode [, flags]
    FN(524, "shortcutextra",            T(NtStr, Str, Str, NtStr, Int, Int), C(5, 1)),   // link file, description, hotkey, icon file, icon index [, flags]
    FN(525, "shortcutinfo",             T(NtStr, Int),                       C(1, 1)),   // link file [, flags]
    FN(526, "shortcutmake",             T(NtStr, NtStr, Str, NtStr, Int, Int), C(5, 1)), // link file, target, parameters, working folder, show mode [, flags]
    FN(527, "sin",                      T(Flt),                              C(1, 0)),   // x as a float
    FN(528, "sinh",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(529, "snapshot",                 T(Int),                              C(1, 0)),   // what to capture to the clipboard
    FN(530, "sounds",                   T(Int),                              C(1, 0)),   // on or off
    FN(531, "soundvolume",              T(Int, Int),                         C(1, 1)),   // request [, volume]
    FN(532, "sqrt",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(533, "strbytecount",             T(Any, Int),                         C(2, 0)),   // mode -1 reads the form the value has
    FN(534, "strcat",                   T(),                                 RAW),
    FN(535, "strcharcount",             T(Str),                              C(1, 0)),
    FN(536, "strclean",                 T(WNtStr, WNtStr, WNtStr, Int, Int), C(5, 0)),
    FN(537, "strcmp",                   T(Str, Str),                         C(2, 0)),
    FN(538, "strcnt",                   T(WNtStr, WNtStr, Int, Int, Int),    C(5, 0)),
    FN(539, "strfill",                  T(Str, Int),                         C(2, 0)),
    FN(540, "strfix",                   T(Str, Str, Int),                    C(3, 0)),
    FN(541, "strfixbytes",              T(Str, Str, Int),                    C(3, 0)),
    FN(542, "strfixbytesl",             T(Str, Str, Int),                    C(3, 0)),
    FN(543, "strfixchars",              T(Str, Str, Int),                    C(3, 0)),
    FN(544, "strfixcharsl",             T(Str, Str, Int),                    C(3, 0)),
    FN(545, "strfixleft",               T(Str, Str, Int),                    C(3, 0)),
    FN(546, "stricmp",                  T(Str, Str),                         C(2, 0)),
    FN(547, "strindex",                 T(Str, Str, Int, Int),               C(4, 0)),
    FN(548, "strindexnc",               T(WNtStr, WNtStr, Int, Int),         C(4, 0)),
    FN(549, "strindexwild",             T(WNtStr, WNtStr, Int),              C(3, 0)),
    FN(550, "strinsert",                T(Wide, Wide, Wide, Int, Int),       C(2, 3)),
    FN(551, "strlen",                   T(Str),                              C(1, 0)),
    FN(552, "strlenwild",               T(WNtStr, WNtStr, Int),              C(3, 0)),
    FN(553, "strlower",                 T(WNtStr),                           C(1, 0)),
    FN(554, "stroverlay",               T(Wide, Wide, Wide, Int, Int),       C(2, 3)),
    FN(555, "strreplace",               T(Str, Str, Str),                    C(3, 0)),
    FN(556, "strscan",                  T(Str, Str, Int, Int),               C(4, 0)),
    FN(557, "strsub",                   T(Str, Int, Int),                    C(3, 0)),
    FN(558, "strsubwild",               T(WNtStr, WNtStr, Int),              C(3, 0)),
    FN(559, "strtrim",                  T(Str),                              C(1, 0)),
    FN(560, "strtypeinfo",              T(NtStr, Int),                       C(2, 0)),
    FN(561, "strupper",                 T(WNtStr),                           C(1, 0)),
    KW(562, "switch"),
    FN(563, "sysparaminfo",             T(Int, Any, Int),                    C(3, 0)),   // request, value of any type, update flags

    // Words beginning with t.
    FN(564, "tan",                      T(Flt),                              C(1, 0)),   // x as a float
    FN(565, "tanh",                     T(Flt),                              C(1, 0)),   // x as a float
    FN(566, "terminate",                T(Int, Str, Str),                    C(3, 0)),   // condition, title, message
    FN(567, "terminateapp",             T(Str, Int, Int),                    C(1, 2)),   // window name or program [, kind of name [, flags]]
    FN(568, "textbox",                  T(Str, Str),                         C(2, 0)),
    FN(569, "textboxsort",              T(Str, Str),                         C(2, 0)),
    FN(570, "textselect",               T(Str, Str),                         C(2, 0)),
    KW(571, "then"),
    FN(572, "timeadd",                  T(Ansi, Ansi),                       C(2, 0)),
    FN(573, "timedate",                 T(),                                 C(0, 0)),
    FN(574, "timedelay",                T(Flt),                              C(1, 0)),
    FN(575, "timediff",                 T(Ansi, Ansi),                       C(2, 0)),
    FN(576, "timediffdays",             T(Ansi, Ansi),                       C(2, 0)),
    FN(577, "timediffsecs",             T(Ansi, Ansi),                       C(2, 0)),
    FN(578, "timejulianday",            T(Ansi),                             C(1, 0)),
    FN(579, "timejultoymd",             T(Int),                              C(1, 0)),
    FN(580, "timesubtract",             T(Ansi, Ansi),                       C(2, 0)),
    FN(581, "timewait",                 T(Ansi),                             C(1, 0)),
    FN(582, "timeymdhms",               T(),                                 C(0, 0)),
    KW(583, "to"),

    // Words beginning with u.
    FN(584, "uacelevationlevel",        T(),                                 C(0, 0)),   // no arguments
    FN(585, "uacexeprompttest",         T(NtStr),                            C(1, 0)),   // program file (Unicode on NT)
    FN(586, "uacmanifestsettings",      T(Int),                              C(1, 0)),   // request
    FN(587, "uacprotecteddirectory",    T(NtStr),                            C(1, 0)),   // folder name (Unicode on NT)

    // Words beginning with v.
    NF(588, "vartype",                  C(1, 0)),
    FN(589, "version",                  T(),                                 C(0, 0)),   // no arguments: the host program's version
    FN(590, "versiondll",               T(),                                 C(0, 0)),   // no arguments: the engine's version

    // Words beginning with w.
    FN(591, "waitforkey",               T(Str, Str, Str, Str, Str),          C(5, 0)),   // five keys, any of which ends the wait
    FN(592, "waitforkeyex",             T(Str, Int),                         C(2, 0)),   // keys, time-out in seconds
    FN(593, "wallpaper",                T(NtStr, Int),                       C(2, 0)),   // picture file (Unicode on NT), tile flag
    KW(594, "while"),
    FN(595, "winactivate",              T(Str),                              C(1, 0)),
    FN(596, "winactivchild",            T(Str, Str),                         C(2, 0)),   // parent window name, child window name
    FN(597, "winactivechild",           T(Str, Str),                         C(2, 0)),   // parent window name, child window name
    FN(598, "winarrange",               T(Int),                              C(1, 0)),   // style
    FN(599, "winclose",                 T(Str),                              C(1, 0)),
    FN(600, "winclosenot",              T(),                                 RAW),
    FN(601, "winconfig",                T(),                                 C(0, 0)),   // no arguments
    FN(602, "windowontop",              T(Str, Int),                         C(2, 0)),   // window name, mode
    FN(603, "winexename",               T(Str),                              C(1, 0)),
    FN(604, "winexist",                 T(Str),                              C(1, 0)),
    FN(605, "winexistchild",            T(Str, Str),                         C(2, 0)),   // parent window name, child window name
    FN(606, "wingetactive",             T(),                                 C(0, 0)),   // no arguments: the active window's title
    FN(607, "winhelp",                  T(NtStr, Str, Str),                  C(3, 0)),   // help file (Unicode on NT), command, topic
    FN(608, "winhide",                  T(Str),                              C(1, 0)),
    FN(609, "winiconize",               T(Str),                              C(1, 0)),
    FN(610, "winidget",                 T(Str),                              C(1, 0)),
    FN(611, "winisdos",                 T(Str),                              C(1, 0)),
    FN(612, "winitemchild",             T(Str),                              C(1, 0)),   // parent window name
    FN(613, "winitemize",               T(),                                 C(0, 0)),   // no arguments
    FN(614, "winitemizeex",             T(Str, Int, Int, Int),               C(3, 1)),
    FN(615, "winitemnameid",            T(),                                 C(0, 0)),   // no arguments
    FN(616, "winitemprocid",            T(Int, Int, Int),                    C(3, 0)),   // process id, flags, format
    FN(617, "winmetrics",               T(Int),                              C(1, 0)),   // request number
    FN(618, "winname",                  T(),                                 C(0, 0)),   // no arguments
    FN(619, "winparmget",               T(Int),                              C(1, 0)),   // request number
    FN(620, "winparmset",               T(Int, Any, Int),                    C(3, 0)),   // request, new value of any type, update flags
    FN(621, "winplace",                 T(Int, Int, Int, Int, Str),          C(5, 0)),
    FN(622, "winplacechild",            T(Int, Int, Int, Int, Str, Str),     C(6, 0)),   // x1, y1, x2, y2, parent window, child window
    FN(623, "winplaceget",              T(Int, Str),                         C(2, 0)),   // kind of position, window name
    FN(624, "winplaceset",              T(Int, Str, Str),                    C(3, 0)),   // kind of position, window name, position
    FN(625, "winposition",              T(Str),                              C(1, 0)),
    FN(626, "winpositionchild",         T(Str, Str),                         C(2, 0)),   // parent window name, child window name
    FN(627, "winresources",             T(Int, Str),                         C(1, 1)),   // request [, window name]
    FN(628, "winshow",                  T(Str),                              C(1, 0)),
    FN(629, "winstate",                 T(Str),                              C(1, 0)),   // window name
    FN(630, "winsysinfo",               T(),                                 C(0, 0)),   // no arguments
    FN(631, "wintitle",                 T(Str, Str),                         C(2, 0)),
    FN(632, "winversion",               T(Int),                              C(1, 0)),   // request number
    FN(633, "winwaitchild",             T(Str, Str, Int),                    C(3, 0)),   // parent window name, child window name, time-out
    FN(634, "winwaitclose",             T(Str, Int),                         C(1, 1)),   // window name [, time-out]
    FN(635, "winwaitexist",             T(Str, Int),                         C(2, 0)),   // window name, time-out
    FN(636, "winwaitready",             T(Str, Int),                         C(2, 0)),   // window name, time-out
    FN(637, "winzoom",                  T(Str),                              C(1, 0)),

    // Words beginning with y.
    CMD(638, "yield",                   T(),                                 C(0, 0)),
    FN(639, "yields",                   T(Int),                              C(1, 0)),   // count of message-pump turns

    // Punctuation and operators.
    OP(640, "|",                        KW_OPERATOR),
    OP(641, "||",                       KW_OPERATOR),
    OP(642, "~",                        KW_UNARY),
};

const int NKEYTOKENS = int(std::size(kw_table));

double kw_float_constant(uint32_t index)
{
    static const double values[] = {
        3.141592653589793,   // @pi
        2.718281828459045,   // @e
        0.017453292519943,   // @deg2rad
        57.29577951308232,   // @rad2deg
        6.6256e-34,          // @planckjoules
        6.6252e-27,          // @planckergs
        32.174,              // @gftsec
        9.80665,             // @gmtsec
        1.66043e-27,         // @amc
        6.02252e+23,         // @avogadro
        1.38054e-23,         // @boltzmann
        8.8541853e-12,       // @electric
        0.5772156649015339,  // @eulers
        96487.0,             // @faraday
        1.618033988749895,   // @goldenratio
        6.67e-11,            // @gravitation
        299792500.0,         // @lightmtps
        1.256637,            // @magfield
        206.265,             // @parsec
        186272.0,            // @lightmps
    };
    return index < std::size(values) ? values[index] : 0.0;
}

const char* kw_string_constant(uint32_t index)
{
    static const char* const values[] = {"\r\n", "\t", "\r", "\n"};  // @crlf @tab @cr @lf
    return index < std::size(values) ? values[index] : "";
}

// Compile-time checks of the table.
namespace {

constexpr bool name_less(const char* a, const char* b)
{
    while (*a && *a == *b)
        a++, b++;
    return (unsigned char)*a < (unsigned char)*b;
}

constexpr bool name_equal(const char* a, const char* b)
{
    while (*a && *a == *b)
        a++, b++;
    return *a == *b;
}

constexpr int id_of(const char* name)
{
    for (const KeywordEntry& k : kw_table)
        if (name_equal(k.name, name))
            return int(k.id);
    return -1;
}

constexpr bool ids_are_positions()
{
    for (std::size_t i = 0; i < std::size(kw_table); i++)
        if (kw_table[i].id != i)
            return false;
    return true;
}

constexpr bool names_well_formed()
{
    for (const KeywordEntry& k : kw_table) {
        int n = 0;
        while (k.name[n]) {
            if (k.name[n] >= 'A' && k.name[n] <= 'Z')
                return false;
            n++;
        }
        if (n == 0 || n != k.namelen || n >= KEYWORD_NAME_BYTES)
            return false;
        if ((k.kind == KW_CONSTANT) != (k.name[0] == '@'))
            return false;
    }
    return true;
}

// Sorted by name, except that binaryand stands before binaryallocarray.
// The first-character index needs only the first characters in order.
constexpr bool sorted()
{
    for (std::size_t i = 1; i < std::size(kw_table); i++) {
        const char* prev = kw_table[i - 1].name;
        const char* cur = kw_table[i].name;
        if ((unsigned char)cur[0] < (unsigned char)prev[0])
            return false;
        bool known_pair = name_equal(prev, "binaryand") && name_equal(cur, "binaryallocarray");
        if (!known_pair && !name_less(prev, cur))
            return false;
    }
    return true;
}

// Count words fit the evaluator's limits and no argument beyond the declared
// ones has a type code; the built-in records leave arguments 9..16 at 0.
constexpr bool signatures_consistent()
{
    for (const KeywordEntry& k : kw_table) {
        uint32_t kind = k.kind & ~uint32_t(KW_UNAVAILABLE);
        bool function = kind == KW_FUNCTION || kind == KW_COMMAND || kind == KW_NAMEFUNC;
        if (k.argtypes_hi != 0)
            return false;
        if (kind == KW_CONSTANT)
            continue;
        if (!function) {
            if (k.argtypes_lo != 0 || k.count != 0)
                return false;
            continue;
        }
        if (k.count > 0xFFFF)
            return false;
        uint32_t required = k.count & 0xFF, optional = k.count >> 8;
        if (required == RAW) {
            if (optional != 0)
                return false;
            continue;
        }
        uint32_t total = required + optional;
        if (total > MAX_ARGS)
            return false;
        if (total < 8 && (k.argtypes_lo >> (4 * total)) != 0)
            return false;
    }
    return true;
}

static_assert(std::size(kw_table) == 643);
static_assert(ids_are_positions());
static_assert(names_well_formed());
static_assert(sorted());
static_assert(signatures_consistent());

// Ids that the executor, the dispatcher and the function families rely on.
static_assert(id_of("!") == 0 && id_of("&&") == 3 && id_of(":") == 12 && id_of(">>") == 22);
static_assert(id_of("?oleobject") == 26);
static_assert(id_of("^") == 129 && id_of("about") == 130 && id_of("abs") == 131);
static_assert(id_of("addextender") == 133);
static_assert(id_of("arrayfileget") == 136 && id_of("arrinitialize") == 152);
static_assert(id_of("binaryalloc") == 167 && id_of("binaryxor") == 221);
static_assert(id_of("call") == 225 && id_of("chrunicodetostring") == 236);
static_assert(id_of("clipappend") == 237 && id_of("dllcall") == 290);
static_assert(id_of("for") == 372 && id_of("foreach") == 373);
static_assert(id_of("ignoreinput") == 384 && id_of("inidelete") == 385);
static_assert(id_of("iskeydown") == 399 && id_of("isl?reserved") == 400 && id_of("isnumber") == 401);
static_assert(id_of("mod") == 423 && id_of("strbytecount") == 533 && id_of("strcat") == 534);
static_assert(id_of("switch") == 562 && id_of("while") == 594);
static_assert(id_of("winzoom") == 637 && id_of("yields") == 639);
static_assert(id_of("|") == 640 && id_of("||") == 641 && id_of("~") == 642);

}  // namespace
