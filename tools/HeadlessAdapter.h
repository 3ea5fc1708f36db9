#pragma once
// quilmox-headless --dap: the debug adapter on standard input and output,
// without a window. Returns the exit status.
int runHeadlessAdapter();
