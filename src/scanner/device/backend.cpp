// Scanner listing and scanning through SANE, every use behind one lock.
#include "scanner/device/backend.h"

#include <sane/sane.h>
#include <sane/saneopts.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "scanner/base/i18n.h"
#include "scanner/image/binarize.h"
#include "scanner/image/mono.h"
#include "scanner/image/ops.h"
#include "scanner/image/parallel.h"
#include "scanner/device/sane_api.h"

namespace scanner {

namespace {

// ---------------------------------------------------------------- the lock

// The process-wide SANE lock. Leaked on purpose: a scan worker may still be
// inside SANE while the process runs its exit handlers.
std::mutex& sane_lock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

// Cause texts of failures that carry no SANE status (translated where used).
constexpr const char* kNoData = N_("Scanner returned no data");
constexpr const char* kNoOptions = N_("Scanner offered no options");
constexpr const char* kNoMemory = N_("Not enough memory for the image");
constexpr const char* kBadSize = N_("Scanner reported an invalid image size");
constexpr const char* kBadRead = N_("Scanner returned an invalid read length");
constexpr const char* kFrameOrder = N_("Scanner sent an unexpected sequence of frames");
constexpr const char* kFrameSizes = N_("Scanner sent color frames of different sizes");
constexpr const char* kNoSane = N_("SANE is not available");
// A flatbed that answers "no documents" (eSCL devices do so when busy).
constexpr const char* kNoDocument = N_("Scanner reported no document");

// A failure while reading, with the cause kept so that a later sheet's
// failure can name the sheet.
[[noreturn]] void scan_failed(const std::string& cause, ScanFailure::Kind kind = ScanFailure::Kind::Failed) {
  throw ScanError(ScanFailure{kind, cause});
}

[[noreturn]] void scan_failed(SANE_Status status) {
  scan_failed(sane_status_text(status),
              status == SANE_STATUS_JAMMED ? ScanFailure::Kind::Jammed : ScanFailure::Kind::Failed);
}

std::string text_or_empty(const char* s) { return s != nullptr ? s : ""; }

// ---------------------------------------------------------------- options

// A range constraint in the option's own terms (fixed point already undone).
struct OptionRange {
  double min, max, quant;
};

struct OptionEntry {
  SANE_Int number;
  std::string name;
  SANE_Value_Type type;
  SANE_Int cap;
  SANE_Int size;
  SANE_Unit unit = SANE_UNIT_NONE;
  std::optional<OptionRange> range;
  std::vector<std::string> choices;  // a string list constraint
  std::vector<double> words;         // a word list constraint (fixed point undone)
};
using OptionTable = std::vector<OptionEntry>;
// Whole numbers for integer and fixed-point options alike; fractions
// (millimetres of a scan area) for fixed-point ones or rounded for integers.
using OptionValue = std::variant<int, double, std::string>;

// A backend answers nullptr past its last option; this bounds a broken one.
constexpr SANE_Int kMaxOptions = 4096;

// Every descriptor but the groups; nothing when the device has not even
// option 0, which every SANE device must have.
std::optional<OptionTable> read_options(const SaneApi& api, SANE_Handle handle) {
  OptionTable table;
  for (SANE_Int n = 0; n < kMaxOptions; ++n) {
    const SANE_Option_Descriptor* d = api.get_option_descriptor(handle, n);
    if (d == nullptr) break;
    if (d->type == SANE_TYPE_GROUP) continue;
    OptionEntry entry{n, text_or_empty(d->name), d->type, d->cap, d->size, d->unit, std::nullopt, {}, {}};
    if (d->constraint_type == SANE_CONSTRAINT_RANGE && d->constraint.range != nullptr &&
        (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED)) {
      const SANE_Range& r = *d->constraint.range;
      auto value = [&](SANE_Word w) { return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w); };
      entry.range = OptionRange{value(r.min), value(r.max), value(r.quant)};
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list != nullptr &&
               (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_FIXED)) {
      // The first word is the count; a broken count is bounded.
      const SANE_Word count = std::clamp<SANE_Word>(d->constraint.word_list[0], 0, 1024);
      for (SANE_Word i = 1; i <= count; ++i) {
        const SANE_Word w = d->constraint.word_list[i];
        entry.words.push_back(d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : static_cast<double>(w));
      }
    } else if (d->constraint_type == SANE_CONSTRAINT_STRING_LIST && d->constraint.string_list != nullptr) {
      // A broken list without its terminating null is cut short.
      for (std::size_t i = 0; i < 1024 && d->constraint.string_list[i] != nullptr; ++i)
        entry.choices.emplace_back(d->constraint.string_list[i]);
    }
    table.push_back(std::move(entry));
  }
  if (table.empty() || table.front().number != 0) return std::nullopt;
  return table;
}

// Sets one option; false on a failure, which the caller ignores. An option
// the device lacks is no failure and costs no call.
const OptionEntry* find_option(const OptionTable& table, std::string_view name) {
  auto found = std::find_if(table.begin(), table.end(), [&](const OptionEntry& e) { return e.name == name; });
  return found == table.end() ? nullptr : &*found;
}

// Whether the option can be set by software right now.
bool settable(const OptionEntry* option) {
  return option != nullptr && option->type != SANE_TYPE_BUTTON && (option->cap & SANE_CAP_INACTIVE) == 0 &&
         (option->cap & SANE_CAP_SOFT_SELECT) != 0;
}

bool set_option(const SaneApi& api, SANE_Handle handle, OptionTable& table, std::string_view name,
                const OptionValue& value, SANE_Int* info_out = nullptr) {
  const OptionEntry* found = find_option(table, name);
  if (found == nullptr) return true;
  const OptionEntry option = *found;  // the table may be rebuilt below
  if (option.type == SANE_TYPE_BUTTON) return false;
  if ((option.cap & SANE_CAP_INACTIVE) != 0) return false;
  if ((option.cap & SANE_CAP_SOFT_SELECT) == 0) return false;

  SANE_Word word = 0;
  std::string text;
  void* argument = nullptr;
  switch (option.type) {
    case SANE_TYPE_BOOL:
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED: {
      // Arrays would make the backend read past our one word.
      if (std::holds_alternative<std::string>(value) || option.size != static_cast<SANE_Int>(sizeof(SANE_Word)))
        return false;
      if (std::holds_alternative<double>(value) && option.type == SANE_TYPE_BOOL) return false;
      const double v = std::holds_alternative<int>(value) ? std::get<int>(value) : std::get<double>(value);
      if (option.type == SANE_TYPE_BOOL && v != SANE_FALSE && v != SANE_TRUE) return false;
      if (option.type == SANE_TYPE_FIXED) {
        // 16.16 fixed point holds numbers from -32768 to just below 32768.
        if (!(v < 32768.0 && v >= -32768.0)) return false;
        word = SANE_FIX(v);
      } else {
        if (!(std::abs(v) < 2147483647.0)) return false;
        word = static_cast<SANE_Word>(std::lround(v));
      }
      argument = &word;
      break;
    }
    case SANE_TYPE_STRING: {
      // The backend may read the whole declared size.
      if (!std::holds_alternative<std::string>(value) || option.size <= 0) return false;
      const std::string& s = std::get<std::string>(value);
      if (s.size() + 1 > static_cast<std::size_t>(option.size)) return false;
      text.assign(static_cast<std::size_t>(option.size), '\0');
      std::memcpy(text.data(), s.data(), s.size());
      argument = text.data();
      break;
    }
    default:
      return false;
  }

  SANE_Int info = 0;
  SANE_Status status = api.control_option(handle, option.number, SANE_ACTION_SET_VALUE, argument, &info);
  if (status != SANE_STATUS_GOOD) return false;
  if ((info & SANE_INFO_RELOAD_OPTIONS) != 0) table = read_options(api, handle).value_or(OptionTable{});
  if (info_out != nullptr) *info_out = info;
  return true;
}

// The current value of a one-word number option, read from the device;
// nothing when it is missing, inactive, not readable or refuses.
std::optional<double> get_number(const SaneApi& api, SANE_Handle handle, const OptionTable& table,
                                 std::string_view name) {
  const OptionEntry* option = find_option(table, name);
  if (option == nullptr || (option->type != SANE_TYPE_INT && option->type != SANE_TYPE_FIXED) ||
      option->size != static_cast<SANE_Int>(sizeof(SANE_Word)) || (option->cap & SANE_CAP_INACTIVE) != 0 ||
      (option->cap & SANE_CAP_SOFT_DETECT) == 0)
    return std::nullopt;
  SANE_Word word = 0;
  if (api.control_option(handle, option->number, SANE_ACTION_GET_VALUE, &word, nullptr) != SANE_STATUS_GOOD)
    return std::nullopt;
  return option->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : static_cast<double>(word);
}

// ---------------------------------------------------------------- resolution

// The resolutions the option declares, ascending; empty when it declares
// none (or is not a number option).
std::vector<int> declared_resolutions(const OptionEntry* option) {
  if (option == nullptr || (option->type != SANE_TYPE_INT && option->type != SANE_TYPE_FIXED)) return {};
  if (option->range) return resolutions_in_range(option->range->min, option->range->max, option->range->quant);
  std::vector<int> list;
  for (double w : option->words)
    if (w >= 1 && w < 1e6) list.push_back(static_cast<int>(std::lround(w)));
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

// The option's range in dots per inch, when it declares one.
std::optional<ResolutionRange> resolution_range_of(const OptionEntry* option) {
  if (option == nullptr || !option->range) return std::nullopt;
  return ResolutionRange{option->range->min, option->range->max, option->range->quant};
}

// What is known of the resolution a batch really scans at.
struct ScanGeometry {
  int resolution = 0;              // read back from the device, else the one asked for
  double width_mm = 0, height_mm = 0;  // of the scan area, 0 when unknown
  std::vector<int> offered;        // what the device declared
};

// The resolution of a page: the read-back value, unless the frame's size on
// the known scan area says the device scanned at another resolution it
// offers (an eSCL device that scans the nearest resolution it has while its
// backend reports the one asked for). Both directions must agree on it, so
// that a page the device cut to its paper is not mistaken for one.
int page_resolution(const ScanGeometry& geometry, const SANE_Parameters& p) {
  if (geometry.width_mm <= 0 || geometry.height_mm <= 0 || p.pixels_per_line < 16 || p.lines < 16 ||
      geometry.resolution <= 0)
    return geometry.resolution;
  const double x = p.pixels_per_line * 25.4 / geometry.width_mm;
  const double y = p.lines * 25.4 / geometry.height_mm;
  auto near = [](double a, double b, double share) { return std::abs(a - b) <= share * b; };
  if (near(x, geometry.resolution, 0.03) || !near(x, y, 0.015)) return geometry.resolution;
  for (int r : geometry.offered)
    if (near(x, r, 0.015)) return r;
  return geometry.resolution;
}

// ---------------------------------------------------------------- reading

// Every sane_read may deliver at least this much.
constexpr std::size_t kReadBlock = std::size_t{64} << 10;
// One sane_read asks for at most this much.
constexpr std::size_t kMaxRead = std::size_t{4} << 20;
// First guess for a scan of unknown height; it doubles as needed.
constexpr std::size_t kUnknownHeightStart = std::size_t{16} << 20;

// Raw bytes of one frame. Anonymous memory grows with mremap without
// copying, which matters for scans of unknown height.
class RawBuffer {
 public:
  RawBuffer() = default;
  RawBuffer(const RawBuffer&) = delete;
  RawBuffer& operator=(const RawBuffer&) = delete;
  RawBuffer(RawBuffer&& other) noexcept { swap(other); }
  RawBuffer& operator=(RawBuffer&& other) noexcept {
    swap(other);
    return *this;
  }
  ~RawBuffer() {
    if (data_ != nullptr) munmap(data_, capacity_);
  }

  void reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    void* p = data_ == nullptr
                  ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(data_, capacity_, bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only
    data_ = static_cast<std::uint8_t*>(p);
    capacity_ = bytes;
  }

  // The pages keep their mapping but the kernel may take them back at any
  // time; writing to them again costs nothing when it has not.
  void release_pages() {
    if (data_ != nullptr) madvise(data_, capacity_, MADV_FREE);
    size_ = 0;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t size() const { return size_; }
  void set_size(std::size_t n) { size_ = n; }

 private:
  void swap(RawBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(capacity_, other.capacity_);
    std::swap(size_, other.size_);
  }

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

struct Frame {
  SANE_Parameters params;
  RawBuffer data;
};

// One reading buffer survives a scan, so that the next scan writes into
// memory that is already mapped: on virtual machines the first touch of
// fresh memory costs as much as the copy itself.
std::mutex& spare_lock() {
  static std::mutex* lock = new std::mutex;  // leaked like the SANE lock
  return *lock;
}

RawBuffer& spare_buffer() {
  static RawBuffer* spare = new RawBuffer;
  return *spare;
}

RawBuffer take_spare_buffer() {
  std::lock_guard guard(spare_lock());
  return std::move(spare_buffer());
}

// Keeps the larger of `buf` and the spare.
void keep_spare_buffer(RawBuffer&& buf) {
  buf.release_pages();
  std::lock_guard guard(spare_lock());
  if (buf.capacity() > spare_buffer().capacity()) spare_buffer() = std::move(buf);
}

bool is_color_plane(SANE_Frame format) {
  return format == SANE_FRAME_RED || format == SANE_FRAME_GREEN || format == SANE_FRAME_BLUE;
}

// Bytes one line needs at the frame's depth. 1-bit lines end on a whole
// byte; a 1-bit RGB line holds, per 8 pixels, a byte of red bits, one of
// green and one of blue.
std::size_t packed_line_bytes(const SANE_Parameters& p) {
  const std::size_t pixels = static_cast<std::size_t>(p.pixels_per_line);
  const std::size_t samples = pixels * (p.format == SANE_FRAME_RGB ? 3 : 1);
  switch (p.depth) {
    case 1: return (pixels + 7) / 8 * (p.format == SANE_FRAME_RGB ? 3 : 1);
    case 16: return samples * 2;
    default: return samples;
  }
}

void check_params(const SANE_Parameters& p) {
  // Backends may send formats this enum does not name: look at the raw word.
  int format = 0;
  static_assert(sizeof(p.format) == sizeof(format));
  std::memcpy(&format, &p.format, sizeof(format));
  if (format < SANE_FRAME_GRAY || format > SANE_FRAME_BLUE)
    scan_failed(format_message(_("Unsupported frame format %1$d"), format));
  if (p.depth != 1 && p.depth != 8 && p.depth != 16)
    scan_failed(format_message(_("Unsupported sample depth %1$d"), p.depth));
  if (p.pixels_per_line < 0 || p.bytes_per_line < 0 || p.lines < -1 ||
      static_cast<std::size_t>(p.bytes_per_line) < packed_line_bytes(p))
    scan_failed(_(kBadSize));
}

// Where one page's reading reports to, and whether it must stop.
class PageWatch {
 public:
  PageWatch(const SaneApi& api, SANE_Handle handle, const ScanCallbacks& callbacks, const CancelToken& cancel, int page)
      : api_(api), handle_(handle), callbacks_(callbacks), cancel_(cancel), page_(page) {}

  // Throws ScanCancelled once cancel() was called; the device hears of it
  // from the acquisition's end (sane_cancel), on this thread.
  void check() const {
    if (cancel_.cancelled()) throw ScanCancelled();
  }
  // A status of the device: after our cancel, whatever the device says
  // instead of GOOD (CANCELLED, or EOF or an I/O error from a backend that
  // stops its reader) ends the scan quietly; otherwise anything else but
  // GOOD fails it.
  void check(SANE_Status status) const {
    if (status != SANE_STATUS_GOOD && cancel_.cancelled()) throw ScanCancelled();
    if (status != SANE_STATUS_GOOD) scan_failed(status);
  }

  // `fraction` of the page, or -1 when unknown: a known fraction each time
  // it has grown by a percent, an unknown one at most every kInterval,
  // either at once when `now`.
  void report(double fraction, bool now = false) {
    if (!callbacks_.progress) return;
    const auto t = std::chrono::steady_clock::now();
    if (!now && (fraction >= 0 ? fraction < last_fraction_ + 0.01 : t - last_ < kInterval)) return;
    last_ = t;
    last_fraction_ = fraction;
    callbacks_.progress(ScanProgress{page_, fraction});
  }

  const SaneApi& api() const { return api_; }
  SANE_Handle handle() const { return handle_; }

 private:
  static constexpr std::chrono::milliseconds kInterval{50};
  const SaneApi& api_;
  SANE_Handle handle_;
  const ScanCallbacks& callbacks_;
  CancelToken cancel_;
  int page_;
  std::chrono::steady_clock::time_point last_{};
  double last_fraction_ = -1.0;
};

// Reads one frame to its end, straight into its buffer. Bytes beyond the
// announced size are read and dropped. `done` and `share` place the frame's
// progress within its page (three frames of a three-pass scan share it).
void read_frame(PageWatch& watch, Frame& frame, double done, double share) {
  const SANE_Parameters& p = frame.params;
  const bool known = p.lines >= 0;
  const std::size_t expected = known ? static_cast<std::size_t>(p.lines) * static_cast<std::size_t>(p.bytes_per_line) : 0;
  RawBuffer& buf = frame.data;
  buf = take_spare_buffer();
  buf.reserve(known ? expected + kReadBlock
                    : std::max(kUnknownHeightStart, static_cast<std::size_t>(p.bytes_per_line) * 64));
  std::size_t filled = 0;
  watch.report(known ? done : -1.0, true);
  for (;;) {
    watch.check();
    std::size_t at = known ? std::min(filled, expected) : filled;
    if (!known && buf.capacity() - at < kReadBlock) buf.reserve(buf.capacity() * 2);
    std::size_t room = std::min(buf.capacity() - at, kMaxRead);
    SANE_Int length = 0;
    SANE_Status status = watch.api().read(watch.handle(), buf.data() + at, static_cast<SANE_Int>(room), &length);
    if (status == SANE_STATUS_EOF) {
      // An end cut short by our cancel is not a page.
      watch.check();
      break;
    }
    watch.check(status);
    if (length < 0 || static_cast<std::size_t>(length) > room) scan_failed(_(kBadRead));
    filled = at + static_cast<std::size_t>(length);
    const double part = expected > 0 ? static_cast<double>(std::min(filled, expected)) / static_cast<double>(expected) : 1.0;
    watch.report(known ? done + share * part : -1.0);
  }
  buf.set_size(known ? std::min(filled, expected) : filled);
}

// Reads a started acquisition to its end: one grey or RGB frame, or the red,
// green and blue frames of a three-pass scanner in any order.
std::vector<Frame> read_acquisition(PageWatch& watch) {
  std::vector<Frame> frames;
  std::array<bool, 3> have{};
  for (;;) {
    Frame frame;
    watch.check(watch.api().get_parameters(watch.handle(), &frame.params));
    const SANE_Parameters& p = frame.params;
    check_params(p);
    const bool plane = is_color_plane(p.format);
    if (!frames.empty()) {
      int channel = p.format - SANE_FRAME_RED;
      if (!plane || have[static_cast<std::size_t>(channel)]) scan_failed(_(kFrameOrder));
      if (p.pixels_per_line != frames.front().params.pixels_per_line) scan_failed(_(kFrameSizes));
    }
    if (plane) have[static_cast<std::size_t>(p.format - SANE_FRAME_RED)] = true;
    const double share = plane ? 1.0 / 3.0 : 1.0;
    read_frame(watch, frame, share * static_cast<double>(frames.size()), share);
    bool last = p.last_frame != SANE_FALSE;
    frames.push_back(std::move(frame));
    // A grey or RGB frame is a whole image; three planes make one too.
    if (!plane || (have[0] && have[1] && have[2])) break;
    if (last) scan_failed(_(kFrameOrder));
    watch.check();
    watch.check(watch.api().start(watch.handle()));
  }
  return frames;
}

// ---------------------------------------------------------------- conversion

// Pixels of one byte of 1-bit samples, most significant bit first.
using BitTable = std::array<std::array<std::uint8_t, 8>, 256>;

constexpr BitTable make_bit_table(std::uint8_t set, std::uint8_t clear) {
  BitTable table{};
  for (int byte = 0; byte < 256; ++byte)
    for (int bit = 0; bit < 8; ++bit) table[byte][bit] = (byte & (0x80 >> bit)) != 0 ? set : clear;
  return table;
}

// Line-art: a set bit is black. Colour samples: a set bit is full intensity.
constexpr BitTable kBitsDark = make_bit_table(0, 255);
constexpr BitTable kBitsBright = make_bit_table(255, 0);

// SANE delivers 16-bit samples in the host's byte order; keep the high byte.
constexpr std::size_t kHighByte = std::endian::native == std::endian::little ? 1 : 0;

// `samples` 8-bit samples from one line of raw samples at `depth`.
void convert_line(std::uint8_t* out, const std::uint8_t* in, std::size_t samples, int depth, bool set_is_dark) {
  switch (depth) {
    case 8:
      std::memcpy(out, in, samples);
      break;
    case 16:
      for (std::size_t i = 0; i < samples; ++i) out[i] = in[2 * i + kHighByte];
      break;
    default: {
      const BitTable& table = set_is_dark ? kBitsDark : kBitsBright;
      std::size_t whole = samples / 8;
      for (std::size_t i = 0; i < whole; ++i) std::memcpy(out + 8 * i, table[in[i]].data(), 8);
      std::size_t rest = samples - whole * 8;
      if (rest > 0) std::memcpy(out + 8 * whole, table[in[whole]].data(), rest);
      break;
    }
  }
}

// One line of a 1-bit RGB frame: for every 8 pixels a byte of red bits,
// then one of green and one of blue.
void convert_rgb_bits_line(std::uint8_t* out, const std::uint8_t* in, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x) {
    const std::uint8_t* group = in + 3 * (x / 8);
    const unsigned bit = 0x80u >> (x % 8);
    for (std::size_t c = 0; c < 3; ++c) out[3 * x + c] = (group[c] & bit) != 0 ? 255 : 0;
  }
}

// Whole rows that a frame delivered; fails when it delivered less than it
// announced, or nothing.
std::size_t rows_of(const Frame& frame) {
  const SANE_Parameters& p = frame.params;
  const std::size_t bpl = static_cast<std::size_t>(p.bytes_per_line);
  const std::size_t got = frame.data.size();
  if (got == 0 || bpl == 0 || p.pixels_per_line == 0 || p.lines == 0) scan_failed(_(kNoData));
  std::size_t expected = p.lines >= 0 ? static_cast<std::size_t>(p.lines) * bpl : bpl;
  if (got < expected)
    scan_failed(format_message(_("Image data ended early (%1$zu of %2$zu bytes)"), got, expected));
  std::size_t rows = p.lines >= 0 ? static_cast<std::size_t>(p.lines) : got / bpl;
  if (rows > static_cast<std::size_t>(INT_MAX)) scan_failed(_(kBadSize));
  return rows;
}

// Where the rows of a colour acquisition come from: one RGB frame, or the
// red, green and blue planes of a three-pass scan.
class ColourRows {
 public:
  ColourRows(const std::vector<Frame>& frames, int width) : width_(static_cast<std::size_t>(width)) {
    if (is_color_plane(frames.front().params.format)) {
      for (const Frame& f : frames) plane_[static_cast<std::size_t>(f.params.format - SANE_FRAME_RED)] = &f;
    } else {
      single_ = &frames.front();
    }
  }

  // Row `y` as interleaved 8-bit RGB: straight from the frame when it holds
  // exactly that, else converted into `line` (3 * width bytes, and as much
  // again for the planes).
  const std::uint8_t* row(int y, std::uint8_t* line) const {
    const std::size_t w = width_;
    if (single_ != nullptr) {
      const SANE_Parameters& p = single_->params;
      const std::uint8_t* src = single_->data.data() + static_cast<std::size_t>(p.bytes_per_line) * y;
      if (p.depth == 8) return src;
      if (p.depth == 1)
        convert_rgb_bits_line(line, src, w);
      else
        convert_line(line, src, 3 * w, p.depth, false);
      return line;
    }
    std::uint8_t* planar = line + 3 * w;
    for (std::size_t c = 0; c < 3; ++c) {
      const SANE_Parameters& p = plane_[c]->params;
      const std::uint8_t* src = plane_[c]->data.data() + static_cast<std::size_t>(p.bytes_per_line) * y;
      // 1-bit planes set bits for dark, as line-art does (the SANE test
      // backend's do; its single 1-bit RGB frames are the other way round,
      // and both show the same picture).
      convert_line(planar + c * w, src, w, p.depth, true);
    }
    for (std::size_t x = 0; x < w; ++x) {
      line[3 * x] = planar[x];
      line[3 * x + 1] = planar[w + x];
      line[3 * x + 2] = planar[2 * w + x];
    }
    return line;
  }

  std::size_t line_bytes() const { return 6 * width_; }

 private:
  std::size_t width_;
  const Frame* single_ = nullptr;
  std::array<const Frame*, 3> plane_{};
};

// Grey from one RGB row whose three channels agree in every pixel; false
// when one pixel's do not (`out` is then partly written).
bool grey_from_equal_channels(std::uint8_t* out, const std::uint8_t* rgb, std::size_t pixels) {
  unsigned differ = 0;
  for (std::size_t x = 0; x < pixels; ++x) {
    const std::uint8_t r = rgb[3 * x];
    differ |= static_cast<unsigned>((r ^ rgb[3 * x + 1]) | (r ^ rgb[3 * x + 2]));
    out[x] = r;
  }
  return differ == 0;
}

// The colour acquisition as grey when every pixel has equal channels (a
// grey scan that the backend sends as colour); null at the first pixel
// that has not.
ImagePtr grey_if_equal_channels(const ColourRows& source, int width, int height) {
  const std::size_t w = static_cast<std::size_t>(width);
  PixelBuffer pixels = alloc_pixels(w * static_cast<std::size_t>(height));
  std::uint8_t* base = pixels.get();
  std::atomic<bool> colour{false};
  parallel_rows(height, 4 * w * static_cast<std::size_t>(height), [&](int y0, int y1) {
    std::vector<std::uint8_t> line(source.line_bytes());
    for (int y = y0; y < y1 && !colour.load(std::memory_order_relaxed); ++y)
      if (!grey_from_equal_channels(base + w * y, source.row(y, line.data()), w)) colour = true;
  });
  if (colour) return nullptr;
  return Image::wrap(width, height, PixelKind::Gray8, std::move(pixels));
}

// The image of an acquisition, in memory of its own: 8-bit grey or RGB, or
// 1-bit when `mono` asks for it and the device sent line-art bits. With
// `grey` (a grey scan), colour frames whose channels agree become grey.
ImagePtr assemble(const std::vector<Frame>& frames, bool mono, bool grey) {
  std::size_t rows = SIZE_MAX;
  for (const Frame& f : frames) rows = std::min(rows, rows_of(f));
  const SANE_Parameters& first = frames.front().params;
  const int width = first.pixels_per_line;
  const int height = static_cast<int>(rows);
  const std::size_t bpl = static_cast<std::size_t>(first.bytes_per_line);
  if (mono && first.format == SANE_FRAME_GRAY && first.depth == 1)
    return mono_from_bits(width, height, frames.front().data.data(), bpl, true);

  if (first.format == SANE_FRAME_GRAY) {
    const std::size_t stride = row_bytes_of(PixelKind::Gray8, width);
    PixelBuffer pixels = alloc_pixels(stride * rows);
    std::uint8_t* base = pixels.get();
    const std::uint8_t* src = frames.front().data.data();
    parallel_rows(height, stride * rows, [&](int y0, int y1) {
      if (first.depth == 8 && bpl == stride) {
        std::memcpy(base + stride * y0, src + bpl * y0, stride * static_cast<std::size_t>(y1 - y0));
        return;
      }
      for (int y = y0; y < y1; ++y) convert_line(base + stride * y, src + bpl * y, stride, first.depth, true);
    });
    return Image::wrap(width, height, PixelKind::Gray8, std::move(pixels));
  }

  const ColourRows source(frames, width);
  if (grey)
    if (ImagePtr image = grey_if_equal_channels(source, width, height)) return image;
  const std::size_t stride = row_bytes_of(PixelKind::RGB8, width);
  PixelBuffer pixels = alloc_pixels(stride * rows);
  std::uint8_t* base = pixels.get();
  parallel_rows(height, stride * rows, [&](int y0, int y1) {
    std::vector<std::uint8_t> line(source.line_bytes());
    for (int y = y0; y < y1; ++y) std::memcpy(base + stride * y, source.row(y, line.data()), stride);
  });
  return Image::wrap(width, height, PixelKind::RGB8, std::move(pixels));
}

// Closes an open device exactly once, whatever happens after the open.
struct OpenDevice {
  const SaneApi& api;
  SANE_Handle handle;
  ~OpenDevice() { api.close(handle); }
};

// Ends a started acquisition (or batch) on every path out of the reading,
// a cancel included: sane_cancel only ever comes from the scanning thread.
struct Acquisition {
  const SaneApi& api;
  SANE_Handle handle;
  ~Acquisition() { api.cancel(handle); }
};

// ---------------------------------------------------------------- scan area

// Sets tl-x, tl-y, br-x and br-y to a page of `size` at the top-left of the
// scanner's area, in the unit each option declares (millimetres, or pixels
// at `resolution`), clamped to its range and on its steps; the full area
// (width 0) takes each range whole, since a device may keep the area of an
// earlier scan. An option that is missing, inactive or of another unit is
// left to the device.
void set_scan_area(const SaneApi& api, SANE_Handle handle, OptionTable& table, const PageSize& size, int resolution) {
  struct Edge {
    const char* name;
    const char* origin;  // the top-left option this edge is measured from
    double mm;
  };
  const Edge edges[] = {{SANE_NAME_SCAN_TL_X, nullptr, 0},
                        {SANE_NAME_SCAN_TL_Y, nullptr, 0},
                        {SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_TL_X, size.width_mm},
                        {SANE_NAME_SCAN_BR_Y, SANE_NAME_SCAN_TL_Y, size.height_mm}};
  std::array<double, 2> origin{0, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const Edge& edge = edges[i];
    const OptionEntry* option = find_option(table, edge.name);
    if (!settable(option) || (option->type != SANE_TYPE_INT && option->type != SANE_TYPE_FIXED)) continue;
    double per_mm;
    if (option->unit == SANE_UNIT_MM)
      per_mm = 1.0;
    else if (option->unit == SANE_UNIT_PIXEL)
      per_mm = resolution / 25.4;
    else
      continue;
    const bool full = size.width_mm <= 0;
    if (full && !option->range) continue;
    double value = edge.origin == nullptr ? 0.0 : origin[i - 2] + edge.mm * per_mm;
    if (option->range) {
      const OptionRange& r = *option->range;
      if (edge.origin == nullptr) value = r.min;
      if (full && edge.origin != nullptr) value = r.max;
      value = std::clamp(value, r.min, std::max(r.min, r.max));
      if (r.quant > 0) value = std::min(r.min + std::round((value - r.min) / r.quant) * r.quant, r.max);
    }
    if (option->type == SANE_TYPE_INT) value = std::round(value);
    if (edge.origin == nullptr) origin[i] = value;
    set_option(api, handle, table, edge.name, value);
  }
}

// The scan area's size in millimetres as the device has it now, when its
// edges are options in millimetres that can be read.
void geometry_of_area(const SaneApi& api, SANE_Handle handle, const OptionTable& table, ScanGeometry& geometry) {
  double edge[4];
  const char* names[] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X, SANE_NAME_SCAN_BR_Y};
  for (int i = 0; i < 4; ++i) {
    const OptionEntry* option = find_option(table, names[i]);
    if (option == nullptr || option->unit != SANE_UNIT_MM) return;
    std::optional<double> value = get_number(api, handle, table, names[i]);
    if (!value) return;
    edge[i] = *value;
  }
  geometry.width_mm = edge[2] - edge[0];
  geometry.height_mm = edge[3] - edge[1];
}

// ---------------------------------------------------------------- batches

bool contains_word(const std::string& text, std::string_view word) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

// The sheet a page is on, 1-based.
int sheet_of(int page_index, bool duplex) { return (duplex ? page_index / 2 : page_index) + 1; }

// The failure of a page after others arrived names its sheet.
[[noreturn]] void fail_at(ScanFailure failure, int page_index, bool duplex) {
  if (page_index > 0) failure.sheet = sheet_of(page_index, duplex);
  throw ScanError(std::move(failure));
}

// Reads every page of an open, configured device (see _sane_scan_batch).
void read_pages(const SaneApi& api, SANE_Handle handle, const ScanCallbacks& callbacks, const CancelToken& cancel,
                bool feeder, bool duplex, bool mono, bool lineart_mode, bool grey, const ScanGeometry& geometry) {
  Acquisition acquisition{api, handle};
  for (int index = 0;; ++index) {
    PageWatch watch(api, handle, callbacks, cancel, index + 1);
    ImagePtr page;
    int resolution = geometry.resolution;
    try {
      watch.check();
      const SANE_Status status = api.start(handle);
      if (status == SANE_STATUS_NO_DOCS && feeder) {
        if (index == 0) throw FeederEmpty();
        return;  // the feeder is empty: the batch is complete
      }
      // A flatbed always has its page: "no documents" is a failure of the
      // device like any other (and worth the window's retry).
      if (status == SANE_STATUS_NO_DOCS) {
        watch.check();
        scan_failed(_(kNoDocument), ScanFailure::Kind::NoDocument);
      }
      watch.check(status);
      std::vector<Frame> frames = read_acquisition(watch);
      resolution = page_resolution(geometry, frames.front().params);
      page = assemble(frames, mono, grey);
      for (Frame& f : frames) keep_spare_buffer(std::move(f.data));
    } catch (const FeederEmpty&) {
      throw;
    } catch (const ScanError& e) {
      fail_at(e.failure(), index, duplex);
    } catch (const std::bad_alloc&) {
      fail_at(ScanFailure{ScanFailure::Kind::OutOfMemory, _(kNoMemory)}, index, duplex);
    }
    // Line-art that came as grey is already black and white: only a grey
    // scan standing in for it needs the adaptive threshold.
    if (mono && !page->is_mono())
      page = lineart_mode ? threshold_mono(page) : binarize(page, binarize_window(resolution));
    watch.report(1.0, true);
    if (callbacks.page) callbacks.page(ScannedPage{std::move(page), resolution});
    if (!feeder) return;
  }
}

}  // namespace

// ---------------------------------------------------------------- public

std::vector<int> resolutions_in_range(double min, double max, double quant) {
  static constexpr int kSteps[] = {75, 100, 150, 200, 300, 400, 600, 1200, 2400, 4800, 9600};
  // Ends below this are seldom real resolutions (some backends start at 1).
  constexpr double kLowestEnd = 50;
  std::vector<int> list;
  if (!(min <= max) || !(max >= 1) || max > 1e6) return list;
  auto on_step = [&](double v) {
    if (!(quant > 0)) return true;
    const double steps = (v - min) / quant;
    return std::abs(steps - std::round(steps)) < 1e-6;
  };
  for (int step : kSteps)
    if (step >= min && step <= max && on_step(step)) list.push_back(step);
  const bool none_inside = list.empty();
  for (double end : {min, max})
    if (end >= kLowestEnd || none_inside) list.push_back(static_cast<int>(std::lround(std::max(end, 1.0))));
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

int fit_resolution(int wanted, const std::vector<int>& offered, const std::optional<ResolutionRange>& range) {
  if (!range || !(range->min <= range->max) || !(range->max >= 1)) return nearest_resolution(wanted, offered);
  double value = std::clamp<double>(wanted, std::max(range->min, 1.0), range->max);
  if (range->quant > 0)
    value = std::min(range->min + std::round((value - range->min) / range->quant) * range->quant, range->max);
  return static_cast<int>(std::lround(std::max(value, 1.0)));
}

int nearest_resolution(int wanted, const std::vector<int>& offered) {
  if (offered.empty()) return wanted;
  int best = offered.front();
  for (int r : offered)
    if (std::abs(static_cast<long long>(r) - wanted) < std::abs(static_cast<long long>(best) - wanted)) best = r;
  return best;
}

bool is_feeder_source(const std::string& source) {
  return contains_word(source, "adf") || contains_word(source, "feeder") || contains_word(source, "duplex");
}

bool is_duplex_source(const std::string& source) { return contains_word(source, "duplex"); }

const PageSize& page_size_named(const std::string& name) {
  for (const PageSize& size : PAGE_SIZES)
    if (name == size.name) return size;
  return PAGE_SIZES[0];
}

std::vector<Device> sane_devices() {
  const SaneApi* api = sane_api();
  if (api == nullptr) return {};
  try {
    std::lock_guard guard(sane_lock());
    SANE_Int version = 0;
    if (api->init(&version, nullptr) != SANE_STATUS_GOOD) return {};
    const SANE_Device** list = nullptr;
    if (api->get_devices(&list, SANE_FALSE) != SANE_STATUS_GOOD) return {};
    std::vector<Device> devices;
    for (std::size_t i = 0; list != nullptr && list[i] != nullptr; ++i) {
      if (list[i]->name == nullptr) return {};
      devices.push_back(Device{list[i]->name, text_or_empty(list[i]->vendor), text_or_empty(list[i]->model)});
    }
    tell_apart(devices);
    return devices;
  } catch (...) {
    return {};
  }
}

ScannerChoices sane_choices(const std::string& name) {
  const SaneApi* api = sane_api();
  if (api == nullptr) return {};
  try {
    std::lock_guard guard(sane_lock());
    SANE_Handle handle = nullptr;
    if (api->open(name.c_str(), &handle) != SANE_STATUS_GOOD) return {};
    OpenDevice open{*api, handle};
    std::optional<OptionTable> options = read_options(*api, handle);
    if (!options) return {};
    ScannerChoices choices;
    const OptionEntry* source = find_option(*options, SANE_NAME_SCAN_SOURCE);
    if (source != nullptr && source->type == SANE_TYPE_STRING && (source->cap & SANE_CAP_INACTIVE) == 0)
      choices.sources = source->choices;
    const OptionEntry* resolution = find_option(*options, SANE_NAME_SCAN_RESOLUTION);
    if (resolution != nullptr && (resolution->cap & SANE_CAP_INACTIVE) == 0) {
      choices.resolutions = declared_resolutions(resolution);
      choices.resolution_range = resolution_range_of(resolution);
    }
    return choices;
  } catch (...) {
    return {};
  }
}

std::string Device::display() const {
  const std::string& shown = model.empty() ? name : model;
  return via.empty() ? shown : shown + " (" + via + ")";
}

namespace {

// "airscan" of "airscan:e0:Printer"; empty when the name has no backend.
std::string backend_of(const std::string& name) {
  const std::size_t colon = name.find(':');
  return colon == std::string::npos ? std::string() : name.substr(0, colon);
}

// Whether the text holds four dot-separated numbers (an IPv4 address).
bool has_ipv4_address(const std::string& text) {
  int parts = 0, digits = 0;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      ++digits;
    } else if (c == '.' && digits > 0 && digits <= 3) {
      ++parts;
      digits = 0;
    } else {
      if (parts == 3 && digits > 0 && digits <= 3) return true;
      parts = digits = 0;
    }
  }
  return parts == 3 && digits > 0 && digits <= 3;
}

// "network" or "USB" where the device name tells; empty otherwise.
std::string connection_of(const std::string& name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.find("usb") != std::string::npos) return _("USB");
  const std::string backend = backend_of(lower);
  static constexpr std::string_view kNetworkBackends[] = {"airscan", "escl", "net", "wsd"};
  const bool network_backend =
      std::find(std::begin(kNetworkBackends), std::end(kNetworkBackends), backend) != std::end(kNetworkBackends);
  if (network_backend || lower.find("http://") != std::string::npos || lower.find("https://") != std::string::npos ||
      lower.find("tcp") != std::string::npos || lower.find(":net:") != std::string::npos || has_ipv4_address(lower))
    return _("network");
  return {};
}

}  // namespace

