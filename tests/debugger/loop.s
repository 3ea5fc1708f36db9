; Breakpoints, watchpoints and steps: a loop that counts in X, writes the
; count to $0300, reads it back and copies it to $0301. The NMI (once a
; frame) counts frames in $00.
.include "header.inc"

.segment "CODE"
reset:
  sei
  ldx #0
  lda #$80
  sta $2000                     ; NMI at every vertical blank
loop:
  inx                           ; 2 cycles
store:
  stx $0300                     ; 4
load:
  lda $0300                     ; 4
copy:
  sta $0301                     ; 4
  jmp loop                      ; 3

nmi:
  inc $00
  rti

.segment "VECTORS"
  .word nmi, reset, nmi
