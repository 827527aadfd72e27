// kortestext.dll: an extender for the tests, written as a third party would
// write one (it sees only include/korext.h). Each function takes one road
// through the interface or the engine's services and answers what came back.
//
// Its behaviour at loading follows its file name, so that a test copies it
// under another name to see a refusal: a name containing "refuse" refuses to
// initialise with the text "x"; "iface2" chooses interface version 2 in the
// Unicode query (which the engine does not offer in that form).
//
// The same source is built three times, each exporting other entries:
// kortestext.dll the Unicode interface (100005); kortestext_a.dll the ANSI
// query and ten-argument entry, choosing interface 2, 3 or 4 when its name
// contains "iface2", "iface3" or "iface4", else 5; kortestext_v1.dll only
// the twelve-argument entry of interface 1. Interfaces 1 to 3 get the two
// functions of the older value forms (xtLegacy, xtLegacyArgs) instead of the
// table below.
#include "korext.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

HMODULE self;

typedef int32_t(WINAPI* VarHandlerW)(HGLOBAL, const wchar_t*, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* VarHandlerA)(HGLOBAL, const char*, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* BinaryServices)(HGLOBAL, int32_t, int32_t, int32_t);
typedef int32_t(WINAPI* StoreErrorInfo)(HGLOBAL, const char*);
typedef uintptr_t(WINAPI* Services)(HGLOBAL, int32_t, const char*, const char*, uintptr_t,
                                    uintptr_t);
typedef int32_t(WINAPI* ArrHandler)(HGLOBAL, ExtValue*, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* ArrayServices)(HGLOBAL, ExtValue*, int32_t, void*, int32_t, int32_t);
typedef int32_t(WINAPI* ArrayStrings)(HGLOBAL, ExtValue*, int32_t);
typedef int32_t(WINAPI* SwapElements)(HGLOBAL, ExtValue*, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                      int32_t);
typedef int32_t(WINAPI* Uncompress)(HGLOBAL, void*, int32_t, int32_t);

bool named(const wchar_t* part)
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(self, path, MAX_PATH);
    CharLowerW(path);
    const wchar_t* base = wcsrchr(path, L'\\');
    return wcsstr(base ? base : path, part) != nullptr;
}

struct Function {
    const wchar_t* name;
    uint32_t argtypes;  // one nibble per argument: 0 integer, 1 ANSI, 5 UTF-16, 15 as given
    uint32_t count;     // low byte required, next byte optional
};

enum : int {
    XT_ANSWER, XT_FAIL, XT_ARGS, XT_GETVAR, XT_SETVAR, XT_SETOWN, XT_VARSTATUS, XT_BINARY,
    XT_BINPOKE, XT_INFO, XT_SERVICE, XT_SERVICE_TEXT, XT_ARR, XT_ARR_MAKE, XT_ARR_DESCRIBE,
    XT_ARR_FILL, XT_ARR_FORMS, XT_ARR_SWAP, XT_UNCOMPRESS, XT_TOKEN, XT_FOREIGN, XT_FAULT,
};

const Function functions[] = {
    {L"xtAnswer", 0x0, 0x001},         // kind: answers a value of that kind
    {L"xtFail", 0x10, 0x002},          // status, text: answers that error
    {L"xtArgs", 0xFFFFF, 0x500},       // up to five values: their type bits
    {L"xtGetVar", 0x05, 0x101},        // name [, request]: the variable's value
    {L"xtSetVar", 0xF5, 0x002},        // name, value: set from the argument itself
    {L"xtSetOwn", 0xF5, 0x002},        // name, value: set from a copy of our own
    {L"xtVarStatus", 0x005, 0x102},    // name, request [, narrow name]: the status alone
    {L"xtBinary", 0x000, 0x003},       // handle, count, request: DllBinaryServices
    {L"xtBinPoke", 0x000, 0x003},      // handle, offset, byte: through the buffer's address
    {L"xtInfo", 0x1, 0x001},           // text: DllStoreErrorInfo
    {L"xtService", 0x0100, 0x202},     // request, number [, text, number2]: DLLServices
    {L"xtServiceText", 0xF0100, 0x203}, // request, number, text [, number2, text2]: buffers
    {L"xtArr", 0xF0F, 0x404},          // array, request, value, s1 [, s2..s5]: DllArrHandler
    {L"xtArrMake", 0x0, 0x500},        // [d1..d5]: a new array, answered
    {L"xtArrDescribe", 0xF, 0x101},    // array [, room]: DllArrayServices request 1
    {L"xtArrFill", 0xFF, 0x002},       // array, value: DllArrayServices request 3
    {L"xtArrForms", 0x0F, 0x002},      // array, 1 ANSI / 2 UTF-16: the string forms
    {L"xtArrSwap", 0xF, 0x501},        // array, a1, a2, b1, b2 [, size]: swap two elements
    {L"xtUncompress", 0x00, 0x002},    // buffer, 1 export / 2 DLLServices 33: in place
    {L"xtToken", 0x0, 0x000},          // the services block's token (DLLServices 32)
    {L"xtForeign", 0x0, 0x000},        // every service with a handle that is no context
    {L"xtFault", 0x0, 0x001},          // kind: a fault it does not handle (see fault())
};
constexpr int FUNCTION_COUNT = sizeof functions / sizeof functions[0];

