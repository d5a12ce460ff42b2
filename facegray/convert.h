#pragma once

// Converting a FaceSaver picture as the command line asks: one picture to standard output or
// to a file, or many into a folder.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "archive_input.h"
#include "face_reader.h"
#include "name_template.h"
#include "options.h"
#include "output_format.h"
#include "pm_grid.h"
#include "pm_png.h"
#include "pm_text.h"

// How each picture is written.
struct conversion {
  const output_format* format = &default_format;  // what each picture is written as
  bool comments = false;                          // the header's other lines go into the image
  bool fit = false;           // written at the display size, so the pixels come out square
  int size = 0;               // when above 0, drawn at the display size made to fit in size × size
  bool sum_warnings = false;  // non-square pixels noted in the picture, not warned of each time
  bool index = false;         // a batch also writes a page of its pictures, from their fields
  const name_template* name = nullptr;  // a batch names each image from its header (--name)
};

// A picture read and ready to be written, and the header lines that go with it. The record
// owns its grid.
struct face_picture {
  pm_sample_grid grid;
  int maxval = 0;
  std::vector<pm_image_text> fields;  // with comments or index only
  face_header header;
  pm_display_size display;  // when its pixels are not square and it was not resampled
  bool non_square = false;  // the display size says the stored pixels aren't square
  face_picture() = default;
  face_picture(const face_picture&) = delete;
  face_picture& operator=(const face_picture&) = delete;
  ~face_picture() { pm_freearray(grid); }
};

// Reads the header and raster from the input, leaving it open, and scales the grid to the
// display size when asked to and the header gives one.
void read_face_picture(byte_source& input, const conversion& how, face_picture& picture);

// Scales the grid of a picture just read to its display size when asked to and the header
// gives one, or else notes the display size.
void fit_face_picture(face_picture& picture, const conversion& how);

// The output path with --name: the folders that the planned output's path gives, then the name
// made from the header's fields (as header_fields gives them), the input's own name standing
// in where the header can't give one.
std::string header_named_output(const std::string& output, const std::vector<pm_image_text>& fields,
                                const conversion& how);

// The bytes that write_face_picture writes for the picture. Ends the run when memory runs out.
std::string rendered_picture(const face_picture& picture, const conversion& how);

// Writes the picture in the conversion's format (write_in_format), with the header lines when
// asked to.
void write_face_picture(std::FILE* output, const face_picture& picture, const conversion& how);

// The options' conversion; an --output name that ends in a format's suffix asks for that
// format by itself. Ends the run when the --output name asks for another image format than the
// options do, or for one that facegray doesn't write.
conversion conversion_of(const facegray_options& options);

// Reads the picture, decompressing it when it is compressed, closes the input, and writes it
// to the output file (safely: whole or not at all) or, when there is none or it is "-", to
// standard output, which it closes. Ends the run before reading when the output file is the
// input itself, and when the input is a compressed bundle.
void convert_one(byte_source input, const char* output_path, const conversion& how);

// Converts the pictures that the named files, folders and bundles hold (plan_pictures) into
// the folder, each as FOLDER/PATH.pgm (or its format's suffix), PATH as the plan gives it, making
// the folders below FOLDER that they need. Checks the whole list first: no standard input, the
// folder exists and may be written. Each picture claims its path in the order listed: a
// later one that would write where an earlier one did (or needs a folder there) fails, or is
// passed over when its bytes are the same. A picture that fails is reported under its name
// and the rest are converted, unless the disk is full, which ends the batch; the run then ends
// with a count of the failures, the pictures not tried included. Pictures with non-square
// pixels, files passed over as not pictures and pictures passed over as copies are each
// counted in one line at the end. With index, the folder then gets the index pages of the
// pictures converted, those that failed and those passed over (index_page.h).
void convert_into_folder(const std::vector<const char*>& files, const char* folder,
                         const conversion& how);
