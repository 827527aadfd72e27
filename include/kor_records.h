// Records shared by the engine, its host and its extenders. Their layouts are
// an interface: host memory, extender code and stored tables depend on them.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <cstddef>
#include <cstdint>

// Type bits of a ValueRecord / VarSlot.
enum : uint32_t {
    VT_KINT = 0x001,        // integer
    VT_KSTR = 0x002,        // multibyte string (text)
    VT_KFILE = 0x004,       // with VT_KINT: file handle
    VT_KDECL = 0x008,       // declared, never assigned (VarSlots only)
    VT_KFLOAT = 0x020,      // double (real)
    VT_KBINBUF = 0x040,     // with VT_KINT: binary-buffer handle
    VT_KWSTR = 0x080,       // UTF-16 string (wtext)
    VT_KARRAY = 0x100,      // array; text holds the array handle
    VT_KCOM = 0x200,        // COM value in variant
    VT_KCOM2 = 0x400,       // companion bit of VT_KCOM
    VT_KVALUE_MASK = 0x3A3, // a slot without any of these has no value
};

// The value that expressions produce, variables hold and functions receive.
// Text is a 32-bit offset into the context's string heap, never a pointer.
struct ValueRecord {
    VARIANT variant;   // meaningful with VT_KCOM
    double real;       // VT_KFLOAT
    int32_t integer;   // VT_KINT
    uint32_t type;     // VT_K* bits
    uint32_t text;     // heap offset of multibyte text, or the array handle
    uint32_t wtext;    // heap offset of UTF-16 text
    uint32_t origin;   // record this value was copied from, or 0
    int16_t slot;      // VarSlot index read from; -1 none, -2 copied record
    int16_t table;     // frame level of that slot; -1 none
};

constexpr int VARNAMESIZE = 30;  // longest variable name
constexpr int VARKEYSIZE = 32;   // key bytes in a VarSlot, terminator included

// One record of a variable table; slot 0 of every table is reserved. Slots
// are 76 bytes apart, so the record is packed to 4-byte alignment.
#pragma pack(push, 4)
struct VarSlot {
    VARIANT variant;
    double real;
    int32_t integer;
    uint32_t type;
    uint32_t text;
    uint32_t wtext;
    uint32_t unused;
    char key[VARKEYSIZE];
};
#pragma pack(pop)

static_assert(sizeof(VARIANT) == 16);
static_assert(sizeof(ValueRecord) == 48);
static_assert(offsetof(ValueRecord, real) == 16);
static_assert(offsetof(ValueRecord, integer) == 24);
static_assert(offsetof(ValueRecord, type) == 28);
static_assert(offsetof(ValueRecord, text) == 32);
static_assert(offsetof(ValueRecord, wtext) == 36);
static_assert(offsetof(ValueRecord, origin) == 40);
static_assert(offsetof(ValueRecord, slot) == 44);
static_assert(offsetof(ValueRecord, table) == 46);
static_assert(sizeof(VarSlot) == 76);
static_assert(offsetof(VarSlot, key) == 44);

// Keyword kinds.
enum : uint32_t {
    KW_OPERATOR = 0,   // punctuation or binary operator
    KW_UNARY = 1,      // operator that may also be unary
    KW_FUNCTION = 2,   // built-in function
    KW_CONSTANT = 3,   // named constant
    KW_COMMAND = 4,    // function that may stand as a statement
    KW_COMPARE = 5,    // comparison operator
    KW_NAMEFUNC = 6,   // function whose arguments are variable names
    KW_STRUCTURE = 8,  // structure keyword
    KW_UNAVAILABLE = 0x2000,  // mark: function not available in this product
};

constexpr int KEYWORD_NAME_BYTES = 34;

// One record of a keyword table: the built-in table, the host's table and the
// extender function table all share this layout.
struct KeywordEntry {
    uint32_t id;
    uint32_t kind;
    uint32_t argtypes_lo;  // one 4-bit code per argument, argument 1 lowest
    uint32_t argtypes_hi;  // arguments 9..16
    uint32_t count;        // functions: count word; constants: value word
    int16_t namelen;       // bytes
    char name[KEYWORD_NAME_BYTES];
};
static_assert(sizeof(KeywordEntry) == 56);
static_assert(offsetof(KeywordEntry, namelen) == 20);
static_assert(offsetof(KeywordEntry, name) == 22);

// Token id spaces.
enum : int {
    PARENTSTART = 1000,  // host keyword table
    UDFSTART = 4000,     // user-defined functions
    ADDONSTART = 10000,  // extender function table
};

// Constant value words: float and string constants carry a table index.
constexpr uint32_t CONST_FLOAT_TAG = 0xF0F0F000;
constexpr uint32_t CONST_STRING_TAG = 0xFFF0F000;
constexpr uint32_t CONST_TAG_MASK = 0xFFFFFF00;

// Element 0 carries no argument; arguments are 1..16.
constexpr int MAX_ARGS = 16;
struct ArgumentBlock {
    ValueRecord arg[MAX_ARGS + 1];
};