struct Call {
    uint32_t magic;
    ExtAnswerProc answer;
    ExtenderServices* services;
    ExtValue* result;
};

int32_t answer_int(const Call& c, int32_t n)
{
    *c.result = ExtValue{};
    c.result->type = VT_KINT;
    c.result->integer = n;
    return c.answer(0, c.magic, c.services, c.result);
}

int32_t answer_text(const Call& c, const wchar_t* text)
{
    *c.result = ExtValue{};
    c.result->type = VT_KWSTR;
    c.result->text = (uintptr_t)text;
    return c.answer(0, c.magic, c.services, c.result);
}

const wchar_t* wide(const ExtValue& v)
{
    return (v.type & VT_KWSTR) && v.text ? reinterpret_cast<const wchar_t*>(v.text) : L"";
}

// A value with its string copied into our own memory (the engine refuses
// to store a string that points into its own).
ExtValue own_copy(const ExtValue& v)
{
    static wchar_t wcopy[512];
    static char acopy[512];
    ExtValue out = v;
    if ((v.type & VT_KWSTR) && v.text) {
        lstrcpynW(wcopy, reinterpret_cast<const wchar_t*>(v.text), 512);
        out.text = (uintptr_t)wcopy;
    } else if ((v.type & VT_KSTR) && v.text) {
        lstrcpynA(acopy, reinterpret_cast<const char*>(v.text), 512);
        out.text = (uintptr_t)acopy;
    }
    return out;
}

// DLLServices with writable texts: text2 is a buffer of ours, holding the
// fifth argument (its address also in number2 for requests 45 and 46, which
// write or read there), text1 a copy of the argument for the requests that
// write into it (25, 49). Answers "result|text2|text1".
int32_t service_text(const Call& c, const ExtValue* a, int32_t count)
{
    static char text1[512], text2[512];
    static wchar_t out[1100];
    const int32_t request = a[0].integer;
    lstrcpynA(text1, a[2].text ? reinterpret_cast<const char*>(a[2].text) : "", sizeof text1);
    memset(text2, 0, sizeof text2);
    if (count > 4 && (a[4].type & VT_KSTR) && a[4].text)
        lstrcpynA(text2, reinterpret_cast<const char*>(a[4].text), sizeof text2);
    uintptr_t number2 = count > 3 ? (uintptr_t)a[3].integer : 0;
    if (request == 45 || request == 46)
        number2 = (uintptr_t)text2;
    uintptr_t r = reinterpret_cast<Services>(c.services->services)(
        c.services->context_handle, request, text1, text2, (uintptr_t)a[1].integer, number2);
    if (request == 52 && r) {
        // A block of ours to read and free.
        HGLOBAL block = reinterpret_cast<HGLOBAL>(r);
        if (const char* p = static_cast<const char*>(GlobalLock(block))) {
            lstrcpynA(text2, p, sizeof text2);
            GlobalUnlock(block);
        }
        GlobalFree(block);
        r = 1;
    }
    swprintf(out, 1100, L"%d|%hs|%hs", (int32_t)r, text2, text1);
    return answer_text(c, out);
}