void tell_apart(std::vector<Device>& devices) {
  auto clashes = [&](std::size_t i) {
    for (std::size_t j = 0; j < devices.size(); ++j)
      if (j != i && devices[j].display() == devices[i].display()) return true;
    return false;
  };
  std::vector<std::size_t> alike;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (clashes(i)) alike.push_back(i);
  for (std::size_t i : alike) {
    const std::string backend = backend_of(devices[i].name), connection = connection_of(devices[i].name);
    std::string via = backend.empty() ? connection : connection.empty() ? backend : backend + ", " + connection;
    devices[i].via = via.empty() ? devices[i].name : via;
  }
  // The same backend and connection twice (two scanners of one model): the
  // rest of the name, which SANE keeps unique.
  std::vector<std::size_t> still;
  for (std::size_t i : alike)
    if (clashes(i)) still.push_back(i);
  for (std::size_t i : still) {
    const std::string backend = backend_of(devices[i].name);
    const std::string rest = backend.empty() ? devices[i].name : devices[i].name.substr(backend.size() + 1);
    if (devices[i].via != devices[i].name) devices[i].via += ", " + rest;
  }
}

void reinit() {
  const SaneApi* api = sane_api();
  if (api == nullptr) return;
  std::lock_guard guard(sane_lock());
  api->exit();
  SANE_Int version = 0;
  api->init(&version, nullptr);
}

