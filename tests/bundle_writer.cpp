/*
 * Makes tar and cpio bundles and compressed data by running the system's tools in scratch
 * directories and returning what they write to standard output. written_bundle picks a builder by
 * format, the builder lays the members out as files and gives the tool their list, and
 * compressed_by then filters the result unless the filter is "none". Tool runs go through
 * output_of, which turns a nonzero exit status into an exception, so a test doesn't go on with a
 * partial bundle.
 */
#include "bundle_writer.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "test_support.h"

namespace {

std::string output_of(const std::string& program, const std::vector<std::string>& args,
                      std::string_view input, const std::string& directory) {
  run_result result = run_program(program, args, input, directory);
  if (result.status != 0) {
    throw std::runtime_error(program + " failed: " + result.stderr_text);
  }
  return result.stdout_bytes;
}

// Writes a tar bundle to standard output: each member from a line "KIND PATH TARGET" of its
// own, a file's data from the file named by its index. A path too long for a ustar header
// makes it a pax bundle.
constexpr const char* tar_script = R"(
import sys, tarfile
lines = list(open("members", encoding="utf-8", errors="surrogateescape"))
long_paths = any(len(line.split("\t")[1]) > 100 for line in lines)
pax = sys.argv[1] == "pax" or long_paths
out = tarfile.open(fileobj=sys.stdout.buffer, mode="w|",
                   format=tarfile.PAX_FORMAT if pax else tarfile.USTAR_FORMAT)
for index, line in enumerate(lines):
    kind, path, target = line.rstrip("\n").split("\t")
    info = tarfile.TarInfo(path)
    info.mode = 0o755 if kind == "folder" else 0o644
    info.mtime = 0
    if kind == "file":
        data = open(str(index), "rb")
        info.size = len(data.read())
        data.seek(0)
        out.addfile(info, data)
        continue
    info.type = {"folder": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
                 "hardlink": tarfile.LNKTYPE, "device": tarfile.CHRTYPE}[kind]
    info.linkname = target
    info.devmajor, info.devminor = 1, 3
    out.addfile(info)
out.close()
)";

// The script compares and looks up these exact words, so a change here needs the same change
// there; a word missing from its type table stops Python with a KeyError.
const char* kind_name(spec_kind kind) {
  switch (kind) {
    case spec_kind::file:
      return "file";
    case spec_kind::folder:
      return "folder";
    case spec_kind::symlink:
      return "symlink";
    case spec_kind::hardlink:
      return "hardlink";
    case spec_kind::device:
      return "device";
  }
  return "";
}

// Data goes into files named by index, so a member path such as "../a", or a repeated one, reaches
// the archive without being used on disk: member 0 is stored in file "0" whatever its path.
std::string tar_bundle(const std::vector<member_spec>& members, const std::string& form) {
  std::string directory = make_scratch_directory();
  std::string lines;
  for (std::size_t index = 0; index < members.size(); ++index) {
    const member_spec& member = members[index];
    // A tab splits the fields and a newline ends the record, so a path or target must hold
    // neither; an empty target still gives the script its third field.
    lines += std::string(kind_name(member.kind)) + "\t" + member.path + "\t" + member.target + "\n";
    write_file(directory + "/" + std::to_string(index), member.data);
  }
  write_file(directory + "/members", lines);
  return output_of("/usr/bin/python3", {"-c", tar_script, form}, "", directory);
}

std::string cpio_bundle(const std::vector<member_spec>& members, const std::string& form) {
  std::string directory = make_scratch_directory();
  std::string names;
  for (const member_spec& member : members) {
    std::filesystem::path path = directory + "/" + member.path;
    if (member.kind == spec_kind::folder) {
      std::filesystem::create_directories(path);
    } else if (member.kind == spec_kind::file) {
      // Creates the parents so that a file can come without a folder member; such a parent isn't
      // added to the names, so cpio isn't told to archive it.
      std::filesystem::create_directories(path.parent_path());
      write_file(path.string(), member.data);
    } else if (member.kind == spec_kind::hardlink) {
      // Both names then share one inode, which is how cpio recognises a hard link. The target has
      // to be on disk already, or create_hard_link throws.
      std::filesystem::create_hard_link(directory + "/" + member.target, path);
    } else {
      throw std::runtime_error("cpio bundles here hold files, folders and hard links only");
    }
    names += member.path + "\n";
  }
  return output_of("/usr/bin/cpio", {"-o", "-H", form, "--quiet"}, names, directory);
}

}  // namespace

std::string written_bundle(std::string_view format, std::string_view filter,
                           const std::vector<member_spec>& members) {
  // "cpio" takes the last branch, as does a format not listed here.
  std::string bundle = format == "tar"        ? tar_bundle(members, "ustar")
                       : format == "tar-pax"  ? tar_bundle(members, "pax")
                       : format == "cpio-crc" ? cpio_bundle(members, "crc")
                       : format == "cpio-odc" ? cpio_bundle(members, "odc")
                                              : cpio_bundle(members, "newc");
  return filter == "none" ? bundle : compressed_by(std::string(filter), bundle);
}

std::string compressed_by(const std::string& tool, std::string_view bytes) {
  return output_of("/usr/bin/" + tool, {"-c", "-f"}, bytes, make_scratch_directory());
}

std::string compressed_by_bits(std::string_view bytes, int bits) {
  return output_of("/usr/bin/compress", {"-c", "-f", "-b", std::to_string(bits)}, bytes,
                   make_scratch_directory());
}

std::string decompressed_by_compress(std::string_view data) {
  return output_of("/usr/bin/compress", {"-d", "-c"}, data, make_scratch_directory());
}