// DllArrHandler: requests 1 to 5 on the element at the subscripts; 10 + r
// answers the type bits of get r instead of the value; 100 + r uses a
// record size of 39; 20 sets the argument's string as it came; 6 answers
// the array itself. A failure answers minus the status.
int32_t array_element(const Call& c, const ExtValue* a, int32_t count)
{
    ExtValue arr = a[0], element = own_copy(a[2]);
    int32_t request = a[1].integer, size = (int32_t)sizeof element;
    bool type_only = false;
    if (request == 6) {
        // The array argument itself as the answer.
        *c.result = arr;
        return c.answer(0, c.magic, c.services, c.result);
    }
    if (request == 20) {
        // A set whose string still points into the engine's memory.
        request = 2;
        element = a[2];
    } else if (request >= 100) {
        request -= 100;
        size = 39;
    } else if (request >= 10) {
        request -= 10;
        type_only = true;
    }
    int32_t s[5] = {};
    for (int i = 3; i < count && i < 8; ++i)
        s[i - 3] = a[i].integer;
    int32_t status = reinterpret_cast<ArrHandler>(c.services->arr_handler)(
        c.services->context_handle, &arr, s[0], s[1], s[2], s[3], s[4], &element, size, request);
    if (status)
        return answer_int(c, -status);
    if (request == 2 || request == 3)
        return answer_int(c, 0);
    if (type_only)
        return answer_int(c, (int32_t)element.type);
    *c.result = element;
    return c.answer(0, c.magic, c.services, c.result);
}

// Every service called with a handle that is not the engine's context (a
// small block of ours): their answers, which must each be the service's
// "context cannot be locked" answer.
int32_t foreign(const Call& c)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
    const ExtenderServices* s = c.services;
    ExtValue v{}, arr{};
    int32_t dims[5] = {2};
    int32_t r[9] = {
        reinterpret_cast<VarHandlerA>(s->var_handler)(h, "v", &v, sizeof v, 5),
        reinterpret_cast<VarHandlerW>(s->var_handler_w)(h, L"v", &v, sizeof v, 5),
        reinterpret_cast<BinaryServices>(s->binary_services)(h, 0, 8, 1),
        reinterpret_cast<StoreErrorInfo>(s->store_error)(h, "x"),
        (int32_t)reinterpret_cast<Services>(s->services)(h, 31, "", "", 0, 0),
        reinterpret_cast<ArrHandler>(s->arr_handler)(h, &arr, 0, 0, 0, 0, 0, &v, sizeof v, 1),
        reinterpret_cast<ArrayServices>(s->array_services)(h, &arr, sizeof arr, dims,
                                                           sizeof dims, 2),
        reinterpret_cast<ArrayStrings>(s->strings_to_ansi)(h, &arr, sizeof arr),
        reinterpret_cast<SwapElements>(s->swap_elements)(h, &arr, sizeof arr, 0, 0, 0, 0, 0, 0,
                                                         0, 0, 0, 0),
    };
    GlobalFree(h);
    static wchar_t out[128];
    swprintf(out, 128, L"%d %d %d %d %d %d %d %d %d", r[0], r[1], r[2], r[3], r[4], r[5], r[6],
             r[7], r[8]);
    return answer_text(c, out);
}

// Faults nothing in the extender handles, for the engine's containment:
// 1 a write to address 0, 2 a call to address 0, 3 an endless recursion
// (stack overflow), 4 an integer division by zero, 5 a software exception.
volatile int fault_zero;

__attribute__((noinline)) int32_t recurse(volatile int32_t depth)
{
    volatile char pad[512];
    pad[0] = (char)depth;
    return recurse(depth + 1) + pad[0];
}

int32_t fault(int32_t kind)
{
    switch (kind) {
    case 1: *static_cast<volatile int32_t*>(nullptr) = kind; break;
    case 2: reinterpret_cast<void (*)()>(fault_zero)(); break;
    case 3: return recurse(0);
    case 4: return kind / fault_zero;
    case 5: RaiseException(0xE0DE0001, 0, 0, nullptr); break;
    }
    return kind;
}

