// Scripting the fake libsane that the tests build (tests/fake_sane/).
//
// The fake is a shared library with every SANE entry point the program uses,
// plus C control functions. A test loads it through the program's own loader
// and then scripts it:
//
//   #include "support/fake_sane_control.h"
//
//   FakeSane& fake = FakeSane::load();   // before anything touches SANE
//   fake.reset();                        // no devices, no scripts, empty log
//   fake.add_device("fake:one", "Acme", "Flatbed One");
//   fake.add_device("fake:two", "Acme", "Flatbed Two");
//   // "fake:one" fails its first scan with an I/O error, then scans fine:
//   fake.fail("sane_start", "fake:one", SANE_STATUS_IO_ERROR, 1);
//   // "fake:two" fails once and is gone from the next listing (unplugged):
//   fake.fail("sane_open", "fake:two", SANE_STATUS_DEVICE_BUSY, 1);
//   fake.vanish_on_failure("fake:two");
//   ... scanner::get_devices(), Device::scan(...), the window ...
//   EXPECT_EQ(fake.stats().overlaps, 0);
//
// FakeSane::load() needs FAKE_SANE_LIBRARY, the path of the built fake; the
// test CMake defines it for the GUI tests and the scanner tests. The loader
// loads one library per process, so a test program uses either the fake or
// the real libsane, never both.
//
// A device added with add_device has the options "mode" and "source"
// (strings) and "resolution" (an integer), all settable, behind a group
// entry; and it delivers one 8-bit RGB frame of 64 x 48 pixels, every sample
// 200. set_options and add_frame replace those.
//
// The call log holds one line per call: "sane_init", "sane_exit",
// "sane_get_devices local_only=0", "sane_open NAME", "sane_close NAME",
// "set OPTION VALUE" (every SET_VALUE that reaches the device; words as
// decimal numbers, so a fixed-point 300 is "set resolution 19660800"),
// "get OPTION" (a GET_VALUE: the value last set, refused when none was),
// "sane_start", "sane_get_parameters", "sane_read" (one line for a run of
// reads), "sane_cancel". Option descriptor look-ups are not logged.
//
// Control functions may be called from any thread; the fake keeps its own
// lock for its state. Only sane_cancel may overlap other SANE calls, as the
// SANE standard allows; every other overlap is counted, and so is every
// sane_cancel from another thread than the one that opened the device
// (network backends crash on those).
#pragma once

#include <dlfcn.h>
#include <sane/sane.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {

// One option descriptor of a scripted table. The fields after `size` may be
// left out: no constraint, no unit.
struct FakeSaneOption {
  const char* name;
  SANE_Value_Type type;
  SANE_Int cap;   // SANE_CAP_* bits
  SANE_Int size;  // 0: one word (or 32 bytes for strings)
  const char* const* choices;  // a string list constraint, ending in NULL
  SANE_Unit unit;
  SANE_Word range[3];  // min, max, quant (fixed point for SANE_TYPE_FIXED); all 0: no range
  const SANE_Word* words;  // a word list constraint: the count, then the words
};

struct FakeSaneStats {
  int inits;          // sane_init calls
  int exits;          // sane_exit calls
  int opens;          // successful sane_open calls
  int closes;         // sane_close calls
  int open_handles;   // opened and not yet closed
  int overlaps;       // SANE calls or operations that overlapped another
  int reads;          // sane_read calls
  int min_read_request;  // smallest max_length any sane_read was given (0: none)
  int cancels;        // sane_cancel calls
  int foreign_cancels;  // sane_cancel calls from another thread than the handle's sane_open
  int held_starts;    // sane_start calls that waited for fake_sane_hold_start(0)
};

