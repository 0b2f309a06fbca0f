// A fake libsane for the tests: the SANE entry points the program uses,
// scripted through the control functions of support/fake_sane_control.h.
#define FAKE_SANE_IMPLEMENTATION
#include "support/fake_sane_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A fake libsane that stands in for the real library. Every exported SANE entry point works on one
// process-wide State under a single mutex, and the exported fake_sane_* control functions script
// that State: devices with option tables, set rules and frames, plus queued failures, a start hold
// and a per-call delay. sane_open hands out a Handle that names its device; sane_start steps
// through that device's frames, and sane_read copies the current frame out in chunks until EOF.
// Each call is logged and counted in stats, so tests can check the order of calls and whether
// calls overlapped.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Descriptors point into the deques, which keep element addresses fixed as options are appended.
// Refilling a table replaces it whole, so descriptor pointers handed out earlier no longer point
// into it.
struct OptionTable {
  bool present = true;  // false: not even option 0
  std::deque<std::string> names;  // stable storage for descriptor names
  std::deque<std::vector<std::string>> choice_texts;  // and for string lists
  std::deque<std::vector<const char*>> choices;
  std::deque<SANE_Range> ranges;
  std::deque<std::vector<SANE_Word>> word_lists;
  std::vector<SANE_Option_Descriptor> descriptors;  // [0] is the option count
};

// Looked up by option name when sane_control_option sets a value. The rule's status is returned,
// info is written to *info, and a failing status means the value is not kept.
struct SetRule {
  SANE_Status status = SANE_STATUS_GOOD;
  int info = 0;
  // -1 leaves the handle's current table in place.
  int next_table = -1;
  bool stores = false;  // keeps `stored` instead of the value sent
  SANE_Word stored = 0;
};

// One image, delivered by one sane_start and then copied byte for byte by sane_read.
struct FakeFrame {
  SANE_Parameters params;
  std::vector<unsigned char> data;
};

// tables are keyed by number, and each handle chooses one. frames are consumed in order across
// starts.
struct FakeDevice {
  std::string name, vendor, model;
  std::map<int, OptionTable> tables;
  std::map<std::string, SetRule> set_rules;
  std::vector<FakeFrame> frames;
  bool vanish_on_failure = false;
  // 64 << 10 is 65536 bytes, the most that one sane_read returns, whatever the caller's buffer
  // size.
  int read_limit = 64 << 10;
};

// Matched by call name. The first `skip` matching calls pass; the next `count` fail with `status`,
// and then the entry is dropped. For example, skip 2 and count 1 make the third call fail.
struct Failure {
  std::string call;
  std::string device;  // empty: any
  SANE_Status status;
  int count;
  int skip = 0;  // calls that still succeed first
};

// Allocated by sane_open and deleted by sane_close. It holds only the device's name, so a device
// removed while open makes later calls on the handle report INVAL or IO errors, or null
// descriptors.
struct Handle {
  std::string device;
  std::thread::id opener = std::this_thread::get_id();  // sane_open's thread
  std::map<std::string, std::vector<char>> values;       // what SET_VALUE left, by option
  int table = 0;
  // After a sane_start, frame - 1 is the frame being read.
  std::size_t frame = 0;  // index of the next frame sane_start starts
  bool reading = false;
  bool cancelled = false;  // a sane_cancel came while reading
  std::size_t offset = 0;
};

struct State {
  std::mutex mutex;
  std::map<std::string, FakeDevice> devices;
  std::vector<std::string> order;  // listing order
  std::vector<Failure> failures;
  std::vector<std::string> log;
  FakeSaneStats stats{};
  // Microseconds that each counted call sleeps before it takes the lock.
  int delay_us = 0;
  // sane_start waits while this is set (a network scanner downloading its page).
  bool hold_start = false;
  // Woken by fake_sane_hold_start. sane_start waits on it with the mutex released.
  std::condition_variable held;
  // What a read answers after a sane_cancel during it.
  SANE_Status cancel_status = SANE_STATUS_CANCELLED;
  // What sane_get_devices returned; valid until its next call.
  std::vector<SANE_Device> listed;
  // Rebuilt on each listing. listed_strings is a deque so the c_str pointers in `listed` stay
  // fixed as more strings are added.
  std::vector<const SANE_Device*> listed_ptrs;
  std::deque<std::string> listed_strings;
};

