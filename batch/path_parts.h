#pragma once

// The parts of a path as the batch names things by them.

#include <string_view>

// The path's folder part with its closing '/', "" when it has none.
inline std::string_view folder_part(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

// The path's last part, the whole path when it has no '/'.
inline std::string_view last_part(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}
