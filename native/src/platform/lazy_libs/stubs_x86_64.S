// The stubs of the functions in symbols.inc (x86-64, System V). A stub jumps through its slot in
// korvel_lazy_slots; while the slot is empty it passes its position to korvel_lazy_bind, which keeps
// every argument register, has the library loaded and bound, and jumps on. Nothing is pushed that
// the callee sees, so any signature (variadic ones too) reaches the real function unchanged.

#if defined(__CET__)
#define KORVEL_BRANCH_TARGET endbr64
#else
#define KORVEL_BRANCH_TARGET
#endif

        .text
        .hidden korvel_lazy_slots
        .hidden korvel_lazy_resolve

        .p2align 4
        .type korvel_lazy_bind, @function
korvel_lazy_bind:
        .cfi_startproc
        pushq %rbp
        .cfi_def_cfa_offset 16
        .cfi_offset %rbp, -16
        movq %rsp, %rbp
        .cfi_def_cfa_register %rbp
        subq $192, %rsp
        movq %rdi, 0(%rsp)
        movq %rsi, 8(%rsp)
        movq %rdx, 16(%rsp)
        movq %rcx, 24(%rsp)
        movq %r8, 32(%rsp)
        movq %r9, 40(%rsp)
        movq %rax, 48(%rsp)
        movdqu %xmm0, 64(%rsp)
        movdqu %xmm1, 80(%rsp)
        movdqu %xmm2, 96(%rsp)
        movdqu %xmm3, 112(%rsp)
        movdqu %xmm4, 128(%rsp)
        movdqu %xmm5, 144(%rsp)
        movdqu %xmm6, 160(%rsp)
        movdqu %xmm7, 176(%rsp)
        movl %r11d, %edi
        call korvel_lazy_resolve
        movq %rax, %r11
        movq 0(%rsp), %rdi
        movq 8(%rsp), %rsi
        movq 16(%rsp), %rdx
        movq 24(%rsp), %rcx
        movq 32(%rsp), %r8
        movq 40(%rsp), %r9
        movq 48(%rsp), %rax
        movdqu 64(%rsp), %xmm0
        movdqu 80(%rsp), %xmm1
        movdqu 96(%rsp), %xmm2
        movdqu 112(%rsp), %xmm3
        movdqu 128(%rsp), %xmm4
        movdqu 144(%rsp), %xmm5
        movdqu 160(%rsp), %xmm6
        movdqu 176(%rsp), %xmm7
        leave
        .cfi_def_cfa %rsp, 8
        jmp *%r11
        .cfi_endproc
        .size korvel_lazy_bind, .-korvel_lazy_bind

        .set korvel_lazy_index, 0
        .macro korvel_stub name
        .globl \name
        .type \name, @function
        .p2align 4
\name:
        KORVEL_BRANCH_TARGET
        movq korvel_lazy_slots+8*korvel_lazy_index(%rip), %r11
        testq %r11, %r11
        jz 1f
        jmp *%r11
1:      movl $korvel_lazy_index, %r11d
        jmp korvel_lazy_bind
        .size \name, .-\name
        .set korvel_lazy_index, korvel_lazy_index + 1
        .endm

#define KORVEL_LAZY(lib, name) korvel_stub name
#include "platform/lazy_libs/symbols.inc"

#if defined(__CET__)
        .section .note.gnu.property, "a"
        .p2align 3
        .long 4
        .long 16
        .long 5
        .asciz "GNU"
        .long 0xc0000002
        .long 4
        .long (__CET__ & 3)
        .p2align 3
#endif

        .section .note.GNU-stack, "", @progbits
