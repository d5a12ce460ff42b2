#pragma once

// facegray's own options, beside the library's common ones, and what it tells the library
// about itself: its name, version, synopsis and help groups.

#include "output_format.h"
#include "pm_frame.h"

// The arguments that a conversion takes, as --help and the usage report show them.
constexpr const char* program_synopsis = "[fsfile]";

// What facegray's own options asked for, as pgm_init found them.
struct facegray_options {
  const char* output = nullptr;           // --output FILE: the image goes there
  const char* outdir = nullptr;           // --outdir DIR: each file's image goes into DIR
  const output_format* format = nullptr;  // asked for by its option, such as --png
  bool comments = false;                  // --comments: the header's lines go into the image
  bool fit = false;                       // --fit: written at the display size
  bool index = false;          // --index: a page of the pictures written into the --outdir
  bool list = false;           // --list: one JSON line per picture, nothing converted
  const char* name = nullptr;  // --name TEMPLATE: each image named from its header
  const char* size = nullptr;  // --size N: a thumbnail within N by N
};

// The program as pgm_init takes it; its options fill program_options().
extern const pm_program facegray_program;

// The options that pgm_init recorded for facegray.
const facegray_options& program_options();

// Forgets the recorded options, so that tests start alike.
void reset_program_options();
