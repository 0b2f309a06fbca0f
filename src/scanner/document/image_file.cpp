// Session image files: header, then one zstd frame of the packed rows.
#include "scanner/document/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace scanner {

namespace {

constexpr char kMagic[8] = {'P', 'L', 'I', 'M', 'G', '\0', '\1', '\0'};
// magic, width, height, kind, reserved, frame length: 8 + 4 * 4 + 8 bytes.
constexpr std::size_t kHeaderBytes = 32;
// zstd's fastest level still halves a clean page; higher levels cost more
// than the disk time they save.
constexpr int kLevel = 1;
// Below this many bytes one thread is quicker than handing out jobs.
constexpr std::size_t kThreadedBytes = std::size_t{8} << 20;
constexpr std::size_t kChunk = std::size_t{1} << 20;

[[noreturn]] void throw_errno(int error, const char* what) {
  throw std::system_error(error != 0 ? error : EIO, std::generic_category(), what);
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "write");
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

void read_all(int fd, void* data, std::size_t size, off_t offset) {
  auto* p = static_cast<std::uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_errno(errno, "read");
    }
    if (n == 0) throw std::runtime_error("file ends early");
    p += n;
    offset += n;
    size -= static_cast<std::size_t>(n);
  }
}

void put32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }
void put64(std::uint8_t* p, std::uint64_t v) { std::memcpy(p, &v, 8); }
std::uint32_t get32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
std::uint64_t get64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

struct Header {
  ImageFileInfo info;
  std::uint64_t frame_bytes = 0;
};

// Bit 0 of the header's reserved word: the file holds a thumbnail.
constexpr std::uint32_t kThumbnailFlag = 1;

int open_in(int dir_fd, const std::string& name) {
  return ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

Header read_header(int fd, const std::string& path) {
  struct stat st {};
  if (fstat(fd, &st) != 0) throw_errno(errno, "stat");
  std::uint8_t raw[kHeaderBytes];
  if (static_cast<std::uint64_t>(st.st_size) < kHeaderBytes) throw std::runtime_error("truncated image file " + path);
  read_all(fd, raw, kHeaderBytes, 0);
  if (std::memcmp(raw, kMagic, sizeof kMagic) != 0) throw std::runtime_error("not an image file " + path);
  Header h;
  const std::uint32_t w = get32(raw + 8), hgt = get32(raw + 12), kind = get32(raw + 16);
  h.frame_bytes = get64(raw + 24);
  if (w > 1'000'000 || hgt > 1'000'000 || (kind != 1 && kind != 3 && kind != 4 && kind != 8))
    throw std::runtime_error("bad image header in " + path);
  if (static_cast<std::uint64_t>(st.st_size) != kHeaderBytes + h.frame_bytes)
    throw std::runtime_error("truncated image file " + path);
  h.info = {static_cast<int>(w), static_cast<int>(hgt), static_cast<PixelKind>(kind),
            (get32(raw + 20) & kThumbnailFlag) != 0};
  return h;
}

struct CctxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
  void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

}  // namespace

void write_image_file(const ImagePtr& image, const std::string& path, bool thumbnail) {
  write_image_file(image, AT_FDCWD, path, thumbnail);
}

void write_image_file(const ImagePtr& image, int dir_fd, const std::string& name, bool thumbnail) {
  Fd fd(::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw_errno(errno, "open");

  std::uint8_t header[kHeaderBytes] = {};
  std::memcpy(header, kMagic, sizeof kMagic);
  put32(header + 8, static_cast<std::uint32_t>(image->width()));
  put32(header + 12, static_cast<std::uint32_t>(image->height()));
  put32(header + 16, static_cast<std::uint32_t>(image->kind()));
  put32(header + 20, thumbnail ? kThumbnailFlag : 0);
  write_all(fd.get(), header, kHeaderBytes);

  std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
  if (!cctx) throw std::bad_alloc();
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kLevel);
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1);
  const std::size_t total = image->size_bytes();
  // Both cores for a large page; a library built without threads ignores it.
  if (total >= kThreadedBytes) ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, 2);
  ZSTD_CCtx_setPledgedSrcSize(cctx.get(), total);

  std::vector<std::uint8_t> out(kChunk);
  ZSTD_inBuffer in{image->data(), total, 0};
  std::uint64_t frame = 0;
  for (;;) {
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    const std::size_t left = ZSTD_compressStream2(cctx.get(), &o, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) {
      if (ZSTD_getErrorCode(left) == ZSTD_error_memory_allocation) throw std::bad_alloc();
      throw std::runtime_error(ZSTD_getErrorName(left));
    }
    write_all(fd.get(), out.data(), o.pos);
    frame += o.pos;
    if (left == 0) break;
  }
  put64(header + 24, frame);
  if (::pwrite(fd.get(), header + 24, 8, 24) != 8) throw_errno(errno, "write");
  if (::fsync(fd.get()) != 0) throw_errno(errno, "fsync");
  if (::close(fd.release()) != 0) throw_errno(errno, "close");
}

