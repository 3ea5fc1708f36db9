; The player: where the ship is, and how it moves each frame.
.include "macros.inc"

.export move_ship, ship_x, oam

.segment "ZEROPAGE"
ship_x: .res 1
ship_y: .res 1

.segment "BSS"
oam: .res 256

.segment "CODE"
; Moves the ship one step right and two down.
.proc move_ship
  add_to ship_x, 1
  add_to ship_y, 2
  rts
.endproc

speeds:
  .byte 1, 2, 3, 4
room:
  .res 3, $EA       ; room for a patch: NOPs, but never run
