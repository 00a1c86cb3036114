vorn.asm 1
# a loop that never reaches the completion routine: r0 is 0, the code address
br r0