// The C entry points; the fake's source defines them.
void fake_sane_reset(void);
void fake_sane_add_device(const char* name, const char* vendor, const char* model);
void fake_sane_remove_device(const char* name);
// Replaces option table `table` (0 is the one a device opens with). count -1:
// the device offers no descriptor at all, not even option 0.
void fake_sane_set_options(const char* device, int table, const FakeSaneOption* options, int count);
// Setting `option` answers `status`, returns `info` and, when `next_table` is
// not negative, switches the device to that option table.
void fake_sane_on_set(const char* device, const char* option, int status, int info, int next_table);
// Setting `option` (a number) keeps `stored` instead of the value sent and
// returns `info` (a device that rounds: SANE_INFO_INEXACT). Values that were
// set can be read back (GET_VALUE); others cannot.
void fake_sane_on_set_store(const char* device, const char* option, int info, SANE_Word stored);
// While on, every sane_start waits (as a network backend downloading its
// page) until it is switched off again.
void fake_sane_hold_start(int on);
void fake_sane_clear_frames(const char* device);
// Appends one frame: sane_start starts the next frame (a feeder's next sheet;
// SANE_STATUS_NO_DOCS after the last), sane_cancel rewinds. A sane_cancel
// while a frame is read, from any thread, makes the next sane_read answer
// SANE_STATUS_CANCELLED. `size` may differ from what the parameters announce.
void fake_sane_add_frame(const char* device, const SANE_Parameters* params, const void* data, size_t size);
// The next `count` calls of `call` ("sane_init", "sane_get_devices",
// "sane_open", "sane_start", "sane_get_parameters", "sane_read") for `device`
// (NULL: any) answer `status`.
void fake_sane_fail(const char* call, const char* device, int status, int count);
// The same, after `skip` calls of `call` that succeed (the third sane_start:
// skip 2).
void fake_sane_fail_after(const char* call, const char* device, int status, int skip, int count);
// When a scripted failure hits `device`, it leaves the device list.
void fake_sane_vanish_on_failure(const char* device, int on);
// The most one sane_read of `device` delivers (default 64 KiB).
void fake_sane_set_read_limit(const char* device, int bytes);
// Every SANE call sleeps this long, to widen the window for overlaps.
void fake_sane_set_delay_us(int microseconds);
// What a sane_read answers after a sane_cancel during the read (default
// SANE_STATUS_CANCELLED; some backends end the frame with EOF instead).
void fake_sane_set_cancel_status(int status);
// Copies the log (lines ending in '\n') into out; returns its full length.
size_t fake_sane_log(char* out, size_t capacity);
void fake_sane_clear_log(void);
void fake_sane_stats(FakeSaneStats* out);
}

// The C API above, reached through dlsym on the library the loader loaded.
class FakeSane {
 public:
  // Points the program's SANE loader at the fake (once per process) and
  // resolves the control functions. Throws when the loader had already
  // loaded another library.
  static FakeSane& load();

  void reset() { reset_(); }
  void add_device(const std::string& name, const std::string& vendor = "Fake", const std::string& model = "Fake Scanner") {
    add_device_(name.c_str(), vendor.c_str(), model.c_str());
  }
  void remove_device(const std::string& name) { remove_device_(name.c_str()); }
  void set_options(const std::string& device, int table, const std::vector<FakeSaneOption>& options) {
    set_options_(device.c_str(), table, options.data(), static_cast<int>(options.size()));
  }
  void set_no_options(const std::string& device) { set_options_(device.c_str(), 0, nullptr, -1); }
  void on_set(const std::string& device, const std::string& option, SANE_Status status, int info = 0, int next_table = -1) {
    on_set_(device.c_str(), option.c_str(), status, info, next_table);
  }
  void on_set_store(const std::string& device, const std::string& option, int info, SANE_Word stored) {
    on_set_store_(device.c_str(), option.c_str(), info, stored);
  }
  void hold_start(bool on) { hold_start_(on ? 1 : 0); }
  void clear_frames(const std::string& device) { clear_frames_(device.c_str()); }
  void add_frame(const std::string& device, const SANE_Parameters& params, const std::vector<unsigned char>& data) {
    add_frame_(device.c_str(), &params, data.data(), data.size());
  }
  void add_frame(const std::string& device, const SANE_Parameters& params, const void* data, std::size_t size) {
    add_frame_(device.c_str(), &params, data, size);
  }
  // device "" matches every device.
  void fail(const std::string& call, const std::string& device, SANE_Status status, int count = 1) {
    fail_(call.c_str(), device.empty() ? nullptr : device.c_str(), status, count);
  }
  void fail_after(const std::string& call, const std::string& device, SANE_Status status, int skip, int count = 1) {
    fail_after_(call.c_str(), device.empty() ? nullptr : device.c_str(), status, skip, count);
  }
  void vanish_on_failure(const std::string& device, bool on = true) { vanish_(device.c_str(), on ? 1 : 0); }
  void set_read_limit(const std::string& device, int bytes) { read_limit_(device.c_str(), bytes); }
  void set_delay_us(int microseconds) { delay_(microseconds); }
  void set_cancel_status(SANE_Status status) { cancel_status_(status); }
  std::vector<std::string> log() const {
    std::string text(log_(nullptr, 0), '\0');
    log_(text.data(), text.size() + 1);
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
      lines.push_back(text.substr(start, nl - start));
    return lines;
  }
  void clear_log() { clear_log_(); }
  FakeSaneStats stats() const {
    FakeSaneStats s{};
    stats_(&s);
    return s;
  }