ImagePtr _sane_scan(const std::string& name, int resolution, const std::string& mode) {
  ImagePtr image;
  ScanRequest request;
  request.resolution = resolution;
  request.mode = mode;
  _sane_scan_batch(name, request, {[&](ScannedPage page) { image = std::move(page.image); }, {}}, CancelToken());
  return image;
}

void _sane_scan_batch(const std::string& name, const ScanRequest& request, const ScanCallbacks& callbacks,
                      const CancelToken& cancel) {
  const SaneApi* api = sane_api();
  auto open_failed = [&name](const std::string& cause) {
    return ScanError(ScanFailure{ScanFailure::Kind::CouldNotOpen, cause, 0, name});
  };
  if (api == nullptr) throw open_failed(_(kNoSane));
  try {
    std::lock_guard guard(sane_lock());
    if (cancel.cancelled()) throw ScanCancelled();
    SANE_Handle handle = nullptr;
    SANE_Status status = api->open(name.c_str(), &handle);
    if (status != SANE_STATUS_GOOD) throw open_failed(sane_status_text(status));
    OpenDevice device{*api, handle};
    std::optional<OptionTable> options = read_options(*api, handle);
    if (!options) throw open_failed(_(kNoOptions));

    // Black and white: the device's own line-art where it has it, else
    // grey that is thresholded here.
    const bool mono = request.mode == MODE_LINEART;
    std::string mode = request.mode;
    bool lineart_mode = false;
    if (mono) {
      const OptionEntry* modes = find_option(*options, SANE_NAME_SCAN_MODE);
      lineart_mode = modes != nullptr && std::count(modes->choices.begin(), modes->choices.end(), MODE_LINEART) > 0;
      mode = lineart_mode ? MODE_LINEART : "Gray";
    }
    // Each may fail; the device then keeps its own value.
    set_option(*api, handle, *options, SANE_NAME_SCAN_MODE, mode);

    // A source the device no longer offers is not asked for: the scan goes
    // on with the device's own, one page as from a flatbed.
    bool feeder = false, duplex = false;
    if (request.source.empty()) {
      set_option(*api, handle, *options, SANE_NAME_SCAN_SOURCE, std::string("Flatbed"));
    } else if (const OptionEntry* source = find_option(*options, SANE_NAME_SCAN_SOURCE)) {
      const bool offered = source->choices.empty() ||
                           std::count(source->choices.begin(), source->choices.end(), request.source) > 0;
      if (offered && settable(source) &&
          set_option(*api, handle, *options, SANE_NAME_SCAN_SOURCE, request.source)) {
        feeder = is_feeder_source(request.source);
        duplex = is_duplex_source(request.source);
      }
    }

    // After the source, whose choice may change what the device offers:
    // the offered resolution nearest to the one asked for, and then what
    // the device says it took (it may round, or keep its own).
    ScanGeometry geometry;
    const OptionEntry* resolution = find_option(*options, SANE_NAME_SCAN_RESOLUTION);
    geometry.offered = declared_resolutions(resolution);
    geometry.resolution = fit_resolution(request.resolution, geometry.offered, resolution_range_of(resolution));
    set_option(*api, handle, *options, SANE_NAME_SCAN_RESOLUTION, geometry.resolution);
    if (std::optional<double> taken = get_number(*api, handle, *options, SANE_NAME_SCAN_RESOLUTION);
        taken && *taken >= 1 && *taken < 1e6)
      geometry.resolution = static_cast<int>(std::lround(*taken));

    if (!request.page_size.empty())
      set_scan_area(*api, handle, *options, page_size_named(request.page_size), geometry.resolution);
    geometry_of_area(*api, handle, *options, geometry);

    read_pages(*api, handle, callbacks, cancel, feeder, duplex, mono, lineart_mode, mode == "Gray", geometry);
  } catch (const std::bad_alloc&) {
    scan_failed(_(kNoMemory), ScanFailure::Kind::OutOfMemory);
  }
}

}  // namespace scanner
