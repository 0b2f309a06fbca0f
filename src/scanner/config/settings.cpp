// The settings record and its JSON file: lenient reading, exact writing.
#include "scanner/config/settings.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "scanner/device/scan_options.h"

namespace scanner {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// HOME first; the password database only when HOME is unset (or empty,
// which would otherwise turn the default into a relative path).
std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* result = nullptr;
  while (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == ERANGE) buf.resize(buf.size() * 2);
  if (result && result->pw_dir && *result->pw_dir) return result->pw_dir;
  return g_get_home_dir();
}

[[noreturn]] void throw_errno(int err, SettingsError::Kind kind, const std::string& path, const std::string& what) {
  throw SettingsError(kind, path, std::error_code(err, std::system_category()), what);
}

// ---- reading -------------------------------------------------------------

// Empty in the file's sense: absent, null, false, 0, "", [] or {}.
bool is_empty(const json* value) {
  if (!value) return true;
  switch (value->type()) {
    case json::value_t::null:
      return true;
    case json::value_t::boolean:
      return !value->get<bool>();
    case json::value_t::number_integer:
      return value->get<std::int64_t>() == 0;
    case json::value_t::number_unsigned:
      return value->get<std::uint64_t>() == 0;
    case json::value_t::number_float:
      return value->get<double>() == 0.0;
    case json::value_t::string:
      return value->get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return value->empty();
    default:
      return false;
  }
}

// Far beyond every resolution, yet safe to subtract from without overflow.
constexpr long long kResolutionClamp = 1'000'000'000'000LL;

long long clamp_resolution(long double v) {
  if (v > kResolutionClamp) return kResolutionClamp;
  if (v < -kResolutionClamp) return -kResolutionClamp;
  return static_cast<long long>(v);
}

// A whole decimal number with an optional sign and surrounding white space.
std::optional<long long> parse_decimal(const std::string& s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  std::size_t i = 0, end = s.size();
  while (i < end && space(s[i])) ++i;
  while (end > i && space(s[end - 1])) --end;
  bool negative = false;
  if (i < end && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == end) return std::nullopt;
  long long value = 0;
  for (; i < end; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    if (value < kResolutionClamp) value = value * 10 + (s[i] - '0');
  }
  value = std::min(value, kResolutionClamp);
  return negative ? -value : value;
}

// The whole number a resolution value stands for; nothing when the value
// cannot be read as one (which makes the whole file unusable).
std::optional<long long> resolution_number(const json& value) {
  switch (value.type()) {
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::number_integer:
      return clamp_resolution(value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return clamp_resolution(value.get<std::uint64_t>());
    case json::value_t::number_float:
      return clamp_resolution(std::trunc(value.get<double>()));
    case json::value_t::string:
      return parse_decimal(value.get_ref<const std::string&>());
    default:
      return std::nullopt;
  }
}

// Any resolution a scanner may offer is kept as it is, so that a choice
// from one scanner's own list survives until that scanner is used again;
// beyond the bounds it is clamped.
int bound_resolution(long long value) {
  return static_cast<int>(std::clamp<long long>(value, MIN_RESOLUTION, MAX_RESOLUTION));
}

// ---- writing -------------------------------------------------------------

void append_u_escape(std::string& out, std::uint32_t unit) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
}

// Decodes one UTF-8 sequence at s[i]; rejects overlong forms, surrogates
// and code points beyond U+10FFFF.
std::optional<std::uint32_t> decode_utf8(const std::string& s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  int extra;
  std::uint32_t cp, min;
  if (b0 < 0x80) {
    ++i;
    return b0;
  } else if ((b0 & 0xe0) == 0xc0) {
    extra = 1, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + extra >= s.size()) return std::nullopt;
  for (int k = 1; k <= extra; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  i += extra + 1;
  return cp;
}

// A JSON string in pure ASCII: short escapes where JSON has them, \u with
// lower-case hex for every other control character, DEL and non-ASCII
// character, surrogate pairs beyond the BMP; the slash stays as it is.
std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::optional<std::uint32_t> cp = decode_utf8(s, i);
      if (!cp) throw_errno(EILSEQ, SettingsError::Kind::InvalidText, "", "Cannot write the settings: a text is not valid UTF-8");
      if (*cp >= 0x10000) {
        std::uint32_t v = *cp - 0x10000;
        append_u_escape(out, 0xd800 + (v >> 10));
        append_u_escape(out, 0xdc00 + (v & 0x3ff));
      } else {
        append_u_escape(out, *cp);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          append_u_escape(out, c);
        else
          out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Writes all of `data`, retrying short writes.
void write_all(int fd, const std::string& data, const std::string& path) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, SettingsError::Kind::Write, path, "Cannot write " + path);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A fresh file next to `target`, created with the process's default
// permissions (as an in-place rewrite would create it).
int create_temporary(const std::string& target, std::string& temp_path) {
  std::random_device seed;
  std::mt19937_64 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", static_cast<unsigned long long>(rng()));
    temp_path = target + suffix;
    int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throw_errno(errno, SettingsError::Kind::Create, temp_path, "Cannot create " + temp_path);
  }
  throw_errno(EEXIST, SettingsError::Kind::Create, target, "Cannot create a temporary file next to " + target);
}

}  // namespace

