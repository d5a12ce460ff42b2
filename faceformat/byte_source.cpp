#include "byte_source.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// What a source reads ahead at a time: enough that a picture of the usual size (some 30 KB of
// hex) takes a read or two, and below the size at which the allocator maps fresh pages.
constexpr std::size_t read_ahead_bytes = 64 * 1024;

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Makes room for `wanted` bytes not taken: the bytes not taken move to the buffer's start,
// into a larger buffer when they wouldn't fit.
void make_room(byte_source& source, std::size_t wanted) {
  std::size_t held = static_cast<std::size_t>(source.end - source.next);
  std::size_t capacity = std::max({source.capacity, wanted, read_ahead_bytes});
  if (capacity != source.capacity || !source.buffer) {
    std::unique_ptr<unsigned char[]> larger(new unsigned char[capacity]);
    if (held > 0) {
      std::memcpy(larger.get(), source.next, held);
    }
    source.buffer = std::move(larger);
    source.capacity = capacity;
  } else if (source.next != source.buffer.get() && held > 0) {
    std::memmove(source.buffer.get(), source.next, held);
  }
  source.next = source.buffer.get();
  source.end = source.next + held;
}

// Reads once into the buffer's free end, up to `most` bytes; returns how many came, 0 at the
// end.
std::size_t read_more(byte_source& source, std::size_t most) {
  auto used = static_cast<std::size_t>(source.end - source.buffer.get());
  unsigned char* free_start = source.buffer.get() + used;
  std::size_t room = std::min(most, source.capacity - used);
  std::size_t got = source.read(source, free_start, room);
  source.end += got;
  return got;
}

}  // namespace

namespace {

// Reads and skips on the descriptor; `owner` keeps what owns it open while the source lives.
void read_descriptor(byte_source& source, int descriptor, const std::shared_ptr<void>& owner) {
  source.descriptor = descriptor;
  source.read = [owner](byte_source& self, unsigned char* into, std::size_t size) {
    // A file whose read failed is not asked again: its data ends there.
    if (self.failed_errno != 0) {
      return std::size_t{0};
    }
    for (;;) {
      ssize_t got = ::read(self.descriptor, into, size);
      if (got >= 0) {
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) {
        self.failed_errno = errno;
        return std::size_t{0};
      }
    }
  };
  source.skip = [owner, descriptor](std::uint64_t size) -> std::uint64_t {
    return lseek(descriptor, static_cast<off_t>(size), SEEK_CUR) < 0 ? 0 : size;
  };
}

}  // namespace

byte_source file_source(std::FILE* file) {
  std::shared_ptr<std::FILE> owned(file, file_closer());
  byte_source source;
  int descriptor = fileno(file);
  if (descriptor >= 0) {
    read_descriptor(source, descriptor, owned);
  } else {
    source.read = [owned](byte_source& self, unsigned char* into, std::size_t size) {
      if (self.failed_errno != 0) {
        return std::size_t{0};
      }
      errno = 0;
      std::size_t got = std::fread(into, 1, size, owned.get());
      if (std::ferror(owned.get())) {
        self.failed_errno = errno != 0 ? errno : EIO;
      }
      return got;
    };
    source.skip = [owned](std::uint64_t size) -> std::uint64_t {
      return fseeko(owned.get(), static_cast<off_t>(size), SEEK_CUR) != 0 ? 0 : size;
    };
  }
  return source;
}

byte_source descriptor_source(int descriptor) {
  std::shared_ptr<void> owned(nullptr, [descriptor](void*) { close(descriptor); });
  byte_source source;
  read_descriptor(source, descriptor, owned);
  return source;
}

byte_source reader_source(byte_reader read, byte_skipper skip) {
  byte_source source;
  source.read = std::move(read);
  source.skip = std::move(skip);
  return source;
}

std::string_view peek_bytes(byte_source& source, std::size_t size) {
  if (static_cast<std::size_t>(source.end - source.next) < size) {
    make_room(source, size);
    // A look at a start reads as much as any read does: the input is read on after it, and
    // a small picture then takes one read in all.
    while (static_cast<std::size_t>(source.end - source.next) < size &&
           read_more(source, std::max(size, read_ahead_bytes)) > 0) {
    }
  }
  std::size_t held = std::min(size, static_cast<std::size_t>(source.end - source.next));
  return {reinterpret_cast<const char*>(source.next), held};
}

std::string_view take_ahead(byte_source& source, std::size_t most) {
  if (source.next == source.end) {
    make_room(source, 0);
    read_more(source, most);
  }
  std::string_view taken(reinterpret_cast<const char*>(source.next),
                         std::min(most, static_cast<std::size_t>(source.end - source.next)));
  source.next += taken.size();
  return taken;
}

std::size_t read_bytes(byte_source& source, unsigned char* into, std::size_t size) {
  std::size_t done = std::min(size, static_cast<std::size_t>(source.end - source.next));
  if (done > 0) {
    std::memcpy(into, source.next, done);
    source.next += done;
  }
  while (done < size) {
    std::size_t got = source.read(source, into + done, size - done);
    if (got == 0) {
      break;
    }
    done += got;
  }
  return done;
}

char* read_line(byte_source& source, char* line, int size) {
  auto room = static_cast<std::size_t>(size - 1);
  std::size_t done = 0;
  while (done < room) {
    if (source.next == source.end) {
      make_room(source, 0);
      if (read_more(source, read_ahead_bytes) == 0) {
        // As with fgets, a failed read loses the line read so far.
        if (source.failed_errno != 0) {
          return nullptr;
        }
        break;
      }
    }
    std::size_t held = std::min(room - done, static_cast<std::size_t>(source.end - source.next));
    const void* newline = std::memchr(source.next, '\n', held);
    std::size_t taken =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const unsigned char*>(newline) - source.next) + 1
            : held;
    std::memcpy(line + done, source.next, taken);
    source.next += taken;
    done += taken;
    if (newline != nullptr) {
      break;
    }
  }
  if (done == 0) {
    return nullptr;
  }
  line[done] = '\0';
  return line;
}

int next_byte(byte_source& source) {
  if (source.next == source.end) {
    make_room(source, 0);
    if (read_more(source, read_ahead_bytes) == 0) {
      return EOF;
    }
  }
  return *source.next++;
}
