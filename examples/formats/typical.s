vorn.asm 1
# The code of the typical program at 0x52000: one exchange row, then gemm, then complete.
.word 0x41800003        # written before every exchange step; not an instruction
call 0x60000, r10       # the exchange row
setzi r2, 0x70000       # gemm's output
setzi r3, 0x71000       # its inputs
setzi r4, 0x72000
setzi r5, 0x40          # its argument
call 0x51000, r10       # gemm
setzi r0, 0x50004       # complete
br r0