const std::string& DEFAULT_SAVE_DIR() {
  static const std::string dir = (fs::path(home_directory()) / "Documents" / "Scanned").string();
  return dir;
}

const std::string& CONFIG_DIR() {
  static const std::string dir = (fs::path(g_get_user_config_dir()) / "scanner").string();
  return dir;
}

const std::string& CONFIG_PATH() {
  static const std::string path = (fs::path(CONFIG_DIR()) / "config.json").string();
  return path;
}

Settings settings_from_json(const std::string& text) {
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!root.is_object()) return {};  // also invalid JSON (discarded)

  auto field = [&](const char* key) -> const json* {
    auto it = root.find(key);
    return it == root.end() ? nullptr : &*it;
  };

  Settings settings;

  const json* resolution = field("resolution");
  if (!is_empty(resolution)) {
    std::optional<long long> number = resolution_number(*resolution);
    if (!number) return {};
    settings.resolution = bound_resolution(*number);
  }

  const json* mode = field("mode");
  if (mode && mode->is_string()) {
    const std::string& m = mode->get_ref<const std::string&>();
    for (const char* allowed : MODES)
      if (m == allowed) settings.mode = m;
  }

  const json* save_dir = field("save_dir");
  if (!is_empty(save_dir)) {
    if (!save_dir->is_string()) return {};
    settings.save_dir = save_dir->get<std::string>();
  }

  settings.autocrop_bed = !is_empty(field("autocrop_bed"));

  // The PDF keys: a value that does not fit leaves its default.
  if (const json* format = field("save_format"); format && format->is_string())
    for (const char* allowed : SAVE_FORMATS)
      if (format->get_ref<const std::string&>() == allowed) settings.save_format = allowed;
  if (const json* quality = field("jpeg_quality"); quality && quality->is_number_integer()) {
    const std::int64_t q = quality->get<std::int64_t>();
    if (q >= 1 && q <= 100) settings.jpeg_quality = static_cast<int>(q);
  }
  if (const json* lossless = field("lossless_images"); lossless && lossless->is_boolean())
    settings.lossless_images = lossless->get<bool>();
  if (const json* archive = field("pdf_archive"); archive && archive->is_boolean())
    settings.pdf_archive = archive->get<bool>();
  if (const json* language = field("text_language"); language && language->is_string())
    settings.text_language = language->get<std::string>();

  // The clean-up switches: anything but an empty value turns them on.
  if (const json* separator = field("separator"); separator && separator->is_string())
    for (const char* allowed : SEPARATORS)
      if (separator->get_ref<const std::string&>() == allowed) settings.separator = allowed;
  if (const json* every = field("separator_every"); every && every->is_number_integer()) {
    const std::int64_t n = every->get<std::int64_t>();
    if (n >= 1 && n <= MAX_SEPARATOR_EVERY) settings.separator_every = static_cast<int>(n);
  }
  // The template is checked where it is used: a bad one there falls back.
  if (const json* name = field("file_template"); name && name->is_string() && !name->get_ref<const std::string&>().empty())
    settings.file_template = name->get<std::string>();
  settings.save_after_scan = !is_empty(field("save_after_scan"));
  settings.straighten_automatically = !is_empty(field("straighten_automatically"));
  settings.skip_blank_pages = !is_empty(field("skip_blank_pages"));
  // Newer keys: anything unusable is skipped on its own, never the file.
  const json* page_size = field("page_size");
  if (page_size && page_size->is_string()) {
    const std::string& name = page_size->get_ref<const std::string&>();
    for (const PageSize& size : PAGE_SIZES)
      if (name == size.name) settings.page_size = name;
  }
  const json* sources = field("sources");
  if (sources && sources->is_object())
    for (const auto& [device, source] : sources->items())
      if (source.is_string() && !source.get_ref<const std::string&>().empty())
        settings.sources[device] = source.get<std::string>();
  return settings;
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  // Non-blocking, so that opening a FIFO returns at once instead of waiting
  // for a writer; only a regular file is read at all.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::nullopt;
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return text;
    // A file that grows while it is read is held to the same limit.
    if (text.size() + static_cast<std::size_t>(n) > max_bytes) return std::nullopt;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

