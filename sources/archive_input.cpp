#include "archive_input.h"

#include <archive.h>
#include <archive_entry.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "archive_input_hooks.h"
#include "bundle_kind.h"
#include "compression_filters.h"
#include "input_start.h"
#include "lzw_decode.h"
#include "pm_frame.h"

namespace {

// How much of an input that starts with a signature libarchive's filters see before they
// decide: the longest test, gzip's, reads past a stored file name of up to 255 bytes.
constexpr std::size_t decision_bytes = 1024;

// How much decompressed data shows whether it is a bundle: one tar header block, or a cpio
// header with a name of up to 400 bytes.
constexpr std::size_t bundle_test_bytes = 512;

// libarchive's reads: 64 KiB, its own default, keeps the calls few.
constexpr std::size_t read_block_bytes = 64 * 1024;

// Decoded .Z data is handed to libarchive in pieces that start at one tar header block after
// a skip and double up to 64 KiB: a member that is not read (no picture, or met after a full
// disk) is skipped (skip_lzw) with little of the next header's block decoded ahead, while data
// read through takes few calls.
constexpr std::size_t first_lzw_piece = 512;
constexpr std::size_t largest_lzw_piece = 64 * 1024;

// .Z data decoded this far on the caller's thread goes on being decoded ahead on a second one,
// while the caller converts and writes what came before. Starting and joining a thread with
// its signals blocked took 0.16 to 0.24 ms on a busy 2-core machine, what decoding 40 to
// 60 KiB takes: past 256 KiB it costs little, and a tree of small .Z pictures, each a few tens
// of KiB, keeps to one thread.
constexpr std::uint64_t decoded_before_going_ahead = 256 * 1024;

// Pieces decoded ahead: one is libarchive's while the thread fills the others. The decoder
// gives a short piece, the rest of what it decoded in one go, after most full ones, so 8 hold
// about 256 KiB, which rides out the times the caller's writes take longer.
constexpr std::size_t pieces_ahead = 8;

// A side that waits for the other (the thread for a free piece, the caller for a decoded one)
// is woken once half the pieces are free or filled, not for each, which on a busy machine
// costs the time until it is run again each time.
constexpr std::size_t pieces_before_waking = pieces_ahead / 2;

// A skip up to this long takes what the thread decodes: it would have the bytes within a
// millisecond or so, while stopping it would leave the data to this thread until
// decoded_before_going_ahead more. A longer one stops the thread and is left to skip_lzw,
// which writes nothing out.
constexpr std::uint64_t longest_skip_ahead = 256 * 1024;

struct archive_freer {
  void operator()(archive* reader) const { archive_read_free(reader); }
};
using archive_holder = std::unique_ptr<archive, archive_freer>;

archive_holder new_reader() {
  archive_holder reader(archive_read_new());
  if (!reader) {
    pm_error("out of memory allocating a decompressor");
  }
  return reader;
}

// libarchive gives no reason when the data ends where a header said more would follow: a
// member's name or data declared past the end.
std::string reason_of(archive* reader) {
  const char* reason = archive_error_string(reader);
  return reason != nullptr ? reason : "a header declares a name or data past the end of the data";
}

// libarchive's reader of each kind of bundle (bundle_kind.h), and the format code it gives.
// Only these are linked in: a static program takes no other format's code.
struct kind_reader {
  std::string_view kind;
  int (*support)(archive*) = nullptr;
  int archive_format = 0;
};
constexpr kind_reader kind_readers[] = {
    {"tar", archive_read_support_format_tar, ARCHIVE_FORMAT_TAR},
    {"cpio", archive_read_support_format_cpio, ARCHIVE_FORMAT_CPIO},
};
constexpr const kind_reader* reader_of(const bundle_kind& kind) {
  for (const kind_reader& reader : kind_readers) {
    if (reader.kind == kind.name) {
      return &reader;
    }
  }
  return nullptr;
}
static_assert(std::ranges::none_of(bundle_kinds,
                                   [](const bundle_kind& kind) {
                                     return reader_of(kind) == nullptr;
                                   }),
              "a kind of bundle without a reader");

void support_bundle_formats(archive* reader) {
  for (const bundle_kind& kind : bundle_kinds) {
    reader_of(kind)->support(reader);
  }
}

// A piece of .Z data decoded ahead: what read_lzw gave, or the failure it threw.
struct decoded_piece {
  std::unique_ptr<unsigned char[]> bytes;  // left uninitialised: it is decoded into first
  long size = 0;
  std::exception_ptr failure;
  long taken = 0;  // the bytes a skip passed over
};

// The pieces decoded ahead, in the order decoded, and the thread that decodes them. The
// thread ends at the end of the data or its failure, which waits as the last piece, or when
// asked to stop; it never stops within a piece, so the decoder is left between reads.
struct lzw_ahead {
  std::mutex lock;
  std::condition_variable changed;
  std::array<decoded_piece, pieces_ahead> pieces;
  std::size_t first = 0;
  std::size_t filled = 0;
  bool held = false;  // the first piece is libarchive's until its next call
  bool stop = false;
  bool ended = false;  // the thread has decoded its last piece
  bool decoder_waiting = false;
  bool taker_waiting = false;
  std::thread thread;
  lzw_ahead() = default;
  lzw_ahead(const lzw_ahead&) = delete;
  lzw_ahead& operator=(const lzw_ahead&) = delete;
  ~lzw_ahead();
};

// Asks the thread to stop and waits for it; what it decoded stays.
void stop_decoding_ahead(lzw_ahead& ahead) {
  if (!ahead.thread.joinable()) {
    return;
  }
  {
    std::lock_guard hold(ahead.lock);
    ahead.stop = true;
  }
  ahead.changed.notify_all();
  ahead.thread.join();
}

// The thread reads the file that the source holds, so it must be gone before the source is.
lzw_ahead::~lzw_ahead() {
  stop_decoding_ahead(*this);
}

// What libarchive reads: a source of bytes (a file, with the bytes looked at first still in
// it, or a bundle's member), or else the current member of a bundle.
struct archive_source {
  byte_source* file = nullptr;
  archive* bundle = nullptr;
  std::string* bundle_damage = nullptr;  // where a failed read of the bundle leaves its reason
  std::unique_ptr<char[]> block;         // left uninitialised: it is read into before it is read
  bool file_failed = false;              // reading the file failed, as a plain file's read would
  // libarchive is C, so a failure met in one of its callbacks can't unwind through it: the
  // callback keeps it here and fails libarchive's call, whose caller raises it again
  // (raise_pending).
  std::exception_ptr pending;
  // .Z data is decoded here, before libarchive sees it; the first piece after the header
  // waits for the decoder's first pull.
  bool tested_for_lzw = false;
  std::unique_ptr<lzw_decoder> lzw;
  const unsigned char* waiting = nullptr;
  long waiting_size = 0;
  std::unique_ptr<unsigned char[]> decoded;
  std::size_t lzw_piece = first_lzw_piece;
  std::uint64_t decoded_here = 0;  // on this thread since the start or the last skip
  bool stays_here = false;         // found not to be decoded ahead
  bool whole_bundle = false;       // a bundle's own data, read by open_bundle
  // Last, so that the thread stops before anything it uses goes.
  std::unique_ptr<lzw_ahead> ahead;
};

// Raises the failure that a callback kept, now that libarchive has returned.
void raise_pending(archive_source& source) {
  if (source.pending) {
    std::rethrow_exception(std::exchange(source.pending, nullptr));
  }
}

// The next piece of the source as it is stored: returns its size, 0 at the end, or -1 when
// the file's read failed, which the source notes. A bundle that can't be read ends the run.
long read_raw(archive_source& source, const void** buffer) {
  if (source.bundle != nullptr) {
    if (!source.block) {
      source.block.reset(new char[read_block_bytes]);
    }
    *buffer = source.block.get();
    la_ssize_t got = archive_read_data(source.bundle, source.block.get(), read_block_bytes);
    if (got < 0) {
      *source.bundle_damage = reason_of(source.bundle);
      pm_error("the bundle is damaged: %s", source.bundle_damage->c_str());
    }
    return got;
  }
  std::string_view piece = take_ahead(*source.file, read_block_bytes);
  *buffer = piece.data();
  if (piece.empty() && source.file->failed_errno != 0) {
    source.file_failed = true;
    return -1;
  }
  return static_cast<long>(piece.size());
}

long pull_raw(void* context, const unsigned char** piece) {
  archive_source& source = *static_cast<archive_source*>(context);
  if (source.waiting_size > 0) {
    *piece = source.waiting;
    long size = source.waiting_size;
    source.waiting_size = 0;
    return size;
  }
  const void* buffer = nullptr;
  long size = read_raw(source, &buffer);
  *piece = static_cast<const unsigned char*>(buffer);
  return size;
}

la_ssize_t failed_read(archive* reader, const archive_source& source) {
  int reason = source.file->failed_errno;
  archive_set_error(reader, reason, "%s", std::strerror(reason));
  return ARCHIVE_FATAL;
}

// What read_lzw gave, as libarchive takes it.
la_ssize_t lzw_result(archive* reader, const archive_source& source, long got) {
  if (got == lzw_damaged) {
    archive_set_error(reader, EILSEQ, "invalid compressed data");
    return ARCHIVE_FATAL;
  }
  if (got < 0) {
    return failed_read(reader, source);
  }
  return got;
}

// Runs on the second thread: fills the free pieces until the data ends or fails, or the
// caller asks it to stop. A failure thrown by a read travels in its piece, to be raised in
// the caller's thread where it would have been met.
void decode_ahead(archive_source& source) {
  lzw_ahead& ahead = *source.ahead;
  std::unique_lock hold(ahead.lock);
  for (;;) {
    if (ahead.filled == pieces_ahead) {
      ahead.decoder_waiting = true;
      ahead.changed.wait(
          hold, [&] { return ahead.stop || ahead.filled <= pieces_ahead - pieces_before_waking; });
      ahead.decoder_waiting = false;
    }
    if (ahead.stop) {
      return;
    }
    // Only this thread touches the piece past the filled ones.
    decoded_piece& piece = ahead.pieces[(ahead.first + ahead.filled) % pieces_ahead];
    hold.unlock();
    long got = 0;
    std::exception_ptr failure;
    try {
      if (!piece.bytes) {
        piece.bytes.reset(new unsigned char[largest_lzw_piece]);
      }
      got = read_lzw(*source.lzw, piece.bytes.get(), largest_lzw_piece, pull_raw, &source);
    } catch (...) {
      failure = std::current_exception();
    }
    hold.lock();
    piece.size = got;
    piece.failure = failure;
    piece.taken = 0;
    ++ahead.filled;
    ahead.ended = got <= 0 || failure;
    if (ahead.taker_waiting && (ahead.filled >= pieces_before_waking || ahead.ended)) {
      ahead.changed.notify_all();
    }
    if (ahead.ended) {
      return;
    }
  }
}

// Whether decoding ahead is switched on: FACEGRAY_LZW_AHEAD=off keeps .Z decoding on the
// caller's thread, to compare and to test both ways.
bool ahead_switched_on() {
  const char* asked = std::getenv("FACEGRAY_LZW_AHEAD");
  return asked == nullptr || std::string_view(asked) != "off";
}

// Only a bundle's own data is decoded ahead, where the caller has its members' images to write
// meanwhile: a single picture is read whole before anything is written, and gained nothing
// (0.98x to 1.07x the time of one thread for a 4000x4000 picture, with 3 to 8% more processor
// time). And only from a regular file: the thread's read of it always returns, so stopping the
// thread never waits on a pipe's writer. A bundle's member is read through libarchive, whose
// failures end the run where they are met.
bool may_decode_ahead(const archive_source& source) {
  struct stat status {};
  return ahead_switched_on() && source.whole_bundle && source.file != nullptr &&
         source.file->descriptor >= 0 && fstat(source.file->descriptor, &status) == 0 &&
         S_ISREG(status.st_mode);
}

// Starts the thread with every signal blocked, which it keeps: a signal is then handled on
// the caller's thread, whose handler removes the file being written.
void start_decoding_ahead(archive_source& source) {
  if (!source.ahead) {
    source.ahead = std::make_unique<lzw_ahead>();
  }
  source.ahead->stop = false;
  source.ahead->ended = false;
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    source.ahead->thread = std::thread(decode_ahead, std::ref(source));
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Whether the thread decodes or has decoded pieces not yet taken.
bool decoding_ahead(const archive_source& source) {
  return source.ahead && (source.ahead->thread.joinable() || source.ahead->filled > 0);
}

// Frees the first piece; the caller holds the lock.
void free_first(lzw_ahead& ahead) {
  ahead.first = (ahead.first + 1) % pieces_ahead;
  --ahead.filled;
  if (ahead.decoder_waiting && ahead.filled <= pieces_ahead - pieces_before_waking) {
    ahead.changed.notify_all();
  }
}

// Gives libarchive back the piece it had; the caller holds the lock.
void release_held(lzw_ahead& ahead) {
  if (ahead.held) {
    ahead.held = false;
    free_first(ahead);
  }
}

// Waits until the thread has decoded pieces, when it has none ready; the caller holds the
// lock, and the thread runs or has left its last piece.
void wait_for_pieces(lzw_ahead& ahead, std::unique_lock<std::mutex>& hold) {
  if (ahead.filled > 0) {
    return;
  }
  ahead.taker_waiting = true;
  ahead.changed.wait(hold, [&] { return ahead.filled >= pieces_before_waking || ahead.ended; });
  ahead.taker_waiting = false;
}

// The next piece decoded ahead, once the thread has it. The end of the data or its failure
// stays, for every read after.
la_ssize_t read_ahead(archive* reader, archive_source& source, const void** buffer) {
  lzw_ahead& ahead = *source.ahead;
  std::unique_lock hold(ahead.lock);
  release_held(ahead);
  wait_for_pieces(ahead, hold);
  decoded_piece& piece = ahead.pieces[ahead.first];
  if (piece.failure) {
    std::rethrow_exception(piece.failure);
  }
  if (piece.size <= 0) {
    return lzw_result(reader, source, piece.size);
  }
  ahead.held = true;
  *buffer = piece.bytes.get() + piece.taken;
  return piece.size - piece.taken;
}

// Passes over up to `size` bytes decoded ahead, waiting for the thread when `wait` holds;
// returns how many. It stops at the end of the data or its failure, left for the next read.
std::uint64_t pass_ahead(lzw_ahead& ahead, std::uint64_t size, bool wait) {
  std::unique_lock hold(ahead.lock);
  release_held(ahead);
  std::uint64_t passed = 0;
  while (passed < size) {
    if (ahead.filled == 0) {
      if (!wait || !ahead.thread.joinable()) {
        break;
      }
      wait_for_pieces(ahead, hold);
    }
    decoded_piece& piece = ahead.pieces[ahead.first];
    if (piece.failure || piece.size <= 0) {
      break;
    }
    auto left = static_cast<std::uint64_t>(piece.size - piece.taken);
    std::uint64_t step = std::min(left, size - passed);
    piece.taken += static_cast<long>(step);
    passed += step;
    if (step == left) {
      free_first(ahead);
    }
  }
  return passed;
}

la_ssize_t read_piece(archive* reader, archive_source& source, const void** buffer) {
  if (!source.tested_for_lzw) {
    source.tested_for_lzw = true;
    long size = read_raw(source, buffer);
    if (size > 0) {
      // Every file, bundle and member starts here, compressed or not.
      refuse_missing_filter(
          std::string_view(static_cast<const char*>(*buffer), static_cast<std::size_t>(size)));
    }
    auto piece = static_cast<const unsigned char*>(*buffer);
    if (size < static_cast<long>(lzw_header_bytes) ||
        !is_lzw_header(
            std::string_view(static_cast<const char*>(*buffer), static_cast<std::size_t>(size)))) {
      return size < 0 ? failed_read(reader, source) : size;
    }
    source.lzw = std::make_unique<lzw_decoder>();
    start_lzw(*source.lzw, std::string_view(static_cast<const char*>(*buffer), lzw_header_bytes));
    source.waiting = piece + lzw_header_bytes;
    source.waiting_size = size - static_cast<long>(lzw_header_bytes);
  }
  if (!source.lzw) {
    long size = read_raw(source, buffer);
    return size < 0 ? failed_read(reader, source) : size;
  }
  if (decoding_ahead(source)) {
    return read_ahead(reader, source, buffer);
  }
  if (!source.decoded) {
    source.decoded.reset(new unsigned char[largest_lzw_piece]);
  }
  long got = read_lzw(*source.lzw, source.decoded.get(), source.lzw_piece, pull_raw, &source);
  source.lzw_piece = std::min(2 * source.lzw_piece, largest_lzw_piece);
  if (got <= 0) {
    return lzw_result(reader, source, got);
  }
  source.decoded_here += static_cast<std::uint64_t>(got);
  if (source.decoded_here >= decoded_before_going_ahead && !source.stays_here) {
    source.stays_here = !may_decode_ahead(source);
    if (!source.stays_here) {
      start_decoding_ahead(source);
    }
  }
  *buffer = source.decoded.get();
  return got;
}

la_ssize_t read_source(archive* reader, void* data, const void** buffer) {
  archive_source& source = *static_cast<archive_source*>(data);
  try {
    return read_piece(reader, source, buffer);
  } catch (...) {
    source.pending = std::current_exception();
    archive_set_error(reader, EIO, "a read failed");
    return ARCHIVE_FATAL;
  }
}

// Skips by seeking, so that the data of an uncompressed bundle's members not read is not
// read, or, in .Z data, by decoding without writing out the strings. Only a file can seek, once the
// bytes taken first are spent; libarchive reads where neither can.
la_int64_t skip_piece(archive_source& source, la_int64_t request) {
  if (source.lzw) {
#ifndef FACEGRAY_NO_LZW_SKIP
    auto size = static_cast<std::uint64_t>(request);
    std::uint64_t passed = 0;
    if (decoding_ahead(source)) {
      lzw_ahead& ahead = *source.ahead;
      passed = pass_ahead(ahead, size, size <= longest_skip_ahead);
      if (passed < size) {
        stop_decoding_ahead(ahead);
        passed += pass_ahead(ahead, size - passed, false);
      }
      if (passed == size || ahead.filled > 0) {
        return static_cast<la_int64_t>(passed);
      }
    }
    source.lzw_piece = first_lzw_piece;
    source.decoded_here = 0;
    return static_cast<la_int64_t>(passed +
                                   skip_lzw(*source.lzw, size - passed, pull_raw, &source));
#else
    return 0;
#endif
  }
  byte_source* file = source.file;
  if (file == nullptr || file->next != file->end || !file->skip) {
    return 0;
  }
  return static_cast<la_int64_t>(file->skip(static_cast<std::uint64_t>(request)));
}

la_int64_t skip_source(archive*, void* data, la_int64_t request) {
  archive_source& source = *static_cast<archive_source*>(data);
  try {
    return skip_piece(source, request);
  } catch (...) {
    source.pending = std::current_exception();
    return ARCHIVE_FATAL;
  }
}

int open_on(archive* reader, archive_source& source) {
  archive_read_set_read_callback(reader, read_source);
  archive_read_set_skip_callback(reader, skip_source);
  archive_read_set_callback_data(reader, &source);
  int status = archive_read_open1(reader);
  raise_pending(source);
  return status;
}

// Decompressed data: libarchive's raw format behind its filters, reading the file it owns,
// and the bytes read ahead to test for a bundle, which are read again first.
struct decompressing {
  byte_source file;
  std::unique_ptr<archive_source> source;
  archive_holder reader;
  std::string head;
  std::size_t head_used = 0;
  bool empty = false;  // the data decompresses to nothing
};

// Ends the run for a failed read of decompressed data; when the file itself failed, with the
// message for data cut short, as for any file.
[[noreturn]] void end_damaged(const decompressing& data) {
  if (data.source->file_failed) {
    pm_error("EOF / read error");
  }
  pm_error("the compressed data is damaged: %s", reason_of(data.reader.get()).c_str());
}

// Starts decompressing the source; returns whether libarchive could. Opening asks the chosen
// filter for its first byte, so damage at the very start fails here with the filter's reason;
// the raw format then takes any data, and the empty format data that decompresses to nothing.
bool start_decompressing(decompressing& data, std::unique_ptr<archive_source> source) {
  data.source = std::move(source);
  data.reader = new_reader();
  archive* reader = data.reader.get();
  support_filters(reader);
  archive_read_support_format_raw(reader);
  archive_read_support_format_empty(reader);
  if (open_on(reader, *data.source) != ARCHIVE_OK) {
    return false;
  }
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(reader, &entry);
  raise_pending(*data.source);
  data.empty = status == ARCHIVE_EOF;
  return status == ARCHIVE_OK || data.empty;
}

// Reads up to `bytes` decompressed bytes into the head; returns whether the reads went well.
bool read_head(decompressing& data, std::size_t bytes) {
  if (data.empty) {
    return true;
  }
  data.head.resize(bytes);
  std::size_t got = 0;
  while (got < bytes) {
    la_ssize_t read = archive_read_data(data.reader.get(), data.head.data() + got, bytes - got);
    raise_pending(*data.source);
    if (read < 0) {
      return false;
    }
    if (read == 0) {
      break;
    }
    got += static_cast<std::size_t>(read);
  }
  data.head.resize(got);
  return true;
}

// A FaceSaver file is text. Compressed data starts with a signature, a cpio bundle with its
// magic number ("0707" in its text forms, 0x71c7 in either byte order in the binary one), and
// a tar header block always holds NUL bytes (in its magic, or ending its fields). A start with
// none of these is neither, and libarchive's own test, which costs more than converting a
// small picture, is left out.
bool plainly_text(std::string_view start) {
  return !starts_with_signature(start) && !start.starts_with("0707") &&
         !start.starts_with("\x71\xc7") && !start.starts_with("\xc7\x71") &&
         start.find('\0') == std::string_view::npos;
}

// libarchive's cpio reader takes a member's whole name at once, into a buffer as long as the
// header says, before it finds the data shorter: up to 4 GiB in the "newc" form, whose name
// size is 8 hex digits (the other forms allow at most 256 KiB). A start that declares a name
// longer than this is taken as no bundle.
constexpr std::uint32_t longest_member_name = 1 << 20;
constexpr std::size_t newc_name_size_at = 94;

bool declares_a_huge_cpio_name(std::string_view head) {
  if ((!head.starts_with("070701") && !head.starts_with("070702")) ||
      head.size() < newc_name_size_at + 8) {
    return false;
  }
  std::string_view digits = head.substr(newc_name_size_at, 8);
  std::uint32_t size = 0;
  auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
  // Anything but 8 hex digits is no cpio header at all, as libarchive's own test finds.
  return failure == std::errc() && end == digits.data() + digits.size() &&
         size > longest_member_name;
}

// The name of the bundle kind that the data starts as, else nullptr.
const char* bundle_kind_of(std::string_view head) {
  if (plainly_text(head) || declares_a_huge_cpio_name(head)) {
    return nullptr;
  }
  archive_holder reader = new_reader();
  support_bundle_formats(reader.get());
  if (archive_read_open_memory(reader.get(), head.data(), head.size()) != ARCHIVE_OK) {
    return nullptr;
  }
  // The format is chosen by the test of the first bytes, even when the head is too short for
  // the whole first header.
  archive_entry* entry = nullptr;
  archive_read_next_header(reader.get(), &entry);
  int format = archive_format(reader.get()) & ARCHIVE_FORMAT_BASE_MASK;
  for (const bundle_kind& kind : bundle_kinds) {
    if (reader_of(kind)->archive_format == format) {
      return kind.name;
    }
  }
  return nullptr;
}

// Reads decompressed data: the head first, then what libarchive gives. Damage ends the run
// here; a file whose read failed ends the data, noted in the source as for a plain file.
std::size_t read_decompressed(decompressing& data, byte_source& into_source, unsigned char* into,
                              std::size_t size) {
  if (data.head_used < data.head.size()) {
    std::size_t copied = std::min(size, data.head.size() - data.head_used);
    std::memcpy(into, data.head.data() + data.head_used, copied);
    data.head_used += copied;
    return copied;
  }
  if (data.empty) {
    return 0;
  }
  la_ssize_t got = archive_read_data(data.reader.get(), into, size);
  raise_pending(*data.source);
  if (got < 0) {
    if (data.source->file_failed) {
      into_source.failed_errno = data.file.failed_errno;
      return 0;
    }
    end_damaged(data);
  }
  return static_cast<std::size_t>(got);
}

// The data as a source, which owns it.
byte_source source_of(std::unique_ptr<decompressing> data) {
  std::shared_ptr<decompressing> owned(std::move(data));
  return reader_source([owned](byte_source& self, unsigned char* into, std::size_t size) {
    return read_decompressed(*owned, self, into, size);
  });
}

// libarchive's decision on the input's first bytes, or this decoder's for .Z. A filter whose
// bidder took them and which then fails on so few bytes (bzip2 decodes whole blocks) has
// decided too.
bool compressed_start(std::string_view start) {
  if (start.starts_with("\x1f\x9d")) {
    return is_lzw_header(start);
  }
  archive_holder reader = new_reader();
  support_filters(reader.get());
  archive_read_support_format_raw(reader.get());
  int status = archive_read_open_memory(reader.get(), start.data(), start.size());
  return status != ARCHIVE_OK || archive_filter_count(reader.get()) > 1;
}

}  // namespace

const char* plain_bundle_kind(byte_source& input) {
  // A FaceSaver file's first line shows it plainly text, so a picture is looked at no further
  // than that line.
  std::string_view start = peek_bytes(input, 1);
  for (std::size_t looked = 1; looked < bundle_test_bytes && looked == start.size(); ++looked) {
    if (start.back() == '\n' && plainly_text(start)) {
      break;
    }
    start = peek_bytes(input, looked + 1);
  }
  return bundle_kind_of(start);
}

namespace {

input_data open_data(byte_source& input) {
  std::string_view start = peek_start(input, decision_bytes);
  refuse_missing_filter(start);
  if (!starts_with_signature(start) || !compressed_start(start)) {
    return {.bundle = plain_bundle_kind(input), .compressed = false};
  }
  auto data = std::make_unique<decompressing>();
  data->file = std::move(input);
  auto source = std::make_unique<archive_source>();
  source->file = &data->file;
  if (!start_decompressing(*data, std::move(source)) || !read_head(*data, bundle_test_bytes)) {
    end_damaged(*data);
  }
  const char* kind = bundle_kind_of(data->head);
  input = source_of(std::move(data));
  return {.bundle = kind, .compressed = true};
}

}  // namespace

input_data open_input_data(byte_source& input) {
  return open_data(input);
}

void decompress_input(byte_source& input) {
  input_data data = open_data(input);
  if (data.bundle != nullptr) {
    if (data.compressed) {
      pm_error("this is a compressed %s bundle; use '--outdir DIR' to convert the pictures in it",
               data.bundle);
    }
    pm_error("this is a %s bundle; use '--outdir DIR' to convert the pictures in it", data.bundle);
  }
}

struct bundle_reading {
  byte_source file;
  archive_source source;
  archive_holder reader;
  // Why reading a member's data failed: libarchive may then go on to the next header, but the
  // bundle is no longer read in step.
  std::string damage;
  // The last member read, where its header starts in the bundle, and the data it declares:
  // a failure to find the next header may be that member's data running past the end.
  std::string last_path;
  la_int64_t last_header_at = 0;
  la_int64_t last_size = 0;
  // The bundle's file size, looked up once: -1 before, -2 for what is no regular file.
  la_int64_t file_size = -1;
};

void wait_until_decoding_ahead_sleeps(bundle_reading& bundle) {
  lzw_ahead* ahead = bundle.source.ahead.get();
  if (ahead == nullptr) {
    return;
  }
  for (;;) {
    {
      std::lock_guard hold(ahead->lock);
      if (!ahead->thread.joinable() || ahead->ended || ahead->decoder_waiting) {
        return;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Why the last member can't be read, when its declared data alone would pass the end of an
// uncompressed bundle; empty when it wouldn't, or when that can't be told.
std::string declared_past_end(bundle_reading& bundle) {
  archive* reader = bundle.reader.get();
  if (bundle.file_size == -1) {
    struct stat status {};
    bool regular = fstat(bundle.file.descriptor, &status) == 0 && S_ISREG(status.st_mode);
    bundle.file_size = regular ? status.st_size : -2;
  }
  if (!bundle.last_path.empty() && archive_filter_count(reader) == 1 && !bundle.source.lzw &&
      bundle.file_size >= 0 && bundle.last_size > bundle.file_size - bundle.last_header_at) {
    return "'" + bundle.last_path + "' declares " + std::to_string(bundle.last_size) +
           " bytes of data, past the end of the bundle";
  }
  return "";
}

// Why the next header can't be read: libarchive's reason, or, when it has none, the last
// member's declared data passing the end.
std::string header_failure(bundle_reading& bundle) {
  archive* reader = bundle.reader.get();
  if (archive_error_string(reader) == nullptr) {
    if (std::string past_end = declared_past_end(bundle); !past_end.empty()) {
      return past_end;
    }
  }
  return reason_of(reader);
}

void bundle_closer::operator()(bundle_reading* bundle) const {
  delete bundle;
}

bundle_holder open_bundle(byte_source file) {
  bundle_holder bundle(new bundle_reading);
  bundle->file = std::move(file);
  bundle->source.file = &bundle->file;
  bundle->source.whole_bundle = true;
  bundle->reader = new_reader();
  archive* reader = bundle->reader.get();
  support_filters(reader);
  support_bundle_formats(reader);
  if (open_on(reader, bundle->source) != ARCHIVE_OK) {
    pm_error("can't read the bundle: %s", reason_of(reader).c_str());
  }
  return bundle;
}

bool next_member(bundle_reading& bundle, bundle_member& member) {
  if (!bundle.damage.empty()) {
    pm_error("can't read the bundle: %s", bundle.damage.c_str());
  }
  archive_entry* entry = nullptr;
  int status = archive_read_next_header(bundle.reader.get(), &entry);
  raise_pending(bundle.source);
  if (status == ARCHIVE_EOF) {
    return false;
  }
  if (status < ARCHIVE_WARN) {
    pm_error("can't read the bundle: %s", header_failure(bundle).c_str());
  }
  const char* path = archive_entry_pathname(entry);
  member.path = path != nullptr ? path : "";
  bundle.last_path = member.path;
  bundle.last_header_at = archive_read_header_position(bundle.reader.get());
  bundle.last_size = archive_entry_size_is_set(entry) != 0 ? archive_entry_size(entry) : 0;
  member.link_target.clear();
  member.size = bundle.last_size;
  member.links = archive_entry_nlink(entry);
  // Said before its data is read, since a member's data is converted as it is met.
  if (bundle.last_size > 0 && bundle.file.descriptor >= 0) {
    if (std::string past_end = declared_past_end(bundle); !past_end.empty()) {
      pm_error("can't read the bundle: %s", past_end.c_str());
    }
  }
  const char* hard_link = archive_entry_hardlink(entry);
  member.hard_link = hard_link != nullptr;
  if (hard_link != nullptr) {
    member.kind = member_kind::link;
    member.link_target = hard_link;
    return true;
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
      member.kind = member_kind::file;
      break;
    case AE_IFDIR:
      member.kind = member_kind::folder;
      break;
    case AE_IFLNK: {
      member.kind = member_kind::link;
      const char* target = archive_entry_symlink(entry);
      member.link_target = target != nullptr ? target : "";
      break;
    }
    default:
      member.kind = member_kind::other;
  }
  return true;
}

bool bundle_damaged(const bundle_reading& bundle) {
  return !bundle.damage.empty();
}

byte_source open_member(bundle_reading& bundle) {
  auto source = std::make_unique<archive_source>();
  source->bundle = bundle.reader.get();
  source->bundle_damage = &bundle.damage;
  auto data = std::make_unique<decompressing>();
  if (!start_decompressing(*data, std::move(source))) {
    end_damaged(*data);
  }
  return source_of(std::move(data));
}
