#pragma once

// The names that a batch's pictures take in the output folder, claimed in the order the
// pictures are listed: the first keeps a name, and each later picture that would write there,
// or needs a folder where the first's file is (or the other way round), is not written.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The claimed paths as a tree of their parts, so that memory grows with the sum of the paths'
// lengths however deep they are.
struct output_claims {
  std::string folder{};  // the output folder, as the messages name it
  struct claimed_part {
    std::size_t parent = 0;
    std::string name{};
    bool file = false;                      // else a folder that a claimed file needs
    std::size_t claimant = 0;               // into claimants
    std::optional<std::uint64_t> digest{};  // of the bytes written there, when noted
    bool written = false;                   // the claimant's image was written there
  };
  std::vector<claimed_part> parts{claimed_part{}};  // the first is the output folder
  std::map<std::pair<std::size_t, std::string>, std::size_t> children{};
  std::vector<std::string> claimants{};  // subjects, or what a reserved name is kept for
  std::vector<bool> reserved{};          // by claimant: a name that no picture may take
};

// What claiming a path found.
struct output_claim {
  std::size_t part = 0;  // the path's entry, for note_output_digest
  // When the path, or a folder it needs, is another's: the message, "not written: 'DIR/PATH'
  // comes from 'FIRST'"; empty when the path is now the subject's.
  std::string clash;
  // When the path itself was claimed by a file whose bytes were noted: their digest.
  std::optional<std::uint64_t> first_digest;
  // When the path itself was claimed by a file that was written there (note_output_written).
  bool first_written = false;
};

// Claims the path below the output folder ("a.edu/gil.png") for the subject that reports name.
output_claim claim_output(output_claims& claims, const std::string& relative,
                          const std::string& subject);

// Keeps the path for something that is not a picture ("the index page"): a picture that
// would take it, or need it as a folder, is not written.
void reserve_output(output_claims& claims, const std::string& relative,
                    const std::string& kept_for);

// Notes the digest of the bytes written at a claimed path, so that a later picture whose
// bytes are the same can be told from one that differs.
void note_output_digest(output_claims& claims, std::size_t part, std::uint64_t digest);

// Notes that the claimant's image was written at the claimed path, so that a later picture of
// the same name may be told a copy by reading it back.
void note_output_written(output_claims& claims, std::size_t part);

// A digest of the bytes, the same for the same bytes in every run.
std::uint64_t output_digest(std::string_view bytes);
