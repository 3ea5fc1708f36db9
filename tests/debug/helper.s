; The test program's second module: a routine in the fixed bank, and a
; module-local symbol named like one of the other module's.
.include "sample.inc"
.importzp counter
.export helper

pointer = $77                           ; not the zero page variable of sample.s

.segment "CODE"
.proc helper
helper_body: inc counter
  rts
.endproc