Settings load() {
  const std::optional<std::string> text = read_small_file(CONFIG_PATH(), kMaxSettingsBytes);
  return text ? settings_from_json(*text) : Settings{};
}

std::string settings_to_json(const Settings& settings) {
  std::string out = "{\n";
  out += "  \"save_dir\": " + json_string(settings.save_dir) + ",\n";
  out += "  \"resolution\": " + std::to_string(settings.resolution) + ",\n";
  out += "  \"mode\": " + json_string(settings.mode) + ",\n";
  out += std::string("  \"autocrop_bed\": ") + (settings.autocrop_bed ? "true" : "false");
  const Settings defaults;
  if (settings.save_format != defaults.save_format) out += ",\n  \"save_format\": " + json_string(settings.save_format);
  if (settings.jpeg_quality != defaults.jpeg_quality)
    out += ",\n  \"jpeg_quality\": " + std::to_string(settings.jpeg_quality);
  if (settings.lossless_images) out += ",\n  \"lossless_images\": true";
  if (settings.pdf_archive) out += ",\n  \"pdf_archive\": true";
  if (!settings.text_language.empty()) out += ",\n  \"text_language\": " + json_string(settings.text_language);
  if (settings.straighten_automatically) out += ",\n  \"straighten_automatically\": true";
  if (settings.skip_blank_pages) out += ",\n  \"skip_blank_pages\": true";
  if (settings.separator != defaults.separator) out += ",\n  \"separator\": " + json_string(settings.separator);
  if (settings.separator_every != defaults.separator_every)
    out += ",\n  \"separator_every\": " + std::to_string(settings.separator_every);
  if (settings.file_template != defaults.file_template)
    out += ",\n  \"file_template\": " + json_string(settings.file_template);
  if (settings.save_after_scan) out += ",\n  \"save_after_scan\": true";
  // Keys of later versions only once they hold something: a file of
  // defaults keeps the original layout, and older versions ignore them.
  if (settings.page_size != PAGE_SIZES[0].name) out += ",\n  \"page_size\": " + json_string(settings.page_size);
  if (!settings.sources.empty()) {
    out += ",\n  \"sources\": {";
    const char* separator = "\n";
    for (const auto& [device, source] : settings.sources) {
      out += separator + std::string("    ") + json_string(device) + ": " + json_string(source);
      separator = ",\n";
    }
    out += "\n  }";
  }
  out += "\n}";
  return out;
}

void replace_file(const std::string& path, const std::string& contents) {
  // Replace what a symbolic link points to, as an in-place rewrite would.
  std::string target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    fs::path resolved = fs::canonical(path, ec);
    if (!ec) target = resolved.string();
  }

  std::string temp_path;
  int fd = create_temporary(target, temp_path);
  try {
    // Keep the permissions the user gave the existing file.
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
    write_all(fd, contents, temp_path);
    if (::fsync(fd) != 0) throw_errno(errno, SettingsError::Kind::Write, temp_path, "Cannot write " + temp_path);
    int closing = fd;
    fd = -1;
    if (::close(closing) != 0) throw_errno(errno, SettingsError::Kind::Write, temp_path, "Cannot write " + temp_path);
    if (::rename(temp_path.c_str(), target.c_str()) != 0) throw_errno(errno, SettingsError::Kind::Replace, target, "Cannot replace " + target);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp_path.c_str());
    throw;
  }
}

void save(const Settings& settings) {
  std::string text = settings_to_json(settings);  // may refuse a text before touching anything
  std::error_code ec;
  fs::create_directories(CONFIG_DIR(), ec);
  if (ec) throw SettingsError(SettingsError::Kind::Create, CONFIG_DIR(), ec, "Cannot create " + CONFIG_DIR());
  replace_file(CONFIG_PATH(), text);
}

}  // namespace scanner
