; The boot program of the master boot record written by the partition repair.
;
; The BIOS loads sector 0 to 0000:7C00 and jumps to it with the boot drive in DL. This
; program moves itself to 0000:0600 to make room, finds the one active entry of the
; partition table, loads that partition's first sector to 0000:7C00 (with the BIOS
; extended read when the BIOS offers it, by cylinder/head/sector otherwise) and starts it
; with DL = boot drive and DS:SI = the active table entry, as partition boot code expects.
;
; Assemble with: nasm -f bin -o mbr_boot.bin mbr_boot.asm
; The image is exactly 440 bytes: the disk signature and the table follow it in sector 0.

bits 16
org 0x0600

RELOCATED   equ 0x0600
LOAD_ADDR   equ 0x7C00
TABLE       equ RELOCATED + 446
SIGNATURE   equ LOAD_ADDR + 510
RETRIES     equ 5

start:
    cli
    xor ax, ax
    mov ss, ax
    mov sp, LOAD_ADDR
    mov ds, ax
    mov es, ax
    sti
    cld
    mov si, LOAD_ADDR
    mov di, RELOCATED
    mov cx, 256
    rep movsw
    jmp 0:relocated

relocated:
    mov [boot_drive], dl

    ; Exactly one entry may be active (0x80); every other status byte must be 0.
    mov si, TABLE
    xor bp, bp
    mov cx, 4
.scan:
    mov al, [si]
    test al, al
    jz .next
    cmp al, 0x80
    jne invalid_table
    test bp, bp
    jnz invalid_table
    mov bp, si
.next:
    add si, 16
    loop .scan
    test bp, bp
    jz invalid_table

    ; Extended read available? (INT 13h AH=41h: BX comes back AA55, CX bit 0 = packets.)
    mov ah, 0x41
    mov bx, 0x55AA
    mov dl, [boot_drive]
    int 0x13
    jc read_chs
    cmp bx, 0xAA55
    jne read_chs
    test cl, 1
    jz read_chs

read_lba:
    mov eax, [bp + 8]
    mov [dap_lba], eax
    mov di, RETRIES
.try:
    mov si, dap
    mov ah, 0x42
    mov dl, [boot_drive]
    int 0x13
    jnc loaded
    call reset_disk
    dec di
    jnz .try
    jmp load_error

read_chs:
    mov di, RETRIES
.try:
    mov dh, [bp + 1]
    mov cx, [bp + 2]
    mov bx, LOAD_ADDR
    mov ax, 0x0201
    mov dl, [boot_drive]
    int 0x13
    jnc loaded
    call reset_disk
    dec di
    jnz .try
    jmp load_error

loaded:
    cmp word [SIGNATURE], 0xAA55
    jne missing_os
    mov si, bp
    mov dl, [boot_drive]
    jmp 0:LOAD_ADDR

reset_disk:
    xor ah, ah
    mov dl, [boot_drive]
    int 0x13
    ret

invalid_table:
    mov al, [message_table + 0]
    jmp show
load_error:
    mov al, [message_table + 1]
    jmp show
missing_os:
    mov al, [message_table + 2]
show:
    ; The message table holds the low byte of each message's address in 0x0700-0x07FF.
    mov ah, 0x07
    mov si, ax
.char:
    lodsb
    test al, al
    jz halt
    mov ah, 0x0E
    mov bx, 0x0007
    int 0x10
    jmp .char
halt:
    sti
    hlt
    jmp halt

boot_drive: db 0

; Disk address packet for INT 13h AH=42h: one sector to 0000:7C00.
align 4
dap:
    db 0x10, 0
    dw 1
    dw LOAD_ADDR, 0
dap_lba:
    dd 0, 0

    ; The messages must lie at 0x0700 or later (the code above must fit in 256 bytes).
    times 0x100 - ($ - $$) db 0
msg_invalid:    db "Invalid partition table", 0
msg_load:       db "Error loading operating system", 0
msg_missing:    db "Missing operating system", 0

    times 437 - ($ - $$) db 0
message_table:
    db msg_invalid - $$ - 0x100
    db msg_load - $$ - 0x100
    db msg_missing - $$ - 0x100
