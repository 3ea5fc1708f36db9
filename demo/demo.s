; quilmox demo cartridge (NROM-128: 16 KB PRG, 8 KB CHR, vertical mirroring).
;
; Shows the title and the key list, moves a ship with the d-pad, scrolls a
; starfield band below the text (split with a sprite-0 hit) and plays one
; sound per button: A pulse, B triangle, SELECT noise, START a DMC sample.

.include "tiles.inc"

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007

PULSE1    = $4000               ; $4000-$4003
TRIANGLE  = $4008               ; $4008-$400B
NOISE     = $400C               ; $400C-$400F
DMC       = $4010               ; $4010-$4013
OAMDMA    = $4014
APUSTATUS = $4015
JOYPAD1   = $4016
APUFRAME  = $4017

CTRL_NMI  = $80                 ; NMI at vblank, 8x8 sprites, both from pattern table 0
MASK_SHOW = $1E                 ; background and sprites, also in the leftmost 8 pixels

; The pad byte as read below: the first bit out of the shift register (A) ends in bit 7.
BTN_A      = $80
BTN_B      = $40
BTN_SELECT = $20
BTN_START  = $10
BTN_UP     = $08
BTN_DOWN   = $04
BTN_LEFT   = $02
BTN_RIGHT  = $01

SHIP_START_X = 32               ; the ship starts over the band, at its left
SHIP_START_Y = 184
SHIP_SPEED = 2                  ; pixels per frame
SHIP_MIN_X = 8                  ; the bounds keep the 16x16 ship on screen
SHIP_MAX_X = 232
SHIP_MIN_Y = 8
SHIP_MAX_Y = 216

BAND_ROW    = 20                ; tile row of the divider; the band below it scrolls
MARKER_LINE = BAND_ROW * 8 + 3  ; the divider's first line, where sprite 0 hits
MARKER_X    = 248               ; right of anything the ship can cover

PULSE_PERIOD    = 253           ; A4: 1789773 / (16 * (253 + 1)) = 440 Hz
TRIANGLE_PERIOD = 253           ; A3: the triangle's step runs at half the pulse's rate: 220 Hz
LENGTH_LONG     = $08           ; length-counter index 1 (254 half frames): the envelope ends the note first


.segment "HEADER"
  .byte "NES", $1A
  .byte 1                       ; PRG ROM in 16 KB units
  .byte 1                       ; CHR ROM in 8 KB units
  .byte $01                     ; mapper 0; vertical mirroring puts $2000 and $2400 side by side for the horizontal scroll
  .byte $00
  .res 8, 0


.segment "ZEROPAGE"
frame:      .res 1              ; counted up by the NMI
pad:        .res 1              ; buttons held this frame
pad_prev:   .res 1
pressed:    .res 1              ; buttons that went down this frame
ship_x:     .res 1              ; top-left corner of the ship on screen
ship_y:     .res 1
band_x:     .res 2              ; horizontal scroll of the band, 0-511
ptr:        .res 2


.segment "OAM"
oam:        .res 256            ; copied to the PPU by DMA in every vblank


.segment "DMC"
; "Pew": a falling tone in delta-modulation bits (each 1 raises the output by
; 2, each 0 lowers it). One cycle: 3 bytes of ones (up by 48), h bytes of
; %01010101 (up, down: the level holds), 3 bytes of zeros (back to 0), h bytes
; of holds again. Twelve cycle lengths, four cycles each, from 518 Hz down to
; 138 Hz at the fastest rate (4143 bytes per second); 0.22 s in all.
dmc_sample:
.repeat 12, h
  .repeat 4
    .res 3, $FF
    .res h + 1, $55
    .res 3, $00
    .res h + 1, $55
  .endrepeat
.endrepeat
  .res (17 - ((* - dmc_sample) .mod 16)) .mod 16, $55   ; the DMC plays 16*n+1 bytes
dmc_end:


.segment "CODE"

.proc reset
  sei
  cld
  ldx #$40
  stx APUFRAME                  ; no frame-counter IRQ
  ldx #$FF
  txs
  inx
  stx PPUCTRL                   ; no NMI until the screen is ready
  stx PPUMASK                   ; rendering off: VRAM is only free to write while the PPU is idle
  stx DMC                       ; no DMC IRQ

  ; The PPU needs about two frames after power-on before it accepts writes.
  bit PPUSTATUS                 ; drop a vblank flag left from before the reset
