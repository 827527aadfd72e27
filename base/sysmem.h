// The engine's blocks from the system, taken in one place: every block the
// engine asks of the process heap or of global memory comes through these
// (the string heap's growth has its own counter, in heap.cpp), so that a
// test can make the N-th request fail and watch the engine's answer.
//
// Failure injection stays inert unless a test arms it (fail_inject_arm); the
// shipped engine pays one test of a zero word per request. The counters are
// process-wide on purpose: the requests they count come from every context.
#pragma once
#include "context.h"
#include <cstdint>

struct FailInject {
    uint32_t alloc_left;  // requests until the one that fails; 0 = inert
    uint32_t grow_left;   // string-heap growths until the one that fails
    uint32_t allocs;      // requests counted while armed
    uint32_t grows;       // growths counted while armed
    uint32_t fired;       // bit 1: a request was refused, bit 2: a growth
    void* where;          // the code that made the refused request
};
extern FailInject fail_inject;

// Arms the switch: the alloc-th request from now and the grow-th growth
// from now fail (0 leaves that one inert); the counts start at 0.
void fail_inject_arm(uint32_t alloc, uint32_t grow);
// Disarms both and answers what happened since fail_inject_arm.
FailInject fail_inject_disarm();

// The slow paths: count while armed, answer true for the one to refuse.
bool fail_inject_alloc_hit();
bool fail_inject_grow_hit();

inline bool sys_refused()
{
    return fail_inject.alloc_left != 0 && fail_inject_alloc_hit();
}

inline void* sys_heap_alloc(DWORD flags, SIZE_T bytes)
{
    return sys_refused() ? nullptr : HeapAlloc(GetProcessHeap(), flags, bytes);
}

inline void* sys_heap_realloc(DWORD flags, void* block, SIZE_T bytes)
{
    return sys_refused() ? nullptr : HeapReAlloc(GetProcessHeap(), flags, block, bytes);
}

inline HGLOBAL sys_global_alloc(UINT flags, SIZE_T bytes)
{
    return sys_refused() ? nullptr : GlobalAlloc(flags, bytes);
}

inline HGLOBAL sys_global_realloc(HGLOBAL block, SIZE_T bytes, UINT flags)
{
    return sys_refused() ? nullptr : GlobalReAlloc(block, bytes, flags);
}

inline void* sys_virtual_alloc(void* at, SIZE_T bytes, DWORD type, DWORD protect)
{
    return sys_refused() ? nullptr : VirtualAlloc(at, bytes, type, protect);
}
