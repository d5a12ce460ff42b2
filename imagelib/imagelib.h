#pragma once

// The image library that the converter is built on: program set-up and the option table,
// input opening, reports that end the run, warnings, graymaps in memory and the PGM writer.
// Every failure ends the run through pm_error; no operation here returns an error code.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One graymap sample as the writer takes it.
using gray = std::uint32_t;

// The largest maximum sample value that a PGM image can declare.
constexpr int pgm_largest_maxval = 65535;

// One option of a program: given as --name or -name (or -letter), with a value when it has a
// value name. The program's apply function records it.
struct pm_option {
  const char* name = nullptr;
  char letter = 0;                   // also given as -letter, or 0
  const char* value_name = nullptr;  // what the value is called in --help; nullptr: no value
  const char* help = nullptr;        // the rest of its --help line
  void (*apply)(const char* value) = nullptr;
};

// Options that --help shows together under a heading of their own.
struct pm_option_group {
  const char* heading = nullptr;
  std::span<const pm_option> options;
};

// What a program tells the library about itself: the name that starts every report, the
// version, the argument synopsis, and its own options, which --help lists after the
// library's (quiet, plain, help, version).
struct pm_program {
  const char* name = "";
  const char* version = "";
  const char* synopsis = "";
  std::span<const pm_option_group> groups;
};

// The options that every program built on the library takes.
struct pm_common_options {
  bool quiet = false;  // --quiet: no warnings
  bool plain = false;  // --plain: the ASCII form of PGM
};

// Records the program and takes the options out of the command line (lowering *argc): each
// with one or two dashes, anywhere before "--", which is taken out too. --help and --version
// print and end the run with status 0; a word that starts with '-' and names no option ends
// the run. Also makes an interrupt (SIGINT, SIGTERM, SIGHUP) remove the output files still
// being written before the process ends by that signal.
void pgm_init(int* argc, char** argv, const pm_program& program);

// The library's options that pgm_init recorded.
const pm_common_options& pm_options();

// Runs the program's body: a failure anywhere in it unwinds the body, so that whatever it
// holds is released (an output being written is removed), then the report goes to standard
// error and the run ends with status 1. A std::bad_alloc fails the run as "out of memory".
// Returns the exit status, 0 when the body returns.
int pm_runprogram(const std::function<void()>& body);

// Whether pm_showstatus shows anything: standard error is a terminal and --quiet wasn't given.
bool pm_canshowstatus();

// Shows one line on standard error, after the program's name, in place of the one shown before
// (carriage return, the text, clear to the end of the line), for a terminal to follow a long
// run. Every report clears the line first, so that it stays a line of its own. Shows nothing
// unless pm_canshowstatus.
void pm_showstatus(std::string_view text);

// Clears the line that pm_showstatus shows, if one is shown.
void pm_clearstatus();

// Escapes control characters (as \n, \t, \xHH) so that a name read from outside stays on
// one line and runs no terminal sequence in a report; every report passes through it.
std::string pm_printable(std::string_view text);

// Opens a file for reading; "-" means standard input. Ends the run when it can't be opened
// or names a directory.
std::FILE* pm_openr(const char* name);

// Reports the program's usage with the argument synopsis and ends the run with status 1.
[[noreturn]] void pm_usage(const char* synopsis);

// Reports a printf-style message on standard error and ends the run with status 1.
[[noreturn]] [[gnu::format(printf, 1, 2)]] void pm_error(const char* format, ...);

// Reports a printf-style warning on standard error, unless --quiet was given, and returns.
[[gnu::format(printf, 1, 2)]] void pm_message(const char* format, ...);

// What a job reported, when its caller collects the reports instead of showing them: each
// text as it would follow "PROGRAM: SUBJECT: " on standard error.
struct job_reports {
  bool silent = true;  // false: the reports still go to standard error, and are noted here
  std::vector<std::string> warnings;  // --quiet leaves them out here too
  std::string failure;                // empty when the job finished
  int failure_errno = 0;              // errno when the failure was reported, or 0
};

// Runs the job with its failures confined to it: every report made meanwhile names the
// subject ("PROGRAM: SUBJECT: message"), warnings too, and a failure ends the job after its
// report instead of ending the run; a std::bad_alloc fails it as "out of memory". The subject
// that was in force before is restored afterwards. With `collected`, the reports go there
// and not to standard error. Returns whether the job finished. What the job holds must be
// released by destructors, since a failure leaves it by an exception.
bool pm_runjob(const char* subject, const std::function<void()>& job,
               job_reports* collected = nullptr);

// The largest value that `bits` bits hold, 2^bits - 1, for bits from 0 to 31.
int pm_bitstomaxval(int bits);

// A graymap in memory: a table of row pointers (row 0 the top) into one block of samples.
// The table and the block travel together, so the array can be filled row by row and freed.
struct sample_grid {
  gray** rows = nullptr;
  gray* block = nullptr;
  int cols = 0;
  int height = 0;
};

// Returns an array of `rows` rows of `cols` samples, every row pointer set; the sample
// memory is left untouched. Ends the run when the size overflows or can't be allocated.
sample_grid pm_allocarray(int cols, int rows);

