# Source of NOT_BOOTABLE in BootTemplates.cpp (GNU as, 16-bit):
#   as --32 -o code.o NotBootable.S && ld -m elf_i386 -Ttext 0 --oformat binary -o code.bin code.o
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7c00
        sti
        push cs
        pop ds
        cld
        call 1f
1:      pop si
        add si, message - 1b
print:
        lodsb
        test al, al
        jz wait_key
        mov ah, 0x0e
        mov bx, 7
        int 0x10
        jmp print
wait_key:
        xor ah, ah
        int 0x16
        int 0x19
message: .asciz "\r\nNo operating system on this disk.\r\nReplace the disk and press any key to restart.\r\n"
