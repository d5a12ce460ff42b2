#pragma once

// The folders below the output folder that a walk or a bundle's members need.

#include <string>

// Makes the folders of the relative path's parent below the output folder, as needed, and
// returns the path to write to, folder/relative. Each folder is made and opened through the
// one above it without following a link, so a link already in the output folder can't lead
// the image out of it. Ends the run when a folder can't be made or something else is in the
// way.
std::string make_output_folders(const std::string& folder, const std::string& relative);
