; One instruction of each addressing mode, unofficial opcodes among them,
; for the disassembler. Never run: the reset vector points at an endless loop.
.setcpu "6502X"
.include "header.inc"

.segment "CODE"
modes:
  nop                           ; implied
  asl a                         ; accumulator
  lda #$12                      ; immediate
  lda $34                       ; zero page
  lda $34,x                     ; zero page,X
  ldx $34,y                     ; zero page,Y
  bne modes                     ; relative, backwards
  beq forward                   ; relative, forwards
  lda $1234                     ; absolute
  lda $1234,x                   ; absolute,X
  lda $1234,y                   ; absolute,Y
  jmp ($1234)                   ; indirect
  lda ($34,x)                   ; (zero page,X)
forward:
  lda ($34),y                   ; (zero page),Y
  lax $34                       ; unofficial: LDA and LDX at once
  dcp $1234,y                   ; unofficial: DEC then CMP
  .byte $80, $56                ; unofficial two-byte NOP (immediate)
  .byte $02                     ; JAM
reset:
  jmp reset

.segment "VECTORS"
  .word reset, reset, reset
