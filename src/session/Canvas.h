#pragma once
// Drawing into a view's pixels: boxes, pixels and text in the 6x8 font, for
// the views and the plot alike.
#include <cstdint>
#include <string>

#include "session/Views.h"

void fillBox(ViewPicture& out, int x, int y, int w, int h, uint32_t colour);
void setPixel(ViewPicture& out, int x, int y, uint32_t colour);  // nothing outside the picture
void drawViewText(ViewPicture& out, int x, int y, const std::string& text, uint32_t colour);
