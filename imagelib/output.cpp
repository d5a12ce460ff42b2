#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hooks.h"
#include "interrupt.h"
#include "pm_frame.h"
#include "pm_output.h"

namespace {

// The permissions a new file gets from a shell's redirection: read and write for all, less
// the umask. umask can only be read by setting it, so it is set back at once.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// The characters of a temporary's name after the target's: 62 to the sixth power names,
// as mkstemp makes them.
constexpr int temporary_suffix_length = 6;
constexpr std::string_view temporary_suffix_characters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr int temporary_attempts = 100;

// A typical face's PGM or PNG (9 to 13 KB) goes out in one write.
constexpr std::size_t output_buffer_bytes = 64 * 1024;

// The next of a sequence that the kernel's randomness starts once per run (splitmix64), so
// that a run of thousands of files asks the kernel once, and nobody can foretell the names.
std::uint64_t next_random() {
  constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15U;
  static std::uint64_t state = [] {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
      // Too early in boot for the kernel's randomness: O_EXCL still refuses a name that is
      // taken, so a guessable one costs only another attempt.
      seed = static_cast<std::uint64_t>(static_cast<unsigned>(getpid())) * golden_gamma;
    }
    return seed;
  }();
  state += golden_gamma;
  std::uint64_t mixed = state;
  mixed = (mixed ^ (mixed >> 30)) * std::uint64_t{0xBF58476D1CE4E5B9U};
  mixed = (mixed ^ (mixed >> 27)) * std::uint64_t{0x94D049BB133111EBU};
  return mixed ^ (mixed >> 31);
}

// The hidden temporary beside the target: ".NAME.XXXXXX".
std::string temporary_name(const std::string& name) {
  std::uint64_t random = next_random();
  std::string temporary = "." + name + ".";
  for (int character = 0; character < temporary_suffix_length; ++character) {
    temporary += temporary_suffix_characters[random % temporary_suffix_characters.size()];
    random /= temporary_suffix_characters.size();
  }
  return temporary;
}

// What stands at an output's name when it is no regular file, as the refusal names it.
const char* kind_of_file(mode_t mode) {
  if (S_ISLNK(mode)) {
    return "a symbolic link";
  }
  if (S_ISDIR(mode)) {
    return "a folder";
  }
  if (S_ISFIFO(mode)) {
    return "a named pipe";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "a device";
}

// A stream with a buffer of its own, so that stdio need not stat the file for one, over the new
// file's descriptor, which it closes; null when stdio can't make one.
std::FILE* stream_to(pm_pending_output& output, int descriptor) {
  std::FILE* stream = fdopen(descriptor, "wb");
  if (stream == nullptr) {
    return nullptr;
  }
  output.buffer = std::make_unique_for_overwrite<char[]>(output_buffer_bytes);
  setvbuf(stream, output.buffer.get(), _IOFBF, output_buffer_bytes);
  return stream;
}

// End the run with the failure to write the bytes, or to give the file its name, the temporary
// removed.
[[noreturn]] void fail_writing(pm_pending_output& output, int reason) {
  pm_discardoutput(output);
  errno = reason;
  pm_error("error writing image: %s", std::strerror(reason));
}

[[noreturn]] void fail_naming(pm_pending_output& output, int reason) {
  pm_discardoutput(output);
  errno = reason;
  pm_error("can't write '%s': %s", output.target.c_str(), std::strerror(reason));
}

// Makes the file at a hidden name beside the target through `make_at`, which returns false with
// errno when it can't; another name is tried while the one tried is taken. Each name is listed
// for an interrupt before the file exists. Ends the run on any other failure.
void make_hidden(pm_pending_output& output, const std::function<bool(const char* name)>& make_at) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    std::string name = temporary_name(output.name);
    output.interrupt_slot = take_interrupt_slot(output.folder, name.c_str());
    if (make_at(name.c_str())) {
      output.temporary = name;
      return;
    }
    int reason = errno;
    release_interrupt_slot(output.interrupt_slot);
    output.interrupt_slot = -1;
    if (reason != EEXIST) {
      fail_naming(output, reason);
    }
  }
  fail_naming(output, EEXIST);
}

#if defined(IMAGELIB_UNNAMED_OUTPUTS) && defined(O_TMPFILE)
// Whether an unnamed file can be given a name whatever the kernel: through /proc, as any user
// may, where the kernel refuses a link from the descriptor itself (before 6.10, without a
// privilege).
bool unnamed_files_can_be_linked() {
  static const bool present = access("/proc/self/fd", X_OK) == 0;
  return present;
}
#endif

