// What a host program needs to drive korengine.dll.
#pragma once
#include "korext.h"

// Bits 8..15 of the host's interface version must hold this value.
constexpr uint32_t KOR_HOST_INTERFACE = 19;
constexpr int32_t KOR_HANDSHAKE_ANSWER = 64420;

// DoDaDllInit modes.
enum : int16_t {
    KORINIT_HANDSHAKE = 0,
    KORINIT_CONTEXT = 1,
    KORINIT_VARTABLE = 2,
    KORINIT_HEAP = 3,
    KORINIT_RELEASE = 99,
};

// The host's record describing the reserved string-heap range. The engine
// reads and rewrites the committed size and base when it grows the heap; it
// accepts the record only when its first byte is non-zero.
struct HostHeapDescriptor {
    uint8_t valid;
    uint8_t pad0[7];
    void* base;                 // byte 8
    uint8_t pad1[420 - 12];
    uint32_t committed;         // byte 420
};
static_assert(offsetof(HostHeapDescriptor, base) == 8);
static_assert(offsetof(HostHeapDescriptor, committed) == 420);

extern "C" {
int32_t WINAPI DoDaDllInit(HWND window, HGLOBAL context, uintptr_t a,
                           int32_t mode, uintptr_t b, const char* text1,
                           const char* text2, uintptr_t reserved);
int32_t WINAPI ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script,
                                  ExtEntryProc host_entry,
                                  const KeywordEntry* host_keywords);
int32_t WINAPI HotKeyCheck(HGLOBAL context, HWND window, UINT message,
                           WPARAM key, const uint16_t* hotkeys);
int32_t WINAPI LoadMyString(void* context, HMODULE module, UINT id,
                            char* buffer, int size);
int32_t WINAPI LoadMyStringW(void* context, HMODULE module, UINT id,
                             wchar_t* buffer, int size);
}

// Bytes the host allocates (zero-filled, moveable) for one EngineContext; the
// engine checks at build time that its context fits.
constexpr uint32_t KOR_CONTEXT_BYTES = 256 * 1024;
