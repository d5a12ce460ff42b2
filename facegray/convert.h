#pragma once

// Converting a FaceSaver picture as the command line asks: one picture to standard output or
// to a file, or many into a folder.

#include <cstdio>
#include <vector>

#include "face_reader.h"
#include "imagelib.h"

// How each picture is written.
struct conversion {
  bool png = false;       // PNG instead of PGM
  bool comments = false;  // the header's other lines go into the image
  bool fit = false;       // written at the display size, so the pixels come out square
};

// The options' conversion; an --output name that ends in ".png" asks for PNG by itself.
conversion conversion_of(const command_options& options);

// Reads the picture, closes the input, and writes it to the output file (safely: whole or not
// at all) or, when there is none or it is "-", to standard output, which it closes.
void convert_one(std::FILE* input, const char* output_path, const conversion& how);

// Converts each named file into the folder, as FOLDER/NAME.pgm (or .png), NAME being the file
// name without its last extension. Checks the whole list first: no standard input, the folder
// exists, no two files give the same name. A file that fails is reported under its name and
// the rest are converted; the run then ends with a count of the failures.
void convert_into_folder(const std::vector<const char*>& files, const char* folder,
                         const conversion& how);
