#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "imagelib.h"
#include "interrupt.h"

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

// The hidden temporary beside the target: ".NAME.XXXXXX" in the target's directory, where
// rename can replace the target in one step.
std::string temporary_template(const std::string& target) {
  std::size_t slash = target.rfind('/');
  std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return directory + "." + name + ".XXXXXX";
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

pending_output::~pending_output() {
  pm_discardoutput(*this);
}

void pm_openoutput(const char* target, pending_output& output) {
  struct stat existing {};
  bool exists = false;
  output.target = final_target(target, existing, exists);
  mode_t mode = new_file_mode();
  if (exists) {
    if (S_ISDIR(existing.st_mode)) {
      pm_error("can't write '%s': %s", target, std::strerror(EISDIR));
    }
    // A device, pipe or socket (/dev/null, a terminal, a FIFO) is written into, as a shell's
    // redirection writes into it: renaming a file over it would replace the device node.
    if (!S_ISREG(existing.st_mode)) {
      output.stream = std::fopen(target, "wb");
      if (output.stream == nullptr) {
        pm_error("can't write '%s': %s", target, std::strerror(errno));
      }
      return;
    }
    // The rename would replace a file that the user may not write; a shell's redirection
    // refuses it, and so does this.
    if (faccessat(AT_FDCWD, output.target.c_str(), W_OK, AT_EACCESS) != 0) {
      pm_error("can't write '%s': %s", target, std::strerror(errno));
    }
    mode = existing.st_mode & 07777;
  }
  std::string name = temporary_template(output.target);
  // mkstemp creates the file exclusively under a name no one can guess, so a link planted
  // beside the target can't redirect the write. It fills in the name inside the interrupt
  // slot, so an interrupt at any moment finds the file listed.
  output.interrupt_slot = take_interrupt_slot(name.c_str());
  char* path =
      output.interrupt_slot >= 0 ? interrupt_slot_path(output.interrupt_slot) : name.data();
  int descriptor = mkstemp(path);
  if (descriptor < 0) {
    int reason = errno;
    release_interrupt_slot(output.interrupt_slot);
    output.interrupt_slot = -1;
    pm_error("can't write '%s': %s", target, std::strerror(reason));
  }
  output.temporary = path;
  output.stream = fdopen(descriptor, "wb");
  if (output.stream == nullptr || fchmod(descriptor, mode) != 0) {
    int reason = errno;
    if (output.stream == nullptr) {
      close(descriptor);
    }
    pm_discardoutput(output);
    pm_error("can't write '%s': %s", target, std::strerror(reason));
  }
}

void pm_commitoutput(pending_output& output) {
  std::FILE* stream = output.stream;
  output.stream = nullptr;
  if (std::fclose(stream) != 0) {
    int reason = errno;
    pm_discardoutput(output);
    errno = reason;
    pm_error("error writing image: %s", std::strerror(reason));
  }
  if (output.temporary.empty()) {
    return;  // written straight into a device or pipe
  }
  if (std::rename(output.temporary.c_str(), output.target.c_str()) != 0) {
    int reason = errno;
    pm_discardoutput(output);
    errno = reason;
    pm_error("can't write '%s': %s", output.target.c_str(), std::strerror(reason));
  }
  // Released only after the rename: an interrupt in between unlinks a name that no longer
  // exists, which does no harm.
  release_interrupt_slot(output.interrupt_slot);
  output.interrupt_slot = -1;
  output.temporary.clear();
}

void pm_discardoutput(pending_output& output) {
  if (output.stream != nullptr) {
    std::fclose(output.stream);
    output.stream = nullptr;
  }
  if (!output.temporary.empty()) {
    unlink(output.temporary.c_str());
    output.temporary.clear();
  }
  release_interrupt_slot(output.interrupt_slot);
  output.interrupt_slot = -1;
}
