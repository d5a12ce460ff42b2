#pragma once

// Where each picture's image goes inside the output folder, from the name of its input.

#include <optional>
#include <string>
#include <string_view>

// The image's file name for an input's last name part: less one compression suffix (".Z",
// ".gz", ".bz2" or ".xz", in that case), then less one FaceSaver extension (".fs", ".face" or
// ".fac", in any case), then with the extension (".pgm" or ".png") added. Every other dot
// stays, and a suffix that is the whole name stays: "Ada.Lovelace.Z" gives "Ada.Lovelace.pgm",
// ".fs" gives ".fs.pgm".
std::string output_name(std::string_view name, std::string_view extension);

// The image's path for an input's path relative to a folder: its folders as they are, then
// output_name of its last part. "a.edu/Ada.Z" gives "a.edu/Ada.pgm".
std::string output_path(std::string_view relative, std::string_view extension);

// The folder that a bundle's members go into, named after the bundle's last name part: less
// one compression suffix (as output_name takes it), then less its kind's suffix (".tar" or
// ".cpio", bundle_kind.h); a short form such as ".tgz" goes whole ("facedsp.cpio.Z" and
// "x.tgz" give "facedsp" and "x"). These last suffixes are taken in any case, and a suffix
// that is the whole name stays.
std::string bundle_folder_name(std::string_view name);

// The folder that a walk of the folder named `given` writes into below the output folder, as
// rsync names it: its last name part ("faces/att.com" gives "att.com"), or nothing, so that
// its contents go straight in, when the name ends in '/' or its last part is "." or "..".
std::string walked_folder_name(std::string_view given);

// A bundle member's path with empty and "." parts taken out ("./a//b" gives "a/b"), or none
// when it would lead out of the folder it is unpacked into: absolute, or with a ".." part, or
// with no part left.
std::optional<std::string> tidy_member_path(std::string_view path);
