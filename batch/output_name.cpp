/*
 * Derives output names from text alone, without looking at the file system. Image and bundle
 * folder names are made by peeling suffixes from the end, compression before the kind of file,
 * since it stands last; a suffix goes only when something is left before it. Walked folders keep
 * their last part, and member paths are rebuilt part by part or refused.
 */
#include "output_name.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "bundle_kind.h"

namespace {

constexpr std::array<std::string_view, 4> compression_suffixes = {".Z", ".gz", ".bz2", ".xz"};
constexpr std::array<std::string_view, 3> facesaver_extensions = {".fs", ".face", ".fac"};

bool ends_as_written(std::string_view whole, std::string_view suffix) {
  return whole.ends_with(suffix);
}

bool ends_with_any_case(std::string_view name, std::string_view suffix) {
  // The size test comes first, as name.end() less a longer suffix would point before the name.
  return name.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), name.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      // std::tolower is undefined for negative values other than EOF, which a
                      // plain char above 0x7F may be.
                      return std::tolower(static_cast<unsigned char>(a)) ==
                             std::tolower(static_cast<unsigned char>(b));
                    });
}

// The name less the first suffix it ends with, when something is left before it.
template <typename Suffixes, typename Match>
std::string_view without_suffix(std::string_view name, const Suffixes& suffixes, Match match) {
  // At most one suffix goes per call: "a.gz.Z" loses ".Z" and keeps ".gz".
  for (std::string_view suffix : suffixes) {
    if (name.size() > suffix.size() && match(name, suffix)) {
      return name.substr(0, name.size() - suffix.size());
    }
  }
  return name;
}

}  // namespace

std::string output_name(std::string_view name, std::string_view extension) {
  name = without_suffix(name, compression_suffixes, ends_as_written);
  name = without_suffix(name, facesaver_extensions, ends_with_any_case);
  return std::string(name) + std::string(extension);
}

std::string output_path(std::string_view relative, std::string_view extension) {
  std::size_t slash = relative.rfind('/');
  std::size_t name_start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(relative.substr(0, name_start)) +
         output_name(relative.substr(name_start), extension);
}

std::string bundle_folder_name(std::string_view name) {
  // A short form names the bundle and its compression at once.
  for (const bundle_kind& kind : bundle_kinds) {
    for (std::string_view suffix : kind.short_suffixes) {
      // An empty suffix would match every name and return it whole, before the later steps could
      // run.
      if (!suffix.empty() && name.size() > suffix.size() && ends_with_any_case(name, suffix)) {
        return std::string(name.substr(0, name.size() - suffix.size()));
      }
    }
  }
  name = without_suffix(name, compression_suffixes, ends_as_written);
  for (const bundle_kind& kind : bundle_kinds) {
    std::string_view suffix = kind.suffix;
    if (name.size() > suffix.size() && ends_with_any_case(name, suffix)) {
      return std::string(name.substr(0, name.size() - suffix.size()));
    }
  }
  return std::string(name);
}

std::string walked_folder_name(std::string_view given) {
  if (given.empty() || given.ends_with('/')) {
    return "";
  }
  // With no '/', rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
  std::string_view last = given.substr(given.rfind('/') + 1);
  if (last == "." || last == "..") {
    return "";
  }
  return std::string(last);
}

std::optional<std::string> tidy_member_path(std::string_view path) {
  if (path.starts_with('/')) {
    return std::nullopt;
  }
  std::string tidy;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    // Refused rather than resolved: "a/../b" gives none, though it would stay inside.
    if (part == "..") {
      return std::nullopt;
    }
    if (part.empty() || part == ".") {
      continue;
    }
    if (!tidy.empty()) {
      tidy += '/';
    }
    tidy += part;
  }
  // Both "" and "./" come here with nothing kept.
  if (tidy.empty()) {
    return std::nullopt;
  }
  return tidy;
}
