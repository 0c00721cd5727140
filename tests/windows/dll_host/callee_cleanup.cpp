#include "callee_cleanup.h"

// int32_t s120CallMeasured(void* fn, const uint32_t* args, uint32_t count, uint32_t* removed)
// (caller cleans). The stack pointer is kept in a callee-saved register across the call, so
// the difference after it is what the called function left on the stack.
asm(R"(
    .text
    .globl _s120CallMeasured
_s120CallMeasured:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 12(%ebp), %edi
    movl 16(%ebp), %ecx
    movl %esp, %esi
1:
    testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%edi,%ecx,4)
    jmp 1b
2:
    call *8(%ebp)
    movl %esi, %ecx
    subl %esp, %ecx
    movl %esi, %esp
    movl 16(%ebp), %edx
    shll $2, %edx
    subl %ecx, %edx
    movl 20(%ebp), %ecx
    movl %edx, (%ecx)
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

extern "C" int32_t s120CallMeasured(void* function, const uint32_t* arguments, uint32_t count,
                                    uint32_t* removed);

namespace s120::host {

MeasuredCall CallMeasuringCleanup(void* function, const uint32_t* arguments, uint32_t count) {
    uint32_t removed = 0;
    int32_t result = s120CallMeasured(function, arguments, count, &removed);
    return MeasuredCall{result, removed};
}

}  // namespace s120::host