@vblank1:
  bit PPUSTATUS
  bpl @vblank1

  txa                           ; X and A are 0
@clear_ram:
  sta $00,x
  sta $0100,x
  sta $0300,x
  sta $0400,x
  sta $0500,x
  sta $0600,x
  sta $0700,x
  inx
  bne @clear_ram
  lda #$FF                      ; Y = $FF puts a sprite below the screen
@hide_sprites:
  sta oam,x
  inx
  bne @hide_sprites

@vblank2:
  bit PPUSTATUS
  bpl @vblank2

  jsr load_palettes
  jsr clear_nametables
  ldy #$23
  jsr write_attributes
  ldy #$27
  jsr write_attributes
  jsr draw_screen

  ; Sprite 0 marks where the band starts. Behind the background and on the
  ; divider's opaque pixels it stays invisible, but still raises the hit.
  lda #MARKER_LINE - 1          ; a sprite is drawn from the line after its Y
  sta oam+0
  lda #TILE_MARKER
  sta oam+1
  lda #$20                      ; behind the background, palette 0
  sta oam+2
  lda #MARKER_X
  sta oam+3
  ; The ship: sprites 1-4 are its top left, top right, bottom left and
  ; bottom right tiles, palette 0, in front of the background.
  lda #TILE_SHIP
  sta oam+5
  lda #TILE_SHIP+1
  sta oam+9
  lda #TILE_SHIP+2
  sta oam+13
  lda #TILE_SHIP+3
  sta oam+17
  lda #0
  sta oam+6
  sta oam+10
  sta oam+14
  sta oam+18
  lda #SHIP_START_X
  sta ship_x
  lda #SHIP_START_Y
  sta ship_y
  jsr place_ship

  lda #$0F                      ; pulse 1, pulse 2, triangle and noise on; the DMC starts on START
  sta APUSTATUS

  lda #CTRL_NMI
  sta PPUCTRL                   ; the first NMI turns the picture on
  ; fall through into main
.endproc

.proc main
  jsr wait_frame                ; the NMI has shown the new sprites and reset the scroll for the top
  jsr split_band
  jsr read_pad
  jsr move_ship
  jsr place_ship
  jsr play_sounds
  inc band_x                    ; one pixel per frame, across both nametables
  bne main
  lda band_x+1
  eor #1
  sta band_x+1
  jmp main
.endproc

; Wait for the next NMI.
.proc wait_frame
  lda frame
@wait:
  cmp frame
  beq @wait
  rts
.endproc

; The text above the band stays put; below the divider the band takes its
; own horizontal scroll. The PPU copies the horizontal scroll bits into its
; address register at the end of every line, so a write after the sprite-0
; hit moves everything below that line. The divider's lines are the same
; across the screen, so it does not matter on which of them the change lands.
.proc split_band
  ldx frame
  ; The hit flag of the last frame stays set until the pre-render line.
@wait_clear:
  bit PPUSTATUS
  bvs @wait_clear
@wait_hit:
  cpx frame                     ; a whole frame without a hit: leave the band unscrolled
  bne @done
  bit PPUSTATUS                 ; also resets the $2005 write toggle
  bvc @wait_hit
  lda band_x+1                  ; nametable select bit 0: which half of the 512-pixel strip
  ora #CTRL_NMI
  sta PPUCTRL
  lda band_x
  sta PPUSCROLL                 ; only the first write (X): a vertical change would not apply before the next frame
@done:
  rts
.endproc

; Standard pad read: writing 1 then 0 to $4016 latches the buttons, then
; each read shifts out one button in bit 0 (A, B, Select, Start, Up, Down,
; Left, Right). The 1 seeded into `pad` falls into the carry after eight.
.proc read_pad
  lda pad
  sta pad_prev
  lda #1
  sta JOYPAD1
  sta pad
  lsr a
  sta JOYPAD1
@next:
  lda JOYPAD1
  lsr a
  rol pad
  bcc @next
  lda pad_prev
  eor #$FF
  and pad
  sta pressed
  rts
.endproc

.proc move_ship
  lda pad
  and #BTN_RIGHT
  beq @not_right
  lda ship_x
  cmp #SHIP_MAX_X
  bcs @not_right
  adc #SHIP_SPEED               ; carry is clear
  sta ship_x