int32_t run(const Call& c, int number, const ExtValue* a, int32_t count)
{
    static wchar_t wtext[] = L"wide answer";
    static char atext[] = "ansi answer";
    HGLOBAL h = c.services->context_handle;
    switch (number) {
    case XT_ANSWER: {
        ExtValue& r = *c.result;
        r = ExtValue{};
        switch (a[0].integer) {
        case 1: r.type = VT_KINT; r.integer = -42; break;
        case 2: r.type = VT_KFLOAT; r.real = 2.5; break;
        case 3: r.type = VT_KWSTR; r.text = (uintptr_t)wtext; break;
        case 4: r.type = VT_KSTR; r.text = (uintptr_t)atext; break;
        case 5: r.type = 0x1000; r.integer = (int32_t)(uintptr_t)wtext; break;
        case 6: r.type = 0; break;                           // no value at all
        case 7: r.type = VT_KCOM | VT_KCOM2; break;          // both COM bits
        case 8: r.type = VT_KWSTR | VT_KINT; r.text = (uintptr_t)wtext; r.integer = 1; break;
        }
        return c.answer(0, c.magic, c.services, &r);
    }
    case XT_FAIL: {
        *c.result = ExtValue{};
        c.result->type = VT_KSTR;
        c.result->text = a[1].text;
        return c.answer(a[0].integer, c.magic, c.services, c.result);
    }
    case XT_ARGS: {
        static wchar_t out[128];
        out[0] = 0;
        for (int i = 0; i < count; ++i) {
            wchar_t one[16];
            swprintf(one, 16, L"%ls%x", i ? L"," : L"", (unsigned)a[i].type);
            wcscat(out, one);
        }
        return answer_text(c, out);
    }
    case XT_GETVAR: {
        ExtValue v{};
        int32_t request = count > 1 ? a[1].integer : 5;
        int32_t status = reinterpret_cast<VarHandlerW>(c.services->var_handler_w)(
            h, wide(a[0]), &v, sizeof v, request);
        if (status)
            return answer_int(c, -status);
        *c.result = v;
        return c.answer(0, c.magic, c.services, c.result);
    }
    case XT_SETVAR: {
        ExtValue v = a[1];
        return answer_int(c, reinterpret_cast<VarHandlerW>(c.services->var_handler_w)(
                                 h, wide(a[0]), &v, sizeof v, 2));
    }
    case XT_SETOWN: {
        ExtValue v = own_copy(a[1]);
        return answer_int(c, reinterpret_cast<VarHandlerW>(c.services->var_handler_w)(
                                 h, wide(a[0]), &v, sizeof v, 2));
    }
    case XT_VARSTATUS: {
        ExtValue v{};
        int32_t size = a[1].integer == 99 ? 39 : (int32_t)sizeof v;  // 99: a short record
        int32_t request = a[1].integer == 99 ? 1 : a[1].integer;
        if (count > 2 && a[2].integer) {
            char name[200];
            WideCharToMultiByte(CP_ACP, 0, wide(a[0]), -1, name, sizeof name, nullptr, nullptr);
            return answer_int(c, reinterpret_cast<VarHandlerA>(c.services->var_handler)(
                                     h, name, &v, size, request));
        }
        return answer_int(c, reinterpret_cast<VarHandlerW>(c.services->var_handler_w)(
                                 h, wide(a[0]), &v, size, request));
    }
    case XT_BINARY:
        return answer_int(c, reinterpret_cast<BinaryServices>(c.services->binary_services)(
                                 h, a[0].integer, a[1].integer, a[2].integer));
    case XT_BINPOKE: {
        auto bin = reinterpret_cast<BinaryServices>(c.services->binary_services);
        int32_t size = bin(h, a[0].integer, 0, 5);
        if (a[1].integer < 0 || a[1].integer >= size)
            return answer_int(c, -1);
        auto* data = reinterpret_cast<uint8_t*>((uintptr_t)bin(h, a[0].integer, 0, 3));
        data[a[1].integer] = (uint8_t)a[2].integer;
        if (bin(h, a[0].integer, 0, 4) <= a[1].integer)
            bin(h, a[0].integer, a[1].integer + 1, 6);
        return answer_int(c, bin(h, a[0].integer, 0, 4));
    }
    case XT_INFO:
        return answer_int(c, reinterpret_cast<StoreErrorInfo>(c.services->store_error)(
                                 h, reinterpret_cast<const char*>(a[0].text)));
    case XT_SERVICE: {
        const char* text = count > 2 && a[2].text ? reinterpret_cast<const char*>(a[2].text) : "";
        uintptr_t number2 = count > 3 ? (uintptr_t)a[3].integer : 0;
        return answer_int(c, (int32_t)reinterpret_cast<Services>(c.services->services)(
                                 h, a[0].integer, text, "", (uintptr_t)a[1].integer, number2));
    }
    case XT_SERVICE_TEXT:
        return service_text(c, a, count);
    case XT_ARR:
        return array_element(c, a, count);
    case XT_ARR_MAKE: {
        int32_t dims[5] = {};
        for (int i = 0; i < count; ++i)
            dims[i] = a[i].integer;
        ExtValue arr{};
        auto svc = reinterpret_cast<ArrayServices>(c.services->array_services);
        int32_t status = svc(h, &arr, sizeof arr, dims, sizeof dims, 2);
        if (status)
            return answer_int(c, -status);
        // The answer shares the array; our own reference goes.
        *c.result = arr;
        int32_t r = c.answer(0, c.magic, c.services, c.result);
        svc(h, &arr, sizeof arr, nullptr, 0, 4);
        return r;
    }
    case XT_ARR_DESCRIBE: {
        int32_t d[8] = {};
        ExtValue arr = a[0];
        int32_t room = count > 1 ? a[1].integer : (int32_t)sizeof d;
        int32_t status = reinterpret_cast<ArrayServices>(c.services->array_services)(
            h, &arr, sizeof arr, d, room, 1);
        if (status)
            return answer_int(c, -status);
        static wchar_t out[128];
        // The five sizes, the number of dimensions (the byte at 20), the count.
        swprintf(out, 128, L"%d,%d,%d,%d,%d/%d/%d", d[0], d[1], d[2], d[3], d[4], d[5] & 0xFF,
                 d[7]);
        return answer_text(c, out);
    }
    case XT_ARR_FILL: {
        ExtValue arr = a[0], value = own_copy(a[1]);
        return answer_int(c, reinterpret_cast<ArrayServices>(c.services->array_services)(
                                 h, &arr, sizeof arr, &value, sizeof value, 3));
    }
    case XT_ARR_FORMS: {
        ExtValue arr = a[0];
        void* fn = a[1].integer == 1 ? c.services->strings_to_ansi : c.services->strings_to_unicode;
        return answer_int(c, reinterpret_cast<ArrayStrings>(fn)(h, &arr, sizeof arr));
    }
    case XT_ARR_SWAP: {
        ExtValue arr = a[0];
        int32_t size = count > 5 ? a[5].integer : (int32_t)sizeof arr;
        return answer_int(c, reinterpret_cast<SwapElements>(c.services->swap_elements)(
                                 h, &arr, size, a[1].integer, a[2].integer, 0, 0, 0,
                                 a[3].integer, a[4].integer, 0, 0, 0));
    }
    case XT_UNCOMPRESS: {
        auto bin = reinterpret_cast<BinaryServices>(c.services->binary_services);
        int32_t buf = a[0].integer;
        auto* data = reinterpret_cast<char*>((uintptr_t)bin(h, buf, 0, 3));
        int32_t eod = bin(h, buf, 0, 4), size = bin(h, buf, 0, 5);
        int32_t n;
        if (a[1].integer == 1) {
            auto fn = reinterpret_cast<Uncompress>(reinterpret_cast<void*>(
                GetProcAddress(GetModuleHandleW(L"korengine.dll"), "UncompressBuffer")));
            n = fn ? fn(h, data, eod, size) : -100;
        } else {
            n = (int32_t)reinterpret_cast<Services>(c.services->services)(h, 33, data, "",
                                                                          (uintptr_t)eod, size);
        }
        if (n >= 0)
            bin(h, buf, n, 6);
        return answer_int(c, n);
    }
    case XT_TOKEN:
        return answer_int(c, (int32_t)c.services->token);
    case XT_FOREIGN:
        return foreign(c);
    case XT_FAULT:
        return answer_int(c, fault(a[0].integer));
    }
    return -3;
}

}  // namespace