ImageFileInfo read_image_file_info(const std::string& path) { return read_image_file_info(AT_FDCWD, path); }

ImageFileInfo read_image_file_info(int dir_fd, const std::string& name) {
  Fd fd(open_in(dir_fd, name));
  if (fd.get() < 0) throw std::runtime_error("missing image file " + name);
  return read_header(fd.get(), name).info;
}

namespace {

// Decompresses the frame of `fd` into `pixels` (`bytes` long), or, without
// `pixels`, into a small window that is overwritten: a check of the whole
// frame and its checksum.
void decode_frame(int fd, const Header& h, const std::string& name, std::uint8_t* pixels, std::size_t bytes) {
  std::unique_ptr<ZSTD_DCtx, DctxFree> dctx(ZSTD_createDCtx());
  if (!dctx) throw std::bad_alloc();
  std::vector<std::uint8_t> chunk(kChunk);
  std::vector<std::uint8_t> window(pixels ? 0 : kChunk);
  ZSTD_outBuffer out{pixels ? pixels : window.data(), pixels ? bytes : window.size(), 0};
  std::size_t produced = 0;
  off_t offset = static_cast<off_t>(kHeaderBytes);
  std::uint64_t left = h.frame_bytes;
  std::size_t hint = 1;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    read_all(fd, chunk.data(), n, offset);
    offset += static_cast<off_t>(n);
    left -= n;
    ZSTD_inBuffer in{chunk.data(), n, 0};
    while (in.pos < in.size) {
      const std::size_t before = out.pos;
      hint = ZSTD_decompressStream(dctx.get(), &out, &in);
      if (ZSTD_isError(hint)) throw std::runtime_error("damaged image file " + name + ": " + ZSTD_getErrorName(hint));
      if (hint == 0 && in.pos < in.size) throw std::runtime_error("damaged image file " + name);
      produced += out.pos - before;
      if (produced > bytes) throw std::runtime_error("damaged image file " + name);
      if (!pixels && out.pos == out.size) {
        out.pos = 0;  // the window is full: reuse it
        continue;
      }
      if (out.pos == out.size && before == out.pos && hint != 0) throw std::runtime_error("damaged image file " + name);
    }
  }
  if (hint != 0 || produced != bytes) throw std::runtime_error("damaged image file " + name);
}

std::size_t pixel_bytes(const Header& h) {
  return row_bytes_of(h.info.kind, h.info.width) * static_cast<std::size_t>(h.info.height);
}

}  // namespace

ImagePtr read_image_file(const std::string& path) { return read_image_file(AT_FDCWD, path); }

ImagePtr read_image_file(int dir_fd, const std::string& name) {
  Fd fd(open_in(dir_fd, name));
  if (fd.get() < 0) throw std::runtime_error("missing image file " + name);
  const Header h = read_header(fd.get(), name);
  const std::size_t bytes = pixel_bytes(h);
  PixelBuffer pixels = alloc_pixels(bytes);
  decode_frame(fd.get(), h, name, pixels.get(), bytes);
  return Image::wrap(h.info.width, h.info.height, h.info.kind, std::move(pixels));
}

void verify_image_file(int dir_fd, const std::string& name) {
  Fd fd(open_in(dir_fd, name));
  if (fd.get() < 0) throw std::runtime_error("missing image file " + name);
  const Header h = read_header(fd.get(), name);
  decode_frame(fd.get(), h, name, nullptr, pixel_bytes(h));
}

}  // namespace scanner
