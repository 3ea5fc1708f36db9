; The iNES header: NROM-256, one bank of CHR ROM, vertical mirroring.
.segment "HEADER"
  .byte "NES", $1A
  .byte 2, 1, $01, $00
  .res 8, 0