// The path that names an open descriptor's file, for linkat.
std::string descriptor_path(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

// Whether linkat is still to be asked to link a descriptor itself (AT_EMPTY_PATH), which
// Linux allows any user for a file of their own from 6.10 on, and before only with a
// privilege. Through /proc, the link costs a walk of that path too: 3% of a run writing a
// thousand small images. Cleared at the first refusal.
bool link_by_descriptor = true;

// Set by a test: the kernel is taken to refuse links from a descriptor, as one before 6.10
// refuses them to a user without privilege.
bool links_by_descriptor_refused = false;

// Links the descriptor's file at `name` in the folder by the descriptor itself; false, with
// errno, when it can't.
bool link_descriptor(int descriptor, int folder, const char* name) {
  if (links_by_descriptor_refused) {
    errno = ENOENT;
    return false;
  }
  return linkat(descriptor, "", folder, name, AT_EMPTY_PATH) == 0;
}

// Creates an unnamed file in output.folder for a target that doesn't exist yet, with the mode;
// false when the file system makes none. Nothing shows in the folder until the commit links
// it at the target's name, so an interrupt or a failure has nothing to remove: one file
// system operation in place of two (a hidden name made, then renamed), which is most of a
// small image's cost.
bool open_unnamed(pm_pending_output& output, mode_t mode) {
#if defined(IMAGELIB_UNNAMED_OUTPUTS) && defined(O_TMPFILE)
  if (!unnamed_files_can_be_linked()) {
    return false;
  }
  int descriptor = openat(output.folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, mode);
  if (descriptor < 0) {
    return false;  // the named temporary then says what is wrong, if anything is
  }
  output.stream = stream_to(output, descriptor);
  if (output.stream == nullptr) {
    int reason = errno;
    close(descriptor);
    pm_error("can't write '%s': %s", output.target.c_str(), std::strerror(reason));
  }
  output.unnamed = true;
  return true;
#else
  (void)output;
  (void)mode;
  return false;  // a system without unnamed files
#endif
}

// Links the unnamed file at `name` in output.folder; false, with errno, when it can't.
bool link_unnamed(const pm_pending_output& output, const char* name) {
  const int descriptor = fileno(output.stream);
  if (link_by_descriptor) {
    if (link_descriptor(descriptor, output.folder, name)) {
      return true;
    }
    // A kernel that refuses says ENOENT, or EPERM; anything else is the link's own failure.
    if (errno != ENOENT && errno != EPERM) {
      return false;
    }
    link_by_descriptor = false;
  }
  std::string path = descriptor_path(descriptor);
  return linkat(AT_FDCWD, path.c_str(), output.folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// What stands at the name in the folder, when anything does, as the target's checks find it:
// the permission bits it keeps when it is a regular file the user may write. Ends the run
// with what it is otherwise.
std::optional<mode_t> existing_mode(int folder, const char* name, const char* shown) {
  struct stat existing {};
  if (fstatat(folder, name, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) {
      pm_error("can't write '%s': %s", shown, std::strerror(errno));
    }
    return std::nullopt;
  }
  if (!S_ISREG(existing.st_mode)) {
    pm_error("can't write '%s': it is %s", shown, kind_of_file(existing.st_mode));
  }
  if (faccessat(folder, name, W_OK, AT_EACCESS) != 0) {
    pm_error("can't write '%s': %s", shown, std::strerror(errno));
  }
  return existing.st_mode & 07777;
}

// Commits an unnamed file: every byte is written before it gets the target's name. A name
// taken since the file was opened, or not looked at when it was (checked_at_commit), is
// replaced as a named temporary would replace it, once it passes the target's checks: the
// file takes its permission bits, is linked at a hidden name of its own first, then renamed
// over it.
void commit_unnamed(pm_pending_output& output) {
  if (std::fflush(output.stream) != 0) {
    fail_writing(output, errno);
  }
  if (!link_unnamed(output, output.name.c_str())) {
    if (errno != EEXIST) {
      fail_naming(output, errno);
    }
    if (output.checked_at_commit) {
      std::optional<mode_t> mode =
          existing_mode(output.folder, output.name.c_str(), output.target.c_str());
      if (mode && *mode != new_file_mode() && fchmod(fileno(output.stream), *mode) != 0) {
        fail_naming(output, errno);
      }
    }
    make_hidden(output, [&](const char* name) { return link_unnamed(output, name); });
  }
  std::FILE* stream = output.stream;
  output.stream = nullptr;
  if (std::fclose(stream) != 0) {
    int reason = errno;
    if (output.temporary.empty()) {
      unlinkat(output.folder, output.name.c_str(), 0);  // made by this commit, and not whole
    }
    fail_writing(output, reason);
  }
}

// Creates the temporary in output.folder for output.name, with the mode: an unnamed file when
// `unnamed` allows one (for a new target) and the system makes one, else a hidden name. That
// name is listed for an interrupt before the file exists, and O_EXCL with O_NOFOLLOW makes a
// new file or nothing: a link planted under the name can't redirect the write.
void open_temporary(pm_pending_output& output, mode_t mode, bool unnamed) {
  if (unnamed && open_unnamed(output, mode)) {
    return;
  }
  int descriptor = -1;
  make_hidden(output, [&](const char* name) {
    descriptor =
        openat(output.folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return descriptor >= 0;
  });
  output.stream = stream_to(output, descriptor);
  if (output.stream == nullptr || fchmod(descriptor, mode) != 0) {
    int reason = errno;
    if (output.stream == nullptr) {
      close(descriptor);
    }
    fail_naming(output, reason);
  }
}

struct path_freer {
  void operator()(char* path) const { std::free(path); }
};

// The file that writing to `target` replaces, as a shell's redirection would write it: a
// symbolic link is followed to its final file, which is replaced while the link stays. A
// dangling link names the file it would create. Sets `existing` when that file exists.
std::string final_target(const char* target, struct stat& existing, bool& exists) {
  exists = stat(target, &existing) == 0;
  struct stat link {};
  if (lstat(target, &link) != 0 || !S_ISLNK(link.st_mode)) {
    return target;
  }
  if (exists) {
    std::unique_ptr<char, path_freer> resolved(realpath(target, nullptr));
    if (resolved != nullptr) {
      return resolved.get();
    }
  }
  // A dangling link: the name it holds, taken from the link's own directory.
  char contents[PATH_MAX];
  ssize_t length = readlink(target, contents, sizeof contents - 1);
  if (length <= 0) {
    return target;
  }
  std::string named(contents, static_cast<std::size_t>(length));
  std::string link_path = target;
  std::size_t slash = link_path.rfind('/');
  if (named.front() != '/' && slash != std::string::npos) {
    named = link_path.substr(0, slash + 1) + named;
  }
  return named;
}

}  // namespace

void pm_refuse_links_by_descriptor(bool refused) {
  links_by_descriptor_refused = refused;
  link_by_descriptor = true;
}

pm_pending_output::~pm_pending_output() {
  pm_discardoutput(*this);
}

void pm_openoutput(const char* target, pm_pending_output& output) {
  struct stat existing {};
  bool exists = false;
  std::string final = final_target(target, existing, exists);
  mode_t mode = new_file_mode();
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      pm_error("can't write '%s': %s", target, std::strerror(EISDIR));
    }
    // A device, pipe or socket (/dev/null, a terminal, a FIFO) is written into, as a shell's
    // redirection writes into it: renaming a file over it would replace the device node.
    if (!S_ISREG(existing.st_mode)) {
      output.target = final;
      output.stream = std::fopen(target, "wb");
      if (output.stream == nullptr) {
        pm_error("can't write '%s': %s", target, std::strerror(errno));
      }
      return;
    }
    // The rename would replace a file that the user may not write; a shell's redirection
    // refuses it, and so does this.
    if (faccessat(AT_FDCWD, final.c_str(), W_OK, AT_EACCESS) != 0) {
      pm_error("can't write '%s': %s", target, std::strerror(errno));
    }
    mode = existing.st_mode & 07777;
  }
  // The user named this path, links and all; from its folder on, only the descriptor counts.
  std::size_t slash = final.rfind('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : final.substr(0, slash);
  output.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (output.folder < 0) {
    pm_error("can't write '%s': %s", target, std::strerror(errno));
  }
  output.target = target;
  output.name = slash == std::string::npos ? final : final.substr(slash + 1);
  open_temporary(output, mode, !exists);
  output.target = final;
}

void pm_openoutputat(int folder, const char* name, const char* shown, pm_pending_output& output) {
  output.target = shown;
  output.folder = folder;
  output.owns_folder = false;
  output.name = name;
  // Whatever stands at the name is looked at only if the link there finds it taken: most
  // outputs are new, and a look before costs each a call into the kernel.
  if (open_unnamed(output, new_file_mode())) {
    output.checked_at_commit = true;
    return;
  }
  // The file system makes no unnamed file here, or refused this one: a hidden name then.
  std::optional<mode_t> mode = existing_mode(folder, name, shown);
  open_temporary(output, mode.value_or(new_file_mode()), false);
}

void pm_commitoutput(pm_pending_output& output) {
  if (output.unnamed) {
    commit_unnamed(output);
  } else {
    std::FILE* stream = output.stream;
    output.stream = nullptr;
    if (std::fclose(stream) != 0) {
      fail_writing(output, errno);
    }
  }
  // No temporary is left to rename for a device or pipe, written straight into, nor for an
  // unnamed file linked at its name.
  if (!output.temporary.empty()) {
    // In one folder, by its descriptor: whatever was swapped in along the path since, the
    // rename replaces only the entry at the target's name, a link itself and not what it
    // names.
    if (renameat(output.folder, output.temporary.c_str(), output.folder, output.name.c_str()) !=
        0) {
      fail_naming(output, errno);
    }
    // Released only after the rename: an interrupt in between unlinks a name that no longer
    // exists, which does no harm.
    release_interrupt_slot(output.interrupt_slot);
    output.interrupt_slot = -1;
    output.temporary.clear();
  }
  if (output.owns_folder && output.folder >= 0) {
    close(output.folder);
  }
  output.folder = -1;
}

void pm_discardoutput(pm_pending_output& output) {
  if (output.stream != nullptr) {
    std::fclose(output.stream);
    output.stream = nullptr;
  }
  if (!output.temporary.empty()) {
    unlinkat(output.folder, output.temporary.c_str(), 0);
    output.temporary.clear();
  }
  release_interrupt_slot(output.interrupt_slot);
  output.interrupt_slot = -1;
  if (output.folder >= 0 && output.owns_folder) {
    close(output.folder);
  }
  output.folder = -1;
}
