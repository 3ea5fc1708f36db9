; The test project's entry: reset, the frame loop, and the vectors.
.include "macros.inc"

.import move_ship, ship_x

.segment "ZEROPAGE"
frames: .res 1

.segment "CODE"
.proc reset
  sei
  ldx #$FF
  txs
  lda #0
  sta ship_x
loop:
  jsr move_ship     ; one step of the ship
  add_to frames, 1
  jmp loop
.endproc

; Interrupts do nothing here.
.proc nmi
  rti
.endproc

.segment "VECTORS"
  .word nmi, reset, nmi

.segment "CHARS"
  .res 8192, 0
