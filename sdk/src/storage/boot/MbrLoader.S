# Source of MBR_LOADER in BootTemplates.cpp (GNU as, 16-bit):
#   as --32 -o code.o MbrLoader.S && ld -m elf_i386 -Ttext 0 --oformat binary -o code.bin code.o
        .intel_syntax noprefix
        .code16
        .text
        .globl _start
_start:
        cli
        xor ax, ax
        mov ss, ax
        mov sp, 0x7c00
        mov ds, ax
        mov es, ax
        sti
        cld
        mov si, 0x7c00
        mov di, 0x0600
        mov cx, 0x100
        rep movsw
        ljmp 0, 0x0600 + (relocated - _start)
relocated:
        mov [0x0600 + (drive - _start)], dl
        mov si, 0x0600 + 446
        mov cx, 4
        xor bx, bx
scan:
        mov al, [si]
        cmp al, 0x80
        jne 1f
        test bx, bx
        jnz invalid
        mov bx, si
        jmp 2f
1:      test al, al
        jnz invalid
2:      add si, 16
        loop scan
        test bx, bx
        jnz load
        int 0x18
invalid:
        mov si, 0x0600 + (msg_invalid - _start)
        jmp fail
load:
        mov eax, [bx + 8]
        mov [0x0600 + (dap_lba - _start)], eax
        mov di, 5
retry:
        mov si, 0x0600 + (dap - _start)
        mov dl, [0x0600 + (drive - _start)]
        mov ah, 0x42
        int 0x13
        jnc loaded
        xor ah, ah
        int 0x13
        dec di
        jnz retry
        mov si, 0x0600 + (msg_error - _start)
        jmp fail
loaded:
        cmp word ptr [0x7c00 + 510], 0xaa55
        je boot
        mov si, 0x0600 + (msg_missing - _start)
fail:
        lodsb
        test al, al
        jz halt
        mov ah, 0x0e
        mov bx, 7
        int 0x10
        jmp fail
halt:
        hlt
        jmp halt
boot:
        mov si, bx
        mov dl, [0x0600 + (drive - _start)]
        ljmp 0, 0x7c00
drive:  .byte 0x80
dap:    .byte 16, 0
        .word 1
        .word 0x7c00, 0
dap_lba: .long 0, 0
msg_invalid: .asciz "Invalid partition table"
msg_error:   .asciz "Error loading operating system"
msg_missing: .asciz "Missing operating system"