State& state() {
  // Never deleted, so the State is not destroyed at exit and SANE calls made during static
  // destruction still reach it.
  static State* s = new State;
  return *s;
}

// Number of counted SANE calls running at this moment, across all threads.
std::atomic<int> g_inside{0};

// Marks one SANE call: counts calls that run while another is inside.
// sane_cancel may run beside others (`asynchronous`).
class Call {
 public:
  explicit Call(bool asynchronous = false) : counted_(!asynchronous) {
    // fetch_add returns the earlier count. If one thread is already inside, the second caller sees
    // 1 and an overlap is recorded.
    if (counted_ && g_inside.fetch_add(1) > 0) {
      std::lock_guard g(state().mutex);
      state().stats.overlaps++;
    }
    // The delay is read under the lock but slept outside it. The call stays counted in g_inside
    // while it sleeps, which widens the window in which overlapping calls are detected.
    int delay = 0;
    {
      std::lock_guard g(state().mutex);
      delay = state().delay_us;
    }
    // A cancel lands at once, as it would while a slow read is under way.
    if (delay > 0 && counted_) std::this_thread::sleep_for(std::chrono::microseconds(delay));
  }
  ~Call() {
    // Asynchronous calls never incremented the counter, so they must not decrement it.
    if (counted_) g_inside.fetch_sub(1);
  }

 private:
  bool counted_;
};

void log_line(State& s, const std::string& line) { s.log.push_back(line); }

// Whole-operation overlap: listing or opening while a device is open.
void check_no_open_handle(State& s) {
  // init, exit, listing and opening all pass through here, so any of these while a handle is open
  // counts as an overlap.
  if (s.stats.open_handles > 0) s.stats.overlaps++;
}

// Title and description reuse the name pointer. An unset size becomes 32 bytes for strings and one
// word otherwise; buttons and groups always get 0.
SANE_Option_Descriptor descriptor(const char* name, SANE_Value_Type type, SANE_Int cap, SANE_Int size) {
  SANE_Option_Descriptor d{};
  d.name = name;
  d.title = name;
  d.desc = name;
  d.type = type;
  d.unit = SANE_UNIT_NONE;
  if (size == 0) size = type == SANE_TYPE_STRING ? 32 : static_cast<SANE_Int>(sizeof(SANE_Word));
  if (type == SANE_TYPE_BUTTON || type == SANE_TYPE_GROUP) size = 0;
  d.size = size;
  d.cap = cap;
  d.constraint_type = SANE_CONSTRAINT_NONE;
  return d;
}

// A negative count marks the table absent, so even option 0 has no descriptor. Otherwise option 0
// comes first, followed by the given options in order.
void fill_table(OptionTable& table, const FakeSaneOption* options, int count) {
  table = OptionTable{};
  if (count < 0) {
    table.present = false;
    return;
  }
  table.descriptors.push_back(descriptor("", SANE_TYPE_INT, SANE_CAP_SOFT_DETECT, 0));
  for (int i = 0; i < count; ++i) {
    const FakeSaneOption& o = options[i];
    table.names.emplace_back(o.name != nullptr ? o.name : "");
    SANE_Option_Descriptor d = descriptor(table.names.back().c_str(), o.type, o.cap, o.size);
    d.unit = o.unit;
    if (o.choices != nullptr) {
      // The texts are copied first; the pointer list then points into them and ends with a null,
      // as a SANE string list must.
      std::vector<std::string>& texts = table.choice_texts.emplace_back();
      for (std::size_t k = 0; o.choices[k] != nullptr; ++k) texts.emplace_back(o.choices[k]);
      std::vector<const char*>& list = table.choices.emplace_back();
      for (const std::string& t : texts) list.push_back(t.c_str());
      list.push_back(nullptr);
      d.constraint_type = SANE_CONSTRAINT_STRING_LIST;
      d.constraint.string_list = list.data();
    } else if (o.words != nullptr) {
      // words[0] holds the count, so count + 1 words are copied. For example, {3, 75, 150, 300}
      // copies 4 words.
      std::vector<SANE_Word>& list = table.word_lists.emplace_back(o.words, o.words + o.words[0] + 1);
      d.constraint_type = SANE_CONSTRAINT_WORD_LIST;
      d.constraint.word_list = list.data();
    } else if (o.range[0] != 0 || o.range[1] != 0 || o.range[2] != 0) {
      table.ranges.push_back(SANE_Range{o.range[0], o.range[1], o.range[2]});
      d.constraint_type = SANE_CONSTRAINT_RANGE;
      d.constraint.range = &table.ranges.back();
    }
    table.descriptors.push_back(d);
  }
}