 private:
  FakeSane() = default;
  template <typename Fn>
  static void bind(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (fn == nullptr) throw std::runtime_error(std::string("fake libsane lacks ") + name);
  }

  decltype(&fake_sane_reset) reset_ = nullptr;
  decltype(&fake_sane_add_device) add_device_ = nullptr;
  decltype(&fake_sane_remove_device) remove_device_ = nullptr;
  decltype(&fake_sane_set_options) set_options_ = nullptr;
  decltype(&fake_sane_on_set) on_set_ = nullptr;
  decltype(&fake_sane_on_set_store) on_set_store_ = nullptr;
  decltype(&fake_sane_hold_start) hold_start_ = nullptr;
  decltype(&fake_sane_clear_frames) clear_frames_ = nullptr;
  decltype(&fake_sane_add_frame) add_frame_ = nullptr;
  decltype(&fake_sane_fail) fail_ = nullptr;
  decltype(&fake_sane_fail_after) fail_after_ = nullptr;
  decltype(&fake_sane_vanish_on_failure) vanish_ = nullptr;
  decltype(&fake_sane_set_read_limit) read_limit_ = nullptr;
  decltype(&fake_sane_set_delay_us) delay_ = nullptr;
  decltype(&fake_sane_set_cancel_status) cancel_status_ = nullptr;
  decltype(&fake_sane_log) log_ = nullptr;
  decltype(&fake_sane_clear_log) clear_log_ = nullptr;
  decltype(&fake_sane_stats) stats_ = nullptr;
};

#ifndef FAKE_SANE_IMPLEMENTATION
#include "scanner/device/sane_api.h"

inline FakeSane& FakeSane::load() {
  static FakeSane* fake = [] {
#ifndef FAKE_SANE_LIBRARY
#error "FAKE_SANE_LIBRARY must name the built fake libsane"
#endif
    scanner::use_sane_library(FAKE_SANE_LIBRARY);
    if (scanner::sane_api() == nullptr) throw std::runtime_error("the SANE loader did not load the fake libsane");
    // The loader has it loaded already: this only finds the same copy.
    void* library = dlopen(FAKE_SANE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) throw std::runtime_error("the SANE loader loaded another library than the fake");
    auto* f = new FakeSane;
    bind(library, "fake_sane_reset", f->reset_);
    bind(library, "fake_sane_add_device", f->add_device_);
    bind(library, "fake_sane_remove_device", f->remove_device_);
    bind(library, "fake_sane_set_options", f->set_options_);
    bind(library, "fake_sane_on_set", f->on_set_);
    bind(library, "fake_sane_on_set_store", f->on_set_store_);
    bind(library, "fake_sane_hold_start", f->hold_start_);
    bind(library, "fake_sane_clear_frames", f->clear_frames_);
    bind(library, "fake_sane_add_frame", f->add_frame_);
    bind(library, "fake_sane_fail", f->fail_);
    bind(library, "fake_sane_fail_after", f->fail_after_);
    bind(library, "fake_sane_vanish_on_failure", f->vanish_);
    bind(library, "fake_sane_set_read_limit", f->read_limit_);
    bind(library, "fake_sane_set_delay_us", f->delay_);
    bind(library, "fake_sane_set_cancel_status", f->cancel_status_);
    bind(library, "fake_sane_log", f->log_);
    bind(library, "fake_sane_clear_log", f->clear_log_);
    bind(library, "fake_sane_stats", f->stats_);
    return f;
  }();
  return *fake;
}
#endif