// The same array, but each row pointer stays null until pm_setarrayrow sets it: a reader
// that fills the rows one by one then holds memory for the rows it has reached, not for all
// the rows that a header declares.
sample_grid pm_allocemptyarray(int cols, int rows);

// Sets the pointer to the row (0 to height - 1) and returns it.
gray* pm_setarrayrow(sample_grid& array, int row);

// Releases the array's memory and leaves it empty; an empty array is left as it is.
void pm_freearray(sample_grid& array);

// Holds an array that a failure must free: the holder frees it unless released.
struct sample_grid_freer {
  void operator()(sample_grid* array) const { pm_freearray(*array); }
};
using sample_grid_holder = std::unique_ptr<sample_grid, sample_grid_freer>;

// Writes the grid's rows (row 0 the top, each of cols samples) as one PGM image of that size and
// maxval (1 to 65535): binary unless force_plain is non-zero or --plain was given. Ends the
// run when a write fails.
void pgm_writepgm(std::FILE* stream, const gray* const* grid, int cols, int rows, int maxval,
                  int force_plain);

// The code points of UTF-8 text, or nothing when the bytes break its rules: a sequence cut
// short, an overlong form, a surrogate, a point past U+10FFFF. Text chunks are told apart and
// converted by it.
std::optional<std::u32string> pm_utf8codepoints(std::string_view text);

// Text that travels with an image: a PGM comment line "# key: value", or a PNG text chunk.
struct image_text {
  std::string key;
  std::string value;
};

// pgm_writepgm with a comment line right after the magic number for each text.
void pgm_writepgmtext(std::FILE* stream, const gray* const* grid, int cols, int rows, int maxval,
                      int force_plain, const std::vector<image_text>& texts);

// The size at which an image is meant to be seen when its pixels are not square; 0 by 0 when
// they are.
struct display_size {
  int cols = 0;
  int rows = 0;
};

// Writes the grid's rows as one 8-bit grayscale PNG image, samples scaled from maxval (1 to 65535)
// to 255. Each text whose key PNG takes as a keyword (converted from UTF-8 to Latin-1) becomes one
// chunk, once per keyword with its last value: iTXt for a value in UTF-8 that is not ASCII,
// else tEXt. A display size of at least 1 by 1 gives the pixels' shape in a pHYs chunk.
// Ends the run when a write fails.
void pm_writepng(std::FILE* stream, const gray* const* grid, int cols, int rows, int maxval,
                 const std::vector<image_text>& texts, display_size display = {});

// Returns the array (maxval 1 to 65535) resampled to cols × rows with a cubic filter made for
// photographs, a side that keeps its length copied, samples kept within 0 to maxval. Ends the
// run when the new array can't be allocated, when the resampler's buffers would pass its 32-bit
// sizes, and when a side reduced or kept is so long (the product of its lengths past 2^32) that
// setting up its filter would take minutes.
sample_grid pm_resizearray(const sample_grid& array, int cols, int rows, int maxval);

// Flushes and closes the stream; ends the run when either fails.
void pm_close(std::FILE* stream);

// An output file that appears whole or not at all: the writes go to a new hidden temporary
// file beside the target, which replaces the target only when everything has been written.
// The temporary is made, renamed and removed through its folder's descriptor, never by a path
// resolved again. The record owns the temporary: unless committed, it is removed when the
// record goes, and an interrupt removes it too.
struct pending_output {
  std::FILE* stream = nullptr;
  std::string target;       // as reports name it; for --output, a symbolic link's final file
  int folder = -1;          // the target's folder, held open while the temporary exists
  bool owns_folder = true;  // false when the caller holds `folder` open and closes it
  std::string name;         // the target's name in that folder
  std::string temporary;    // its name there; empty once committed or discarded, or for a device
  int interrupt_slot = -1;
  std::unique_ptr<char[]> buffer;  // the stream's, given so that stdio need not stat the file
  pending_output() = default;
  pending_output(const pending_output&) = delete;
  pending_output& operator=(const pending_output&) = delete;
  ~pending_output();
};

// Creates the temporary for the target. An existing target keeps its permission bits; one
// that is a symbolic link is written through, the link kept; a device or pipe is written
// into directly. Ends the run when the target is
// a folder, an existing file that the user may not write, or the temporary can't be created.
void pm_openoutput(const char* target, pending_output& output);

// Creates the temporary for the file `name` in the folder open as `folder` (which the record
// does not take: it must stay open until the output is committed or discarded), named `shown`
// in reports. Nothing there is followed or opened: an existing
// regular file keeps its permission bits and is replaced; anything else there (a symbolic
// link, a folder, a named pipe, a device, a socket) ends the run with what it is.
void pm_openoutputat(int folder, const char* name, const char* shown, pending_output& output);

// Closes the temporary and renames it over the target. Ends the run when either fails, after
// removing the temporary; the target is then left as it was.
void pm_commitoutput(pending_output& output);

// Closes and removes the temporary, leaving the target as it was; never fails.
void pm_discardoutput(pending_output& output);