FakeFrame default_frame() {
  // A 64 by 48 RGB frame at 8 bits with 192 bytes per line, marked as the last frame: 9216 bytes,
  // every sample 200.
  FakeFrame f;
  f.params = SANE_Parameters{SANE_FRAME_RGB, SANE_TRUE, 64 * 3, 64, 48, 8};
  f.data.assign(64 * 3 * 48, 200);
  return f;
}

// Applies a scripted failure of `call` for `device`; GOOD when none is due.
SANE_Status scripted(State& s, const char* call, const std::string& device) {
  // The first matching entry decides the result. An entry with an empty device matches every
  // device; for init and listing the device is "", so only such entries apply there.
  for (auto it = s.failures.begin(); it != s.failures.end(); ++it) {
    if (it->call != call || (!it->device.empty() && it->device != device)) continue;
    if (it->skip > 0) {
      --it->skip;
      return SANE_STATUS_GOOD;
    }
    SANE_Status status = it->status;
    // With count 2, the first failing call leaves 1 and keeps the entry; the second leaves 0 and
    // erases it. A count of 0 or less still fails once.
    if (--it->count <= 0) s.failures.erase(it);
    auto d = s.devices.find(device);
    // A failure can also take the device out of the table and out of the listing, as if it were
    // unplugged.
    if (d != s.devices.end() && d->second.vanish_on_failure) {
      s.devices.erase(d);
      s.order.erase(std::remove(s.order.begin(), s.order.end(), device), s.order.end());
    }
    return status;
  }
  return SANE_STATUS_GOOD;
}

Handle* as_handle(SANE_Handle h) { return static_cast<Handle*>(h); }

// Null once the device has been removed since sane_open.
FakeDevice* device_of(State& s, const Handle* h) {
  auto it = s.devices.find(h->device);
  return it == s.devices.end() ? nullptr : &it->second;
}

const OptionTable* table_of(State& s, const Handle* h) {
  FakeDevice* d = device_of(s, h);
  if (d == nullptr) return nullptr;
  auto it = d->tables.find(h->table);
  return it == d->tables.end() ? nullptr : &it->second;
}

// A program that an end-to-end test starts cannot call the control
// functions: FAKE_SANE_PAGE names a binary PGM or PPM file (maxval 255) that
// one device, "fake:page", delivers on every scan. Read once, at the first
// sane_init.
void add_page_device_from_environment() {
  static std::once_flag once;
  // call_once makes only the first sane_init read the file. The lambda calls the control
  // functions, which take the mutex themselves.
  std::call_once(once, [] {
    const char* path = std::getenv("FAKE_SANE_PAGE");
    if (path == nullptr || *path == '\0') return;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    in >> magic >> width >> height >> maxval;
    // The header is read as whitespace-separated tokens; this get consumes the single separator so
    // the samples start at the next byte.
    in.get();  // the one white-space character before the samples
    const bool colour = magic == "P6";
    // An unreadable file, another format or a maxval other than 255 adds no device at all.
    if (!in || (!colour && magic != "P5") || width <= 0 || height <= 0 || maxval != 255) return;
    const int channels = colour ? 3 : 1;
    std::vector<unsigned char> data(static_cast<std::size_t>(width) * height * channels);
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) return;
    fake_sane_add_device("fake:page", "Fake", "Page from a file");
    // Removes the default frame that add_device put in, so only the file's image is delivered.
    fake_sane_clear_frames("fake:page");
    // One frame marked last, 8 bits deep, with width * channels bytes per line.
    const SANE_Parameters params{colour ? SANE_FRAME_RGB : SANE_FRAME_GRAY, SANE_TRUE, width * channels, width,
                                 height, 8};
    fake_sane_add_frame("fake:page", &params, data.data(), data.size());
  });
}

}  // namespace

// ---------------------------------------------------------------- SANE

EXPORT SANE_Status sane_init(SANE_Int* version_code, SANE_Auth_Callback) {
  add_page_device_from_environment();  // before the lock: it takes it itself
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  log_line(s, "sane_init");
  check_no_open_handle(s);
  s.stats.inits++;
  // Reports version 1.0.0. A scripted failure is still returned after the version has been
  // written.
  if (version_code != nullptr) *version_code = SANE_VERSION_CODE(1, 0, 0);
  return scripted(s, "sane_init", "");
}

