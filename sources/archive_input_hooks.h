#pragma once

// A seam for the tests: the moment when the thread that decodes a bundle's .Z data ahead has
// filled every piece and sleeps until one is freed, so that what stops it is shown to wake it.
// The program itself never includes this file.

struct bundle_reading;

// Waits until the thread decoding the bundle's data ahead sleeps for a free piece; returns at
// once when no thread decodes, or once it has decoded the last piece.
void wait_until_decoding_ahead_sleeps(bundle_reading& bundle);