// --- the older interfaces

namespace {

typedef int32_t(WINAPI* LegacyAnswer)(int32_t, uint32_t, ExtenderServices*, LegacyValue*);
typedef int32_t(WINAPI* FirstAnswer)(int32_t, uint32_t, ExtenderServices*, int32_t, int32_t,
                                     const char*);

// The functions of interfaces 1 to 3 (arguments: ANSI texts for 1,
// LegacyValues for 2 and 3).
const Function legacy_functions[] = {
    {L"xtLegacy", 0x10, 0x101},      // kind [, text]: an answer of that kind
    {L"xtLegacyArgs", 0x21F, 0x500}, // up to five values: their legacy type bits
};
constexpr int LEGACY_COUNT = 2;

// The interface this copy speaks, from its file name.
int32_t chosen_interface()
{
    return named(L"iface2") ? 2 : named(L"iface3") ? 3 : named(L"iface4") ? 4 : 5;
}

// An ANSI enumeration record of `f` (interfaces 2 to 5).
void ansi_record(void* data, int index, const Function& f)
{
    auto* r = static_cast<ExtFunctionRecord*>(data);
    r->number = index;
    r->kind = KW_FUNCTION;
    r->argtypes_lo = f.argtypes;
    r->argtypes_hi = 0;
    r->count = f.count;
    char* name = static_cast<char*>(data) + EXTFUNC_NAME_OFFSET;
    WideCharToMultiByte(CP_ACP, 0, f.name, -1, name, 64, nullptr, nullptr);
    CharLowerA(name);
    r->namelen = (int16_t)strlen(name);
}

// xtLegacy for interfaces 2 and 3: kind 0 an integer (42 plus the number of
// arguments), 1 a float, 2 a string with the text, 3 a minor error, 4 an
// array of three made through the services.
int32_t legacy_call(int number, LegacyAnswer answer, uint32_t magic, ExtenderServices* services,
                    const LegacyValue* a, int32_t count, LegacyValue* result)
{
    static char text[300];
    *result = LegacyValue{};
    if (number == 1) {
        text[0] = 0;
        for (int i = 0; i < count; ++i) {
            char one[16];
            snprintf(one, sizeof one, "%s%x", i ? "," : "", (unsigned)a[i].type);
            strcat(text, one);
        }
        result->type = VT_KSTR;
        result->text = text;
        return answer(0, magic, services, result);
    }
    switch (a[0].integer) {
    case 0: result->type = VT_KINT; result->integer = 42 + count; break;
    case 1: result->type = VT_KFLOAT; result->real = 2.5; break;
    case 2:
        snprintf(text, sizeof text, "legacy answer: %s", count > 1 && a[1].text ? a[1].text : "");
        result->type = VT_KSTR;
        result->text = text;
        break;
    case 3:
        result->type = VT_KSTR;
        result->text = "55: a legacy failure";
        return answer(-1, magic, services, result);
    case 4: {
        ExtValue arr{};
        int32_t dims[5] = {3};
        auto svc = reinterpret_cast<ArrayServices>(services->array_services);
        if (svc(services->context_handle, &arr, sizeof arr, dims, sizeof dims, 2))
            return -7;
        result->type = VT_KARRAY;
        result->text = reinterpret_cast<const char*>(arr.text);
        int32_t r = answer(0, magic, services, result);
        svc(services->context_handle, &arr, sizeof arr, nullptr, 0, 4);
        return r;
    }
    }
    return answer(0, magic, services, result);
}

}  // namespace

