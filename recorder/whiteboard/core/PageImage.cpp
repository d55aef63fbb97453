/*
 * Creates QImages whose pixels, from 2 MiB upwards and at 32 bits each, lie in an anonymous
 * mapping aligned for huge pages; other requests and a failed mapping get an ordinary QImage. The
 * image carries Unmap as its cleanup function, so the mapping lasts until the last QImage sharing
 * it is gone.
 */
#include "PageImage.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace trv::wb {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

struct Mapping {
  void* start;
  size_t length;
};

void Unmap(void* info) {
  Mapping* m = static_cast<Mapping*>(info);
  ::munmap(m->start, m->length);
  delete m;
}

}  // namespace

// Callers have to fill the image before reading it: mapped memory starts as zeros, but an ordinary
// QImage starts uninitialised.
QImage NewPageImage(int width, int height, QImage::Format format) {
  if (width <= 0 || height <= 0 || QImage::toPixelFormat(format).bitsPerPixel() != 32)
    return QImage(width, height, format);
  const size_t bytesPerLine = static_cast<size_t>(width) * 4;
  if (static_cast<size_t>(height) > std::numeric_limits<size_t>::max() / 2 / bytesPerLine)
    return QImage(width, height, format);
  const size_t bytes = bytesPerLine * static_cast<size_t>(height);
  if (bytes < kHugePage) return QImage(width, height, format);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Whole pages keep start + length on a page boundary, as munmap needs.
  const size_t length = (bytes + page - 1) / page * page;
  // Map a huge page more than needed and keep the part that starts on a huge-page boundary.
  void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return QImage(width, height, format);
  const uintptr_t at = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t start = (at + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  // Head and tail together make up the extra 2 MiB: a mapping at 5 MiB starts at 6 MiB and gives
  // back 1 MiB on each side.
  const size_t head = start - at;
  if (head > 0) ::munmap(raw, head);
  if (kHugePage - head > 0) ::munmap(reinterpret_cast<void*>(start + length), kHugePage - head);
  void* pixels = reinterpret_cast<void*>(start);
  // Only a hint: where the system keeps huge pages off, this is ordinary memory.
  ::madvise(pixels, bytes & ~(kHugePage - 1), MADV_HUGEPAGE);
  QImage image(static_cast<uchar*>(pixels), width, height, static_cast<qsizetype>(bytesPerLine), format, Unmap,
               new Mapping{pixels, length});
  if (image.isNull()) {
    ::munmap(pixels, length);
    return QImage(width, height, format);
  }
  return image;
}

}  // namespace trv::wb
