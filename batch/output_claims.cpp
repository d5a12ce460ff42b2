#include "output_claims.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t top_part = 0;

// The path of the part below the output folder, rebuilt from its parents.
std::string path_of(const output_claims& claims, std::size_t part) {
  std::string path;
  for (; part != top_part; part = claims.parts[part].parent) {
    path = path.empty() ? claims.parts[part].name : claims.parts[part].name + "/" + path;
  }
  return path;
}

std::string clash_with(const output_claims& claims, std::size_t part) {
  std::size_t claimant = claims.parts[part].claimant;
  std::string target =
      claims.folder.empty() ? path_of(claims, part) : claims.folder + "/" + path_of(claims, part);
  if (claims.reserved[claimant]) {
    return "not written: '" + target + "' is " + claims.claimants[claimant];
  }
  return "not written: '" + target + "' comes from '" + claims.claimants[claimant] + "'";
}

// Finds or adds the part below `parent`; returns it and whether it was added.
std::pair<std::size_t, bool> part_below(output_claims& claims, std::size_t parent,
                                        std::string_view name, bool file, std::size_t claimant) {
  auto [found, added] =
      claims.children.try_emplace({parent, std::string(name)}, claims.parts.size());
  if (added) {
    claims.parts.push_back(
        {.parent = parent, .name = std::string(name), .file = file, .claimant = claimant});
  }
  return {found->second, added};
}

// Claims the path for the claimant, already added to the list.
output_claim claim(output_claims& claims, const std::string& relative, std::size_t claimant) {
  output_claim result;
  std::size_t parent = top_part;
  std::size_t start = 0;
  // A claim that fails leaves the folders it added before the clash: they are folders that
  // a file of it would need, and no other claim may make them files anyway.
  while (true) {
    std::size_t slash = relative.find('/', start);
    bool last = slash == std::string::npos;
    std::string_view name = std::string_view(relative).substr(start, last ? slash : slash - start);
    auto [part, added] = part_below(claims, parent, name, last, claimant);
    if (!added) {
      const output_claims::claimed_part& found = claims.parts[part];
      if (found.file || last) {
        result.part = part;
        result.clash = clash_with(claims, part);
        if (found.file && last) {
          result.first_digest = found.digest;
          result.first_written = found.written;
        }
        return result;
      }
    }
    if (last) {
      result.part = part;
      return result;
    }
    parent = part;
    start = slash + 1;
  }
}

}  // namespace

output_claim claim_output(output_claims& claims, const std::string& relative,
                          const std::string& subject) {
  claims.claimants.push_back(subject);
  claims.reserved.push_back(false);
  return claim(claims, relative, claims.claimants.size() - 1);
}

void reserve_output(output_claims& claims, const std::string& relative,
                    const std::string& kept_for) {
  claims.claimants.push_back(kept_for);
  claims.reserved.push_back(true);
  claim(claims, relative, claims.claimants.size() - 1);
}

void note_output_digest(output_claims& claims, std::size_t part, std::uint64_t digest) {
  claims.parts[part].digest = digest;
}

void note_output_written(output_claims& claims, std::size_t part) {
  claims.parts[part].written = true;
}

std::uint64_t output_digest(std::string_view bytes) {
  // A listing digests every image it would write, since a picture met later (a bundle's
  // member, say) may take its name: so 32 bytes a step, in four lanes of multiply and rotate,
  // then folded with the length. Not for an adversary: a collision only makes a clash read as
  // a copy, and neither picture is written over.
  constexpr std::uint64_t odd_first = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t odd_second = 0xC2B2AE3D27D4EB4FULL;
  auto word_at = [&](std::size_t at, std::size_t count) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, count);
    return word;
  };
  auto mixed = [](std::uint64_t lane, std::uint64_t word) {
    return std::rotl(lane ^ (word * odd_second), 31) * odd_first;
  };
  std::array<std::uint64_t, 4> lanes = {odd_first, odd_second, odd_first ^ odd_second, ~odd_first};
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    for (std::size_t lane = 0; lane < lanes.size(); ++lane) {
      lanes[lane] = mixed(lanes[lane], word_at(at + 8 * lane, 8));
    }
  }
  for (std::size_t lane = 0; at < bytes.size(); at += 8, ++lane) {
    lanes[lane] = mixed(lanes[lane], word_at(at, std::min<std::size_t>(8, bytes.size() - at)));
  }
  std::uint64_t digest = bytes.size() * odd_first;
  for (std::uint64_t lane : lanes) {
    digest = std::rotl(digest ^ lane, 27) * odd_second;
  }
  return digest ^ (digest >> 29);
}