extern "C" int32_t WINAPI KORExtenderQuery(int32_t request, void* buffer, int32_t count)
{
    switch ((int16_t)request) {
    case 1:
        lstrcpynA(static_cast<char*>(buffer), "KOR test extender (ANSI)", count);
        return 7;
    case 2: return chosen_interface();
    default: return 0;
    }
}

extern "C" int32_t WINAPI KORExtender2(HWND, HINSTANCE, uint32_t magic, int32_t request,
                                       void* answer, ExtenderServices* services,
                                       uint32_t* instance, void* data, int32_t count,
                                       void* result)
{
    const bool legacy = chosen_interface() <= 3;
    switch ((int16_t)request) {
    case EXTREQ_INIT:
        *instance = 0;
        return legacy ? LEGACY_COUNT : FUNCTION_COUNT;
    case EXTREQ_ENUM:
        if (count < 0 || count >= (legacy ? LEGACY_COUNT : FUNCTION_COUNT))
            return 0;
        ansi_record(data, count, legacy ? legacy_functions[count] : functions[count]);
        return 1;
    case EXTREQ_UNLOAD: return 1;
    default:
        ++*instance;
        if (legacy)
            return legacy_call((int16_t)request, reinterpret_cast<LegacyAnswer>(answer), magic,
                               services, static_cast<const LegacyValue*>(data), count,
                               static_cast<LegacyValue*>(result));
        Call c{magic, reinterpret_cast<ExtAnswerProc>(answer), services,
               static_cast<ExtValue*>(result)};
        return run(c, (int16_t)request, static_cast<const ExtValue*>(data), count);
    }
}

