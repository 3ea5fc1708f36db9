; Calls, returns and interrupts for the debugger's steps and call stack: a
; run of NOPs executed once (a place for many breakpoints that each stop),
; then a main loop that waits for the NMI in a routine and calls a routine
; that pushes two bytes looking like a return address and calls another. Each instruction is a line of its own.
.include "header.inc"

.segment "CODE"
reset:
  sei
  ldx #$FF
  txs
  lda #$80
  sta $2000                     ; NMI at every vertical blank
sled:
  .repeat 256
  nop
  .endrepeat
main:
  jsr wait_frame
after_wait:
  jsr outer
after_outer:
  inc $01
  jmp main

wait_frame:
  lda $00
wait_loop:
  cmp $00
  beq wait_loop
  rts

outer:
  lda #>(after_wait + 2)
  pha
  lda #<(after_wait + 2)
  pha                           ; data that reads as a return address after main's jsr
  ldy #3
call_inner:
  jsr inner
after_inner:
  dey
  bne call_inner
  pla
  pla
outer_return:
  rts

inner:
  pha
  lda #7
  pla
inner_return:
  rts

nmi:
  inc $00
nmi_return:
  rti

.segment "VECTORS"
  .word nmi, reset, nmi
