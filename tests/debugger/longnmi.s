; An NMI handler that outlasts the vertical blank: it calls a delay of some
; 40 lines, so every frame ends (at the pre-render line) inside the handler,
; inside that call. A frame's snapshot then stands inside an interrupt that
; the stack page alone cannot tell from data.
.include "header.inc"

.segment "CODE"
reset:
  sei
  ldx #$FF
  txs
  lda #$80
  sta $2000                     ; NMI at every vertical blank
main:
  jsr wait_frame
  inc $01
  jmp main

wait_frame:
  lda $00
wait_loop:
  cmp $00
  beq wait_loop
  rts

nmi:
  pha
  jsr delay
  inc $00
  pla
  rti

delay:
  ldy #4
outer:
  ldx #0
inner:
  dex
  bne inner
  dey
  bne outer
  rts

.segment "VECTORS"
  .word nmi, reset, nmi