@not_right:
  lda pad
  and #BTN_LEFT
  beq @not_left
  lda ship_x
  cmp #SHIP_MIN_X + 1
  bcc @not_left
  sbc #SHIP_SPEED               ; carry is set
  sta ship_x
@not_left:
  lda pad
  and #BTN_DOWN
  beq @not_down
  lda ship_y
  cmp #SHIP_MAX_Y
  bcs @not_down
  adc #SHIP_SPEED
  sta ship_y
@not_down:
  lda pad
  and #BTN_UP
  beq @not_up
  lda ship_y
  cmp #SHIP_MIN_Y + 1
  bcc @not_up
  sbc #SHIP_SPEED
  sta ship_y
@not_up:
  rts
.endproc

; Write the ship's position into its four sprites (2x2 tiles).
.proc place_ship
  ldx ship_y
  dex                           ; a sprite is drawn from the line after its Y
  stx oam+4
  stx oam+8
  txa
  clc
  adc #8
  sta oam+12
  sta oam+16
  lda ship_x
  sta oam+7
  sta oam+15
  adc #8                        ; carry is clear
  sta oam+11
  sta oam+19
  rts
.endproc

; One sound per newly pressed button. Writing a channel's last register
; restarts its envelope or linear counter and reloads its length counter.
.proc play_sounds
  bit pressed                   ; N = A, V = B
  bpl @no_pulse
  lda #$86                      ; duty 50%, envelope decaying at 240/7 steps per second
  sta PULSE1+0
  lda #$08                      ; sweep off; negate set so the sweep unit cannot silence the note
  sta PULSE1+1
  lda #<PULSE_PERIOD
  sta PULSE1+2
  lda #>PULSE_PERIOD | LENGTH_LONG
  sta PULSE1+3
@no_pulse:
  bit pressed
  bvc @no_triangle
  lda #72                       ; linear counter: 72 quarter frames (0.3 s), then the wave stops
  sta TRIANGLE+0
  lda #<TRIANGLE_PERIOD
  sta TRIANGLE+2
  lda #>TRIANGLE_PERIOD | LENGTH_LONG
  sta TRIANGLE+3
@no_triangle:
  lda pressed
  and #BTN_SELECT
  beq @no_noise
  lda #$04                      ; envelope decaying at 240/5 steps per second
  sta NOISE+0
  lda #$06                      ; long-sequence noise, period index 6
  sta NOISE+2
  lda #LENGTH_LONG
  sta NOISE+3
@no_noise:
  lda pressed
  and #BTN_START
  beq @no_sample
  lda #$0F                      ; fastest rate, no loop, no IRQ
  sta DMC+0
  lda #<((dmc_sample - $C000) / 64)
  sta DMC+2
  lda #<((dmc_end - dmc_sample - 1) / 16)
  sta DMC+3
  lda #$0F                      ; stopping the DMC first makes the next write restart a sample still playing
  sta APUSTATUS
  lda #$1F
  sta APUSTATUS
@no_sample:
  rts
.endproc

.proc load_palettes
  bit PPUSTATUS
  lda #$3F
  sta PPUADDR
  lda #$00
  sta PPUADDR
  ldx #0
@next:
  lda palettes,x
  sta PPUDATA
  inx
  cpx #32
  bne @next
  rts
.endproc

; Both nametables and their attribute tables ($2000-$27FF) to tile 0, palette 0.
.proc clear_nametables
  bit PPUSTATUS
  lda #$20
  sta PPUADDR
  lda #$00
  sta PPUADDR
  tax
  ldy #8                        ; 8 x 256 bytes
@next:
  sta PPUDATA
  inx
  bne @next
  dey
  bne @next
  rts
.endproc

; Y = high byte of an attribute table ($23 or $27). Each attribute byte
; covers 4x4 tiles; the rows of the table come from attribute_rows.
.proc write_attributes
  bit PPUSTATUS
  sty PPUADDR
  lda #$C0
  sta PPUADDR
  ldx #0
@next:
  txa
  lsr a
  lsr a
  lsr a
  tay
  lda attribute_rows,y
  sta PPUDATA
  inx
  cpx #64
  bne @next
  rts
.endproc

; Copy the records of `screen` into the nametables: a VRAM address, then
; tile numbers up to a 0. An address of 0 ends the list.
.proc draw_screen
  lda #<screen
  sta ptr
  lda #>screen
  sta ptr+1
