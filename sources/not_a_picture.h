#pragma once

// Files met in a walk or a bundle that are plainly not FaceSaver pictures: a real archive
// holds notes, thumbnails and earlier outputs beside its faces, and these are passed over
// instead of failing like a damaged face.

#include <cstddef>
#include <string>

#include "byte_source.h"

// How much of a header is looked through for its "PicData:" line.
constexpr std::size_t header_look_bytes = 64 * 1024;

// Why the input is plainly no FaceSaver picture: it is empty, it starts with another format's
// signature, or its header (up to its first empty line, or its first header_look_bytes) has no
// line that starts with "PicData:". Returns "" when it may be one; what it looked at stays in
// the source, so that the picture reads whole.
std::string why_not_a_picture(byte_source& input);
