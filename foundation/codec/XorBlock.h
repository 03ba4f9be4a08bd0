// The step of every delta chain in node data.
#pragma once

// Destination byte i ^= source byte i for i in [0, n); n <= 0 does nothing.
// Source and destination are separate ranges.
void XorBlock(int n, const void* source, void* destination);
