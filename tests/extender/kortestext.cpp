// kortestext.dll: an extender for the tests, written as a third party would
// write one (it sees only include/korext.h). Each function takes one road
// through the interface or the engine's services and answers what came back.
//
// Its behaviour at loading follows its file name, so that a test copies it
// under another name to see a refusal: a name containing "refuse" refuses to
// initialise with the text "x"; "iface2" chooses interface version 2 in the
// Unicode query (which the engine does not offer in that form).
#include "korext.h"
#include <cstdio>
#include <cwchar>

namespace {

HMODULE self;

typedef int32_t(WINAPI* VarHandlerW)(HGLOBAL, const wchar_t*, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* VarHandlerA)(HGLOBAL, const char*, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* BinaryServices)(HGLOBAL, int32_t, int32_t, int32_t);
typedef int32_t(WINAPI* StoreErrorInfo)(HGLOBAL, const char*);
typedef uintptr_t(WINAPI* Services)(HGLOBAL, int32_t, const char*, const char*, uintptr_t,
                                    uintptr_t);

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
    XT_BINPOKE, XT_INFO, XT_SERVICE,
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
    {L"xtService", 0x100, 0x102},      // request, number [, text]: DLLServices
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
        static wchar_t wcopy[512];
        static char acopy[512];
        ExtValue v = a[1];
        if ((v.type & VT_KWSTR) && v.text) {
            lstrcpynW(wcopy, reinterpret_cast<const wchar_t*>(v.text), 512);
            v.text = (uintptr_t)wcopy;
        } else if ((v.type & VT_KSTR) && v.text) {
            lstrcpynA(acopy, reinterpret_cast<const char*>(v.text), 512);
            v.text = (uintptr_t)acopy;
        }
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
        return answer_int(c, (int32_t)reinterpret_cast<Services>(c.services->services)(
                                 h, a[0].integer, text, "", (uintptr_t)a[1].integer, 0));
    }
    }
    return -3;
}

}  // namespace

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