EXPORT void sane_exit(void) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  log_line(s, "sane_exit");
  check_no_open_handle(s);
  s.stats.exits++;
}

EXPORT SANE_Status sane_get_devices(const SANE_Device*** list, SANE_Bool local_only) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  // local_only is only logged; it does not filter the listing.
  log_line(s, "sane_get_devices local_only=" + std::to_string(local_only));
  check_no_open_handle(s);
  SANE_Status status = scripted(s, "sane_get_devices", "");
  if (status != SANE_STATUS_GOOD) return status;
  // Rebuilt on every call, so arrays returned by the previous call no longer hold.
  s.listed.clear();
  s.listed_ptrs.clear();
  s.listed_strings.clear();
  s.listed.reserve(s.order.size());
  for (const std::string& name : s.order) {
    const FakeDevice& d = s.devices.at(name);
    s.listed_strings.push_back(d.name);
    const char* n = s.listed_strings.back().c_str();
    s.listed_strings.push_back(d.vendor);
    const char* v = s.listed_strings.back().c_str();
    s.listed_strings.push_back(d.model);
    const char* m = s.listed_strings.back().c_str();
    // Every device is listed with the type "flatbed scanner".
    s.listed.push_back(SANE_Device{n, v, m, "flatbed scanner"});
  }
  for (const SANE_Device& d : s.listed) s.listed_ptrs.push_back(&d);
  s.listed_ptrs.push_back(nullptr);
  *list = s.listed_ptrs.data();
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_open(SANE_String_Const name, SANE_Handle* handle) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  std::string device = name != nullptr ? name : "";
  log_line(s, "sane_open " + device);
  check_no_open_handle(s);
  // Scripted failures are checked before the device lookup, so they apply even to a name that is
  // not listed.
  SANE_Status status = scripted(s, "sane_open", device);
  if (status != SANE_STATUS_GOOD) return status;
  if (s.devices.find(device) == s.devices.end()) return SANE_STATUS_INVAL;
  *handle = new Handle{device};
  s.stats.opens++;
  s.stats.open_handles++;
  return SANE_STATUS_GOOD;
}

EXPORT void sane_close(SANE_Handle h) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  Handle* handle = as_handle(h);
  log_line(s, "sane_close " + handle->device);
  s.stats.closes++;
  // Open handles fall back toward zero here; listing or opening while this count is above zero
  // counts as an overlap.
  s.stats.open_handles--;
  delete handle;
}

EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle h, SANE_Int option) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  const OptionTable* table = table_of(s, as_handle(h));
  // Descriptor lookups have no scripted failures. An absent table, or an index outside it, returns
  // null.
  if (table == nullptr || !table->present || option < 0 ||
      static_cast<std::size_t>(option) >= table->descriptors.size())
    return nullptr;
  return &table->descriptors[static_cast<std::size_t>(option)];
}

