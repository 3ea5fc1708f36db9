; The debug-info reader's test program. The tests find a line by the label
; that starts it (from ld65's label file, an independent source of the
; addresses), so every line that a test looks up begins with a label.
.include "sample.inc"
.import helper, __RAMCODE_LOAD__, __RAMCODE_RUN__, __RAMCODE_SIZE__
.exportzp counter

.segment "HEADER"
  .byte "NES", $1A, 4, 0, $10, 0        ; MMC1, 4 x 16 KB PRG, CHR RAM
  .res 8, 0

.zeropage
counter: .res 1
pointer: .res 2

.segment "BSS"
table: .res 16

.struct Point
  xpos .byte
  ypos .byte
.endstruct

; Two banks that the mapper switches in at $8000.
.segment "BANK0"
bank0_entry: lda #1
  rts

.segment "BANK1"
bank1_entry: lda #2
  rts

.segment "CODE"
.proc reset
  sei
  ldx #0
count_up: inx
  cpx #LIMIT
  bne count_up
twice_a: twice nop
  .scope inner
deep: sta counter
    lda #Point::ypos
  .endscope
twice_b: twice inx
  ldx #0
@copy: lda __RAMCODE_LOAD__, x
  sta __RAMCODE_RUN__, x
  inx
  cpx #<__RAMCODE_SIZE__
  bne @copy
call_helper: jsr helper
  jsr in_ram
spin:
  .repeat 2
    dey
  .endrepeat
  jmp reset
.endproc

; Not inside any .proc: the routine at these addresses has no scope.
nmi: inc counter
  rti

greeting: message 3, "HI"

.segment "RAMCODE"
in_ram: lda #3
  rts

.segment "VECTORS"
  .word nmi, reset, nmi
