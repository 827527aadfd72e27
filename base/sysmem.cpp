/*
 * Holds the process-wide failure-injection counters and the two slow paths that pick the request
 * or growth to refuse.
 */
#include "sysmem.h"

FailInject fail_inject;

void fail_inject_arm(uint32_t alloc, uint32_t grow)
{
    fail_inject = FailInject{alloc, grow, 0, 0, 0, nullptr};
}

FailInject fail_inject_disarm()
{
    FailInject was = fail_inject;
    fail_inject = FailInject{};
    return was;
}

// Not inlined, so that its return address is in the function that asked.
__attribute__((noinline)) bool fail_inject_alloc_hit()
{
    // Reached only while alloc_left is non-zero: arming with 3 refuses the third request, after
    // which alloc_left stays 0 and requests pass again.
    fail_inject.allocs++;
    if (--fail_inject.alloc_left != 0)
        return false;
    fail_inject.fired |= 1;
    fail_inject.where = __builtin_return_address(0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}

__attribute__((noinline)) bool fail_inject_grow_hit()
{
    if (fail_inject.grow_left == 0)
        return false;
    fail_inject.grows++;
    if (--fail_inject.grow_left != 0)
        return false;
    fail_inject.fired |= 2;
    fail_inject.where = __builtin_return_address(0);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return true;
}