EXPORT SANE_Status sane_control_option(SANE_Handle h, SANE_Int option, SANE_Action action, void* value,
                                       SANE_Int* info) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  Handle* handle = as_handle(h);
  const OptionTable* table = table_of(s, handle);
  // info is cleared before any early return, so callers never read a stale value.
  if (info != nullptr) *info = 0;
  if (table == nullptr || option < 0 || static_cast<std::size_t>(option) >= table->descriptors.size())
    return SANE_STATUS_INVAL;
  const SANE_Option_Descriptor& d = table->descriptors[static_cast<std::size_t>(option)];
  // Only GET_VALUE of a value set earlier on this handle succeeds; SET_AUTO, and reads of options
  // never set, answer UNSUPPORTED.
  if (action != SANE_ACTION_SET_VALUE) {
    log_line(s, std::string("get ") + d.name);
    // Only a value that was set can be read back.
    auto kept = handle->values.find(d.name);
    if (action != SANE_ACTION_GET_VALUE || kept == handle->values.end()) return SANE_STATUS_UNSUPPORTED;
    // Copies exactly as many bytes as were kept when the value was set.
    std::memcpy(value, kept->second.data(), kept->second.size());
    return SANE_STATUS_GOOD;
  }
  std::string shown;
  // Strings are logged as text, words as numbers, and buttons and groups with no value.
  if (d.type == SANE_TYPE_STRING)
    shown = static_cast<const char*>(value);
  else if (d.type != SANE_TYPE_BUTTON && d.type != SANE_TYPE_GROUP)
    shown = std::to_string(*static_cast<const SANE_Word*>(value));
  // The attempt is logged before the refusal check, so refused sets still appear in the log.
  log_line(s, std::string("set ") + d.name + (shown.empty() ? "" : " " + shown));
  // What a real backend refuses.
  if (d.type == SANE_TYPE_GROUP || (d.cap & SANE_CAP_INACTIVE) != 0 || (d.cap & SANE_CAP_SOFT_SELECT) == 0)
    return SANE_STATUS_INVAL;
  // Not null here: the table was found through this device.
  FakeDevice* device = device_of(s, handle);
  auto rule = device->set_rules.find(d.name);
  // A string keeps its length plus its terminator; any other type keeps d.size bytes, which may be
  // several words.
  const std::size_t bytes = d.type == SANE_TYPE_STRING ? std::strlen(static_cast<const char*>(value)) + 1
                                                       : static_cast<std::size_t>(d.size);
  std::vector<char> kept(static_cast<const char*>(value), static_cast<const char*>(value) + bytes);
  // A storing rule overwrites only the first word, and never applies to strings.
  if (rule != device->set_rules.end() && rule->second.stores && d.type != SANE_TYPE_STRING)
    std::memcpy(kept.data(), &rule->second.stored, sizeof(SANE_Word));
  // With no rule, or a rule whose status is GOOD, the value is kept; a failing rule leaves the
  // earlier value in place.
  if (rule == device->set_rules.end() || rule->second.status == SANE_STATUS_GOOD) handle->values[d.name] = kept;
  if (rule == device->set_rules.end()) return SANE_STATUS_GOOD;
  if (info != nullptr) *info = rule->second.info;
  // Values are stored by name, so they carry over to the new table.
  if (rule->second.next_table >= 0) handle->table = rule->second.next_table;
  return rule->second.status;
}