@record:
  ldy #1
  lda (ptr),y
  beq @done
  bit PPUSTATUS
  sta PPUADDR
  dey
  lda (ptr),y
  sta PPUADDR
  ldy #2
@tile:
  lda (ptr),y
  beq @end_of_record
  sta PPUDATA
  iny
  bne @tile
@end_of_record:
  iny                           ; step over the 0
  tya
  clc
  adc ptr
  sta ptr
  bcc @record
  inc ptr+1
  jmp @record
@done:
  rts
.endproc

; In vblank: sprites, the scroll for the top of the picture, rendering on.
.proc nmi
  pha
  lda #0
  sta OAMADDR
  lda #>oam
  sta OAMDMA                    ; OAM decays while rendering, so it is rewritten every frame
  bit PPUSTATUS                 ; the split leaves the $2005 toggle after one write
  lda #CTRL_NMI                 ; nametable 0, scroll 0, 0
  sta PPUCTRL
  lda #0
  sta PPUSCROLL
  sta PPUSCROLL
  lda #MASK_SHOW
  sta PPUMASK
  inc frame
  pla
  rti
.endproc

.proc irq
  rti
.endproc


.segment "RODATA"

palettes:
  .byte $0F, $30, $10, $00      ; background 0: text, white on black
  .byte $0F, $28, $18, $00      ; background 1: title, yellow
  .byte $0F, $21, $11, $00      ; background 2: headings, light blue
  .byte $0F, $30, $2A, $1A      ; background 3: band: white stars, greens
  .byte $0F, $20, $16, $2C      ; sprite 0: ship: white hull, red fins and flame, cyan window
  .byte $0F, $20, $16, $2C
  .byte $0F, $20, $16, $2C
  .byte $0F, $20, $16, $2C

; One byte per attribute row (tile rows 4r-4r+3). Bits 0-3 pick the palette
; of the upper two tile rows, bits 4-7 that of the lower two (the same
; palette for both 16-pixel halves across).
attribute_rows:
  .byte $50                     ; rows 0-1 text, 2-3 title
  .byte $A0                     ; rows 4-5 text, 6-7 heading
  .byte $00                     ; rows 8-11 text
  .byte $A0                     ; rows 12-13 text, 14-15 heading
  .byte $00                     ; rows 16-19 text
  .byte $FF                     ; rows 20-29 band
  .byte $FF
  .byte $FF

.macro text row, col, str
  .word $2000 + (row) * 32 + (col)
  .byte str, 0
.endmacro

; A band row goes into both nametables: side by side they make one
; 512-pixel strip that scrolls without a seam.
.macro band row, str
  .assert .strlen(str) = 32, error, "a band row is 32 tiles"
  .word $2000 + (row) * 32
  .byte str, 0
  .word $2400 + (row) * 32
  .byte str, 0
.endmacro

screen:
  text  2, 12, "QUILMOX"
  text  4,  8, "AN NES EMULATOR"
  text  7,  3, "KEY      BUTTON   SOUND"
  text  8,  3, "S      = A        PULSE"
  text  9,  3, "A      = B        TRIANGLE"
  text 10,  3, "Q      = SELECT   NOISE"
  text 11,  3, "W      = START    SAMPLE"
  text 12,  3, "ARROWS = D-PAD    MOVE SHIP"
  text 15,  3, "HOTKEYS"
  text 16,  3, "H      = HELP"
  text 17,  3, ";      = CONSOLE"
  text 18,  3, "ESC    = PAUSE"
  ; scenery: a b c e stars, h i hill, g grass, j k soil, l divider
  band 20, "llllllllllllllllllllllllllllllll"
  band 21, "  a      c        e     a    b  "
  band 22, "b     e      a  b    c        a "
  band 23, "    a    b        a      e      "
  band 24, " e       a   c       b     a  c "
  band 25, "   c   a     e     a    e       "
  band 26, " a  hi      a   hi   a     hi e "
  band 27, "gggggggggggggggggggggggggggggggg"
  band 28, "jjkjjjjjkjjjjjjkjjjjkjjjjjjjkjjj"
  band 29, "jjjjkjjjjjjjkjjjjjjjjjjkjjjjjjjk"
  .word 0


.segment "VECTORS"
  .word nmi, reset, irq
