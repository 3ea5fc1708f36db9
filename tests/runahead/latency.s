; The latency probe: a blank screen whose backdrop turns from black to green
; for good on the first frame in which the program reads a pressed button on
; pad 1. Everything on screen is the backdrop, so the picture changes then
; and never otherwise.
;
; The program reads the pad in its NMI (vertical blank, after the frame's
; visible lines). Assembled two ways:
;   LAG = 1  the NMI that reads the press writes the new backdrop at once:
;            the next frame shows it (the least a game can do).
;   LAG = 2  the NMI only reads; the main loop decides on the new colour and
;            the next NMI writes it, as most games work: the frame after the
;            next shows it.
.include "header.inc"

.ifndef LAG
LAG = 1
.endif

black = $0F
green = $2A

frames  = $00                   ; counted by the NMI
pad     = $01                   ; the buttons the last NMI read (0: none)
colour  = $02                   ; the backdrop the next NMI writes

.segment "CODE"
reset:
  sei
  cld
  ldx #$FF
  txs
  lda #$00
  sta $2000                     ; no NMI while the PPU warms up
  sta $2001
  sta frames
  sta pad
  lda #black
  sta colour
  bit $2002
vblank1:
  bit $2002
  bpl vblank1
vblank2:
  bit $2002
  bpl vblank2
  jsr write_backdrop
  lda #$0A                      ; background on, also in the leftmost 8 pixels
  sta $2001
  lda #$80                      ; NMI at every vertical blank
  sta $2000

main:
  lda frames
wait:
  cmp frames                    ; until the next NMI has run
  beq wait
.if LAG = 2
  lda pad
  beq main
  lda #green
  sta colour
.endif
  jmp main

nmi:
  pha
.if LAG = 1
  jsr read_pad
  jsr write_backdrop
.else
  jsr write_backdrop
  jsr read_pad
.endif
  inc frames
  pla
  rti

; pad = the eight buttons of pad 1, one a bit; with LAG 1 a press also
; chooses the new colour here.
read_pad:
  lda #$01
  sta $4016
  lda #$00
  sta $4016
  ldx #8
bit_loop:
  lda $4016
  lsr a                         ; the button's bit into carry
  rol pad
  dex
  bne bit_loop
.if LAG = 1
  lda pad
  beq no_press
  lda #green
  sta colour
no_press:
.endif
  rts

; The backdrop from `colour`, then the address and scroll back at the top
; left of the first nametable: the palette's address would be taken as the
; scroll of the next frame.
write_backdrop:
  lda #$3F
  sta $2006
  lda #$00
  sta $2006
  lda colour
  sta $2007
  lda #$00
  sta $2006
  sta $2006
  sta $2005
  sta $2005
  rts

.segment "VECTORS"
  .word nmi, reset, nmi
