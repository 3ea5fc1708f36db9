; The test bench's own program: a 6502 test that reports through the
; runner's debug port (--debug-port $4100), and a run that trips every
; hardware-misuse detector once, each on a line marked "trips NAME".
; What it does is chosen by the pad, read once at the start:
;   nothing held  prints "bench: all passed" and exits with status 0
;   A held        prints "bench: 1 failed" and exits with status 42
;   B held        trips the detectors, prints "bench: tripped", then jams
; (all but warmup in trip_all; warmup at once, before the PPU is ready)
; RAM is not cleared on purpose: $0300 stays unwritten for `uninit`.
.segment "HEADER"
  .byte "NES", $1A, 1, 0, 0, 0
  .res 8, 0

DEBUG_OUT  = $4100              ; a byte of text
DEBUG_EXIT = $4101              ; ends the run with this status

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
PPUADDR   = $2006
PPUDATA   = $2007
OAMDMA    = $4014
PAD1      = $4016

.segment "ZEROPAGE"
buttons:  .res 1                ; A in bit 7 ... Right in bit 0
text:     .res 2                ; the string print is printing

.segment "CODE"
.proc reset
  sei
  cld
  ldx #$FF
  txs
  lda #0
  sta PPUCTRL                   ; no NMI: the program polls the vertical blank
  sta PPUMASK
  jsr read_pad
  bit buttons
  bvc warm                      ; not B
  lda #$1E
  sta PPUMASK                   ; trips warmup
  lda #0
  sta PPUMASK
warm:
  jsr wait_vblank
  jsr wait_vblank               ; the PPU is warmed up
  lda buttons
  bmi failing                   ; A
  and #$40
  bne trip                      ; B
  lda #<passed
  ldx #>passed
  jsr print
  lda #0
  sta DEBUG_EXIT
  jmp idle
failing:
  lda #<failed
  ldx #>failed
  jsr print
  lda #42
  sta DEBUG_EXIT
  jmp idle
trip:
  jsr trip_all
  lda #<tripped
  ldx #>tripped
  jsr print
  .byte $02                     ; trips jam
idle:
  jmp idle
.endproc

; Each detector once, in the order of their names in the runner's list.
.proc trip_all
  lda $0300                     ; trips uninit
  lda #$F0                      ; the sprites' page, all below the picture, so that the DMA reads written RAM
  ldx #0
clear:
  sta $0200,x
  inx
  bne clear
  jsr wait_vblank
  lda #$18
  sta PPUMASK                   ; background and sprites on: the PPU draws from the pre-render line
  ldy #4                        ; past the vertical blank (2273 cycles) into the picture
  ldx #0
delay:
  dex
  bne delay
  dey
  bne delay
  lda #$21
  sta PPUADDR                   ; trips vram-busy
  lda #2
  sta OAMDMA                    ; trips dma-busy
  jsr wait_vblank
  lda #0
  sta PPUMASK
  brk                           ; trips brk
  .byte 0                       ; BRK's padding byte, skipped by the RTI
  ldx #0
  txs
  pha                           ; trips stack
  ldx #$FD                      ; what the stack held before, the return address at $01FE
  txs
  sta $8000                     ; trips rom-write
  rts
.endproc

.proc wait_vblank
  bit PPUSTATUS
wait:
  bit PPUSTATUS
  bpl wait
  rts
.endproc

; The pad's eight buttons into `buttons`: the 1 shifted in first falls into
; the carry after the eighth.
.proc read_pad
  lda #1
  sta PAD1
  sta buttons
  lda #0
  sta PAD1
loop:
  lda PAD1
  lsr a
  rol buttons
  bcc loop
  rts
.endproc

; Prints the zero-terminated string at X:A through the debug port.
.proc print
  sta text
  stx text+1
  ldy #0
next:
  lda (text),y
  beq done
  sta DEBUG_OUT
  iny
  bne next
done:
  rts
.endproc

.proc irq
  rti                           ; BRK comes here
.endproc

passed:  .byte "bench: all passed", 10, 0
failed:  .byte "bench: 1 failed", 10, 0
tripped: .byte "bench: tripped", 10, 0

.segment "VECTORS"
  .word reset, reset, irq