// Interface 1: no query, no initialise request; enumeration is request 98
// with the older record, unloading 99; calls get the first five arguments
// as ANSI texts and answer through the routine of argument 5.
extern "C" int32_t WINAPI KORExtender(HWND, HINSTANCE, uint32_t magic, int32_t request,
                                      void* answer, ExtenderServices* services,
                                      uint32_t* instance, const char* t1, const char* t2,
                                      const char* t3, const char* t4, const char* t5)
{
    (void)t4;
    (void)t5;
    switch ((int16_t)request) {
    case 98: {
        const int index = (int)(uintptr_t)t2;
        if (index < 0 || index >= LEGACY_COUNT)
            return 0;
#pragma pack(push, 2)
        struct {
            int16_t number;
            int16_t kind;
            int32_t count;
            int16_t namelen;
            char name[64];
        } r{};
#pragma pack(pop)
        r.number = (int16_t)index;
        r.kind = KW_FUNCTION;
        r.count = (int32_t)legacy_functions[index].count;
        WideCharToMultiByte(CP_ACP, 0, legacy_functions[index].name, -1, r.name, 64, nullptr,
                            nullptr);
        CharLowerA(r.name);
        r.namelen = (int16_t)strlen(r.name);
        memcpy(const_cast<char*>(t1), &r, sizeof r);
        return 1;
    }
    case 99: return 1;
    default: {
        ++*instance;
        auto reply = reinterpret_cast<FirstAnswer>(answer);
        static char text[300];
        if ((int16_t)request == 1) {
            // The texts as they came, joined.
            snprintf(text, sizeof text, "%s|%s|%s", t1, t2, t3);
            return reply(0, magic, services, 1, 0, text);
        }
        switch (atoi(t1)) {
        case 0: return reply(0, magic, services, 0, 42, nullptr);
        case 1: return reply(0, magic, services, 2, 0, "2.5");
        case 2:
            snprintf(text, sizeof text, "legacy answer: %s", t2);
            return reply(0, magic, services, 1, 0, text);
        default: return reply(-1, magic, services, 1, 0, "55: a legacy failure");
        }
    }
    }
}

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH)
        self = module;
    return TRUE;
}

extern "C" int32_t WINAPI KORExtenderQueryW(int32_t request, void* buffer, int32_t count)
{
    switch ((int16_t)request) {
    case 1:
        lstrcpynW(static_cast<wchar_t*>(buffer), L"KOR test extender", count);
        return 7;
    case 2:
        return named(L"iface2") ? 2 : 5;
    default:
        return 0;
    }
}

extern "C" int32_t WINAPI KORExtender2W(HWND, HINSTANCE, uint32_t magic, int32_t request,
                                        ExtAnswerProc answer, ExtenderServices* services,
                                        uint32_t* instance, void* data, int32_t count,
                                        ExtValue* result)
{
    switch ((int16_t)request) {
    case EXTREQ_INIT:
        if (named(L"refuse")) {
            lstrcpynW(static_cast<wchar_t*>(data), L"x", count);
            return -1;
        }
        *instance = 0;
        return FUNCTION_COUNT;
    case EXTREQ_ENUM: {
        if (count < 0 || count >= FUNCTION_COUNT)
            return 0;
        auto* r = static_cast<ExtFunctionRecord*>(data);
        const Function& f = functions[count];
        r->number = count;
        r->kind = KW_FUNCTION;
        r->argtypes_lo = f.argtypes;
        r->argtypes_hi = 0;
        r->count = f.count;
        wchar_t* name = reinterpret_cast<wchar_t*>(static_cast<char*>(data) + EXTFUNC_NAME_OFFSET);
        lstrcpyW(name, f.name);
        CharLowerW(name);
        r->namelen = (int16_t)lstrlenW(name);
        return 1;
    }
    case EXTREQ_UNLOAD:
        return 1;
    default: {
        ++*instance;  // calls counted per context
        Call c{magic, answer, services, result};
        return run(c, (int16_t)request, static_cast<const ExtValue*>(data), count);
    }
    }
}