EXPORT SANE_Status sane_get_parameters(SANE_Handle h, SANE_Parameters* params) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  Handle* handle = as_handle(h);
  log_line(s, "sane_get_parameters");
  SANE_Status status = scripted(s, "sane_get_parameters", handle->device);
  if (status != SANE_STATUS_GOOD) return status;
  FakeDevice* device = device_of(s, handle);
  if (device == nullptr || device->frames.empty()) return SANE_STATUS_INVAL;
  // While reading, this is the current frame; otherwise it is the next one. min clamps to the last
  // frame: with 2 frames both started, index 2 - 1 = 1.
  std::size_t index = handle->reading ? handle->frame - 1 : handle->frame;
  *params = device->frames[std::min(index, device->frames.size() - 1)].params;
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_start(SANE_Handle h) {
  Call c;
  State& s = state();
  // unique_lock is needed so the wait can release the mutex, letting fake_sane_hold_start take it.
  std::unique_lock g(s.mutex);
  Handle* handle = as_handle(h);
  log_line(s, "sane_start");
  if (s.hold_start) {
    // Counted once per start that had to wait, however long the wait lasted.
    s.stats.held_starts++;
    s.held.wait(g, [&] { return !s.hold_start; });
  }
  SANE_Status status = scripted(s, "sane_start", handle->device);
  if (status != SANE_STATUS_GOOD) return status;
  FakeDevice* device = device_of(s, handle);
  if (device == nullptr) return SANE_STATUS_IO_ERROR;
  // All frames used up answers NO_DOCS, like an empty feeder. With one frame, the second start
  // fails until a cancel rewinds.
  if (handle->frame >= device->frames.size()) return SANE_STATUS_NO_DOCS;
  handle->frame++;
  handle->reading = true;
  handle->cancelled = false;
  handle->offset = 0;
  return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_read(SANE_Handle h, SANE_Byte* data, SANE_Int max_length, SANE_Int* length) {
  Call c;
  State& s = state();
  std::lock_guard g(s.mutex);
  Handle* handle = as_handle(h);
  // Consecutive reads share one log line, so the log does not grow with each chunk.
  if (s.log.empty() || s.log.back() != "sane_read") log_line(s, "sane_read");
  s.stats.reads++;
  // 0 means no read has been seen yet; after that it keeps the smallest buffer any caller offered.
  if (s.stats.min_read_request == 0 || max_length < s.stats.min_read_request) s.stats.min_read_request = max_length;
  *length = 0;
  SANE_Status status = scripted(s, "sane_read", handle->device);
  if (status != SANE_STATUS_GOOD) return status;
  // Every read after a cancel answers cancel_status, until the next sane_start clears the flag.
  if (handle->cancelled) return s.cancel_status;
  FakeDevice* device = device_of(s, handle);
  if (device == nullptr || !handle->reading) return SANE_STATUS_INVAL;
  const FakeFrame& frame = device->frames[handle->frame - 1];
  std::size_t left = frame.data.size() - handle->offset;
  if (left == 0) return SANE_STATUS_EOF;
  // A 9216-byte frame read with max_length 4096 returns 4096, 4096 and 1024 bytes, and then EOF.
  std::size_t n = std::min({left, static_cast<std::size_t>(max_length), static_cast<std::size_t>(device->read_limit)});
  std::memcpy(data, frame.data.data() + handle->offset, n);
  handle->offset += n;
  *length = static_cast<SANE_Int>(n);
  return SANE_STATUS_GOOD;
}

#ifndef FAKE_SANE_WITHOUT_CANCEL
EXPORT void sane_cancel(SANE_Handle h) {
  // Asynchronous: not counted toward overlaps and not delayed, but it still waits for the mutex.
  Call c(/*asynchronous=*/true);
  State& s = state();
  std::lock_guard g(s.mutex);
  Handle* handle = as_handle(h);
  log_line(s, "sane_cancel");
  s.stats.cancels++;
  // Counts cancels made from a thread other than the one that opened the handle.
  if (std::this_thread::get_id() != handle->opener) s.stats.foreign_cancels++;
  // A read under way learns of it at its next call; a finished scan rewinds.
  if (handle->reading) {
    handle->cancelled = true;
    handle->reading = false;
  }
  // Rewinds even when no scan was running, so the next sane_start delivers the first frame again.
  handle->frame = 0;
  handle->offset = 0;
}
#endif

EXPORT SANE_String_Const sane_strstatus(SANE_Status status) {
  // Texts of the fake's own, so tests can tell they came from the library.
  switch (status) {
    case SANE_STATUS_GOOD: return "Fake: success";
    case SANE_STATUS_UNSUPPORTED: return "Fake: operation not supported";
    case SANE_STATUS_CANCELLED: return "Fake: operation was cancelled";
    case SANE_STATUS_DEVICE_BUSY: return "Fake: device busy";
    case SANE_STATUS_INVAL: return "Fake: invalid argument";
    case SANE_STATUS_EOF: return "Fake: end of file";
    case SANE_STATUS_JAMMED: return "Fake: document feeder jammed";
    case SANE_STATUS_NO_DOCS: return "Fake: document feeder out of documents";
    case SANE_STATUS_COVER_OPEN: return "Fake: scanner cover is open";
    case SANE_STATUS_IO_ERROR: return "Fake: error during device I/O";
    case SANE_STATUS_NO_MEM: return "Fake: out of memory";
    case SANE_STATUS_ACCESS_DENIED: return "Fake: access to resource has been denied";
  }
  // Any status not listed above.
  return "Fake: unknown status";
}

// ---------------------------------------------------------------- control

EXPORT void fake_sane_reset(void) {
  // Returns to an empty state. The arrays from the last listing stay untouched until the next
  // sane_get_devices.
  State& s = state();
  std::lock_guard g(s.mutex);
  s.devices.clear();
  s.order.clear();
  s.failures.clear();
  s.log.clear();
  s.stats = FakeSaneStats{};
  s.delay_us = 0;
  s.hold_start = false;
  s.cancel_status = SANE_STATUS_CANCELLED;
}

EXPORT void fake_sane_set_cancel_status(int status) {
  State& s = state();
  std::lock_guard g(s.mutex);
  s.cancel_status = static_cast<SANE_Status>(status);
}

EXPORT void fake_sane_add_device(const char* name, const char* vendor, const char* model) {
  State& s = state();
  std::lock_guard g(s.mutex);
  FakeDevice d;
  d.name = name;
  d.vendor = vendor != nullptr ? vendor : "";
  d.model = model != nullptr ? model : "";
  // A group followed by three selectable options, none of them constrained.
  const FakeSaneOption standard[] = {
      {"standard", SANE_TYPE_GROUP, 0, 0},
      {"mode", SANE_TYPE_STRING, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, 0},
      {"resolution", SANE_TYPE_INT, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, 0},
      {"source", SANE_TYPE_STRING, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT, 0},
  };
  fill_table(d.tables[0], standard, 4);
  d.frames.push_back(default_frame());
  // Re-adding a name replaces its tables, frames and rules but keeps its place in the listing.
  if (s.devices.find(d.name) == s.devices.end()) s.order.push_back(d.name);
  s.devices[d.name] = std::move(d);
}

EXPORT void fake_sane_remove_device(const char* name) {
  State& s = state();
  std::lock_guard g(s.mutex);
  s.devices.erase(name);
  s.order.erase(std::remove(s.order.begin(), s.order.end(), std::string(name)), s.order.end());
}

EXPORT void fake_sane_set_options(const char* device, int table, const FakeSaneOption* options, int count) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  // Unknown devices are ignored. A new table number creates that table, and a negative count marks
  // it absent.
  if (it != s.devices.end()) fill_table(it->second.tables[table], options, count);
}

