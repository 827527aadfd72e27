// The two places where DllCall meets the machine: the call itself, and the
// entry through which a called library calls a script's callback. Both are
// written in assembly because no C++ construct pushes a frame whose size is
// known only at run time, nor returns with a byte count chosen at run time.
//
// 32-bit x86, the convention every system library uses: arguments on the
// stack, the first at the lowest address; the result in EAX (and EDX), or in
// the x87 register ST(0) for a double; EBX, ESI, EDI and EBP belong to the
// caller and survive any call, even one with a wrong argument count. A
// stdcall function removes its arguments when it returns, a cdecl function
// leaves them for its caller.
#include "dllcall.h"
#include <cstddef>

namespace {

// The exception registration record that dll_native_call keeps on its stack
// while the callee runs: the first two fields are the system's (the chain
// through FS:[0] and the handler), the rest is how to resume.
struct FaultFrame {
    FaultFrame* prev;
    void* handler;
    uint32_t resume;     // address to resume at after a caught exception
    uint32_t ebp;        // dll_native_call's frame pointer
    NativeCall* call;
};

// The assembly addresses the fields of NativeCall and CallbackAnswer by these
// offsets.
static_assert(offsetof(NativeCall, slots) == 0 && offsetof(NativeCall, count) == 4 &&
              offsetof(NativeCall, fn) == 8 && offsetof(NativeCall, want_double) == 12 &&
              offsetof(NativeCall, cw) == 16 && offsetof(NativeCall, eax) == 20 &&
              offsetof(NativeCall, edx) == 24 && offsetof(NativeCall, sp_before) == 28 &&
              offsetof(NativeCall, sp_after) == 32 && offsetof(NativeCall, fault) == 36 &&
              offsetof(NativeCall, real) == 40);
static_assert(offsetof(CallbackAnswer, real) == 0 && offsetof(CallbackAnswer, value) == 8 &&
              offsetof(CallbackAnswer, is_double) == 12 && offsetof(CallbackAnswer, pop) == 16 &&
              sizeof(CallbackAnswer) == 24);
static_assert(sizeof(FaultFrame) == 20);

}  // namespace

// The handler of the registration record: an exception that nothing inside
// the callee handled ends the call. The faulting code is abandoned; the
// thread resumes in dll_native_call with its own stack and frame pointer.
// Unwinding passes (another handler further out took the exception) are
// left alone.
extern "C" EXCEPTION_DISPOSITION __cdecl dll_fault_handler(EXCEPTION_RECORD* record, void* frame,
                                                            CONTEXT* regs, void*)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    auto* f = static_cast<FaultFrame*>(frame);
    f->call->fault = record->ExceptionCode ? record->ExceptionCode : 1;
    f->call->fault_address = record->ExceptionAddress;
    const bool access = record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION &&
                        record->NumberParameters >= 2;
    f->call->fault_access = access ? (int32_t)record->ExceptionInformation[0] : -1;
    f->call->fault_target = access ? record->ExceptionInformation[1] : 0;
    regs->Eip = f->resume;
    regs->Esp = (DWORD)(uintptr_t)f;
    regs->Ebp = f->ebp;
    return ExceptionContinueExecution;
}

// void dll_native_call(NativeCall* call)
//
// EBX holds the NativeCall and ESI the stack pointer from before the
// arguments; both survive the callee. After the call the stack pointer is
// recorded and then set back from ESI: that removes a cdecl callee's
// arguments and repairs the stack of a callee that removed more or fewer
// bytes than were pushed (the caller compares sp_after with sp_before).
//
// The x87 unit is reset afterwards and given back the caller's control
// word: a callee declared with the wrong result type may leave a value on
// the register stack (which would overflow it after eight calls) or change
// the precision and exception masks.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl  _dll_native_call
    .def    _dll_native_call; .scl 2; .type 32; .endef
_dll_native_call:
    push    ebp
    mov     ebp, esp
    push    ebx
    push    esi
    push    edi
    mov     ebx, [ebp+8]                # ebx: the NativeCall

    # The exception registration record (FaultFrame), linked at the head of
    # the thread's chain: call, ebp, resume address, handler, previous.
    push    ebx
    push    ebp
    push    OFFSET .Lresume
    push    OFFSET _dll_fault_handler
    push    DWORD PTR fs:0
    mov     DWORD PTR fs:0, esp

    mov     esi, esp                    # esi: the stack pointer before the arguments
    mov     [ebx+28], esi               # sp_before
    fnstcw  WORD PTR [ebx+16]           # cw

    # The arguments, from the last slot down to the first.
    mov     ecx, [ebx+4]                # count
    mov     edx, [ebx]                  # slots
.Lpush:
    test    ecx, ecx
    jz      .Lcall
    dec     ecx
    push    DWORD PTR [edx+ecx*4]
    jmp     .Lpush
.Lcall:
    cld                                 # the direction flag is clear at every call
    call    DWORD PTR [ebx+8]
    mov     [ebx+32], esp               # sp_after, before anything else moves it
    mov     esp, esi
    mov     [ebx+20], eax
    mov     [ebx+24], edx
    cmp     DWORD PTR [ebx+12], 0       # want_double: take ST(0)
    je      .Ldone
    fstp    QWORD PTR [ebx+40]
    jmp     .Ldone

.Lresume:                               # from dll_fault_handler: esp is the record
    mov     ebx, [ebp+8]

.Ldone:
    pop     DWORD PTR fs:0              # unlink the record (and any the callee left)
    add     esp, 16
    fninit
    fldcw   WORD PTR [ebx+16]
    cld
    pop     edi
    pop     esi
    pop     ebx
    pop     ebp
    ret
    .att_syntax prefix
)");

// void dll_callback_entry()  -- not called from C++
//
// Entered by a callback's entry code with EDX = the descriptor's handle and
// the native caller's frame untouched: [esp] the return address, [esp+4]
// the first argument. The common handler gets the address of the first
// argument and fills a CallbackAnswer (at [ebp-24]); the result goes to EAX,
// or to ST(0) for a double. Then the return: the return address is taken
// off and, for a stdcall caller, the arguments' bytes with it; a cdecl
// caller's answer says 0 bytes.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl  _dll_callback_entry
    .def    _dll_callback_entry; .scl 2; .type 32; .endef
_dll_callback_entry:
    push    ebp
    mov     ebp, esp
    sub     esp, 24                     # the CallbackAnswer
    lea     eax, [ebp-24]
    push    eax                         # answer
    lea     eax, [ebp+8]
    push    eax                         # args
    push    edx                         # desc
    call    _dll_callback_run
    add     esp, 12
    mov     eax, [ebp-16]               # value
    mov     ecx, [ebp-8]                # pop
    cmp     DWORD PTR [ebp-12], 0       # is_double
    je      .Lcb_int
    fld     QWORD PTR [ebp-24]          # real
.Lcb_int:
    leave
    pop     edx                         # the return address
    add     esp, ecx                    # the arguments, for a stdcall caller
    jmp     edx
    .att_syntax prefix
)");
