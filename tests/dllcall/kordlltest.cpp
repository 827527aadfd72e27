// A small library for the DllCall tests, built beside kor.exe (where
// LoadLibrary looks first): what the system libraries do not offer in a
// testable form. Functions of both conventions with the same arguments (a
// list one argument short breaks only the stdcall one), doubles among
// integers (the order of the slots and of a double's halves), and callers of
// callbacks with every parameter type, a double result, a string pointer
// that can't be read, and a call from another thread.
#include <windows.h>
#include <cstdint>
#include <cstring>

#define EXPORT extern "C" __declspec(dllexport)

// a*100 + b*10 + c: each argument lands in its place.
EXPORT int __stdcall add3_std(int a, int b, int c)
{
    return a * 100 + b * 10 + c;
}

EXPORT int __cdecl add3_cdecl(int a, int b, int c)
{
    return a * 100 + b * 10 + c;
}

// Doubles between integers: a + b/1000 + c*1000 + d/1e6.
EXPORT double __stdcall mix_std(int a, double b, int c, double d)
{
    return a + b / 1000 + c * 1000 + d / 1e6;
}

EXPORT double __cdecl mix_cdecl(int a, double b, int c, double d)
{
    return a + b / 1000 + c * 1000 + d / 1e6;
}

// The value a word argument arrived with (all 32 bits of its slot).
EXPORT uint32_t __stdcall slot_value(uint32_t w)
{
    return w;
}

// Whether the pointer is null: 1 for lpnull.
EXPORT int __stdcall is_null(const void* p)
{
    return p == nullptr;
}

// Writes into the caller's ANSI string and answers its length: the callee
// gets a writable, NUL-terminated copy.
EXPORT int __stdcall upper_in_place(char* s)
{
    int n = 0;
    for (; s[n]; ++n)
        if (s[n] >= 'a' && s[n] <= 'z')
            s[n] = (char)(s[n] - 32);
    return n;
}

EXPORT const char* __stdcall greeting()
{
    return "hello from the test library";
}

EXPORT const wchar_t* __stdcall wgreeting()
{
    return L"wide hello \x263A";
}

EXPORT const char* __stdcall null_text()
{
    return nullptr;
}

// A pointer that can't be read.
EXPORT const char* __stdcall bad_text()
{
    return reinterpret_cast<const char*>(16);
}

// Returns a value but leaves the x87 register as a double function would.
EXPORT double __stdcall half(int a)
{
    return a / 2.0;
}

typedef double(__stdcall* DoubleStd)(double, double);
typedef double(__cdecl* DoubleCdecl)(double, double);

EXPORT double __stdcall apply_std(DoubleStd f, double a, double b)
{
    return f(a, b) + f(b, a);
}

EXPORT double __cdecl apply_cdecl(DoubleCdecl f, double a, double b)
{
    return f(a, b) + f(b, a);
}

// Every callback parameter type: word, long, lpstr, lpwstr, double, lpnull.
typedef int(__stdcall* AllTypes)(uint32_t, int, const char*, const wchar_t*, double, void*);

EXPORT int __stdcall call_all_types(AllTypes f)
{
    return f(0x12345, -7, "text", L"wide \x263A", 2.5, reinterpret_cast<void*>(99));
}

// A null lpstr, and an unreadable one.
typedef int(__stdcall* OneText)(const char*);

EXPORT int __stdcall call_with_null_text(OneText f)
{
    return f(nullptr);
}

EXPORT int __stdcall call_with_bad_text(OneText f)
{
    return f(reinterpret_cast<const char*>(16));
}

// Calls f(i) for i = 1..n and answers the sum of the results.
typedef int(__stdcall* OneInt)(int);

EXPORT int __stdcall sum_calls(OneInt f, int n)
{
    int sum = 0;
    for (int i = 1; i <= n; ++i)
        sum += f(i);
    return sum;
}

// Calls f(5) from a thread of its own and answers its result (or -1).
namespace {
struct ThreadCall {
    OneInt f;
    int result;
};

DWORD WINAPI thread_main(void* p)
{
    auto* t = static_cast<ThreadCall*>(p);
    t->result = t->f(5);
    return 0;
}
}  // namespace

EXPORT int __stdcall call_on_thread(OneInt f)
{
    ThreadCall t{f, -1};
    HANDLE h = CreateThread(nullptr, 0, thread_main, &t, 0, nullptr);
    if (!h)
        return -1;
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    return t.result;
}

// A fault the library does not handle.
EXPORT int __stdcall write_to_null(int v)
{
    *reinterpret_cast<volatile int*>(0) = v;
    return v;
}