EXPORT void fake_sane_on_set(const char* device, const char* option, int status, int info, int next_table) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  if (it != s.devices.end())
    it->second.set_rules[option] = SetRule{static_cast<SANE_Status>(status), info, next_table};
}

EXPORT void fake_sane_clear_frames(const char* device) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  if (it != s.devices.end()) it->second.frames.clear();
}

EXPORT void fake_sane_add_frame(const char* device, const SANE_Parameters* params, const void* data, size_t size) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  if (it == s.devices.end()) return;
  FakeFrame f;
  f.params = *params;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The bytes are copied, so the caller's buffer need not outlive this call.
  f.data.assign(bytes, bytes + size);
  it->second.frames.push_back(std::move(f));
}

EXPORT void fake_sane_fail(const char* call, const char* device, int status, int count) {
  State& s = state();
  std::lock_guard g(s.mutex);
  // No skip: matching calls start failing at once.
  s.failures.push_back(Failure{call, device != nullptr ? device : "", static_cast<SANE_Status>(status), count});
}

EXPORT void fake_sane_fail_after(const char* call, const char* device, int status, int skip, int count) {
  State& s = state();
  std::lock_guard g(s.mutex);
  s.failures.push_back(
      Failure{call, device != nullptr ? device : "", static_cast<SANE_Status>(status), count, std::max(0, skip)});
}

EXPORT void fake_sane_vanish_on_failure(const char* device, int on) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  if (it != s.devices.end()) it->second.vanish_on_failure = on != 0;
}

EXPORT void fake_sane_set_read_limit(const char* device, int bytes) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  // Clamped to at least 1 byte, so reads always make progress.
  if (it != s.devices.end()) it->second.read_limit = std::max(1, bytes);
}

EXPORT void fake_sane_on_set_store(const char* device, const char* option, int info, SANE_Word stored) {
  State& s = state();
  std::lock_guard g(s.mutex);
  auto it = s.devices.find(device);
  if (it == s.devices.end()) return;
  // Creates a rule if none exists, with status GOOD and next_table -1; an existing rule keeps its
  // status and next table.
  SetRule& rule = it->second.set_rules[option];
  rule.info = info;
  rule.stores = true;
  rule.stored = stored;
}

EXPORT void fake_sane_hold_start(int on) {
  State& s = state();
  {
    std::lock_guard g(s.mutex);
    s.hold_start = on != 0;
  }
  // Notified after the lock is released; each waiting start rechecks hold_start before going on.
  s.held.notify_all();
}

EXPORT void fake_sane_set_delay_us(int microseconds) {
  State& s = state();
  std::lock_guard g(s.mutex);
  // Applies to every later counted call, for every device.
  s.delay_us = microseconds;
}

// Returns the full length whether or not it fits, so a caller can size its buffer first by passing
// null. With the log "sane_init" and capacity 5, this writes "sane" plus a terminator and returns
// 10.
EXPORT size_t fake_sane_log(char* out, size_t capacity) {
  State& s = state();
  std::lock_guard g(s.mutex);
  std::string text;
  for (const std::string& line : s.log) text += line + "\n";
  if (out != nullptr && capacity > 0) {
    std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
  }
  return text.size();
}

EXPORT void fake_sane_clear_log(void) {
  State& s = state();
  std::lock_guard g(s.mutex);
  s.log.clear();
}

// Copies a snapshot taken under the lock.
EXPORT void fake_sane_stats(FakeSaneStats* out) {
  State& s = state();
  std::lock_guard g(s.mutex);
  *out = s.stats;
}
