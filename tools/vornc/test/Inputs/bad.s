vorn.asm 1
setzi r2, 0x70000
frobnicate r1
