; For whowrote: the NMI counts frames in $00, stores the count to $0300 in
; the 10th frame only, and stores bit 0 of it to $0301 in every frame. $0302
; is never written. A tone that changes pitch every frame fills the sound
; buffers with something to disturb.
.include "header.inc"

.segment "CODE"
reset:
  sei
  ldx #$FF
  txs
  lda #$01
  sta $4015                     ; pulse 1 on
  lda #$BF                      ; duty 75%, length counter halted, constant volume 15
  sta $4000
  lda #$08                      ; no sweep
  sta $4001
  lda #$00
  sta $4003                     ; period high bits 0
  lda #$80
  sta $2000                     ; NMI at every vertical blank
wait:
  jmp wait

nmi:
  inc $00
  lda $00
  asl a
  ora #$40
  sta $4002                     ; period low bits: a new pitch each frame
  lda $00
  cmp #10
  bne every
once:
  sta $0300
every:
  and #1
each:
  sta $0301
  rti

.segment "VECTORS"
  .word nmi, reset, nmi
