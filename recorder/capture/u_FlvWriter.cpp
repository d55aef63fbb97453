/*
 * Writes an FLV file as a header followed by tags, each built in memory and written in one go.
 * size_ advances only after a complete write, so it marks the end of the last whole tag, and a
 * failed write cuts the file back to it. The metadata tag goes out with zeros for length and file
 * size, whose offsets are remembered; Finish() fills them in, flushes and closes. Close() alone
 * leaves those zeros. The first error is kept until the next Open().
 */
#include "u_FlvWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trv {
namespace {

// Most significant byte first, as FLV and AMF0 require: 0x012345 in 3 bytes becomes 01 23 45.
// Higher bits that do not fit are dropped.
void PutBE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutDouble(std::vector<uint8_t>& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, 8);
  PutBE(out, bits, 8);
}

// The name is preceded by a 2-byte length and has no terminator: "width" becomes 00 05 and five
// letters.
void PutAmfName(std::vector<uint8_t>& out, const char* name) {
  size_t n = std::strlen(name);
  PutBE(out, n, 2);
  out.insert(out.end(), name, name + n);
}

// An AMF0 number property; returns the offset of the 8 value bytes inside `out`.
size_t PutAmfNumber(std::vector<uint8_t>& out, const char* name, double v) {
  PutAmfName(out, name);
  out.push_back(0x00);
  size_t at = out.size();
  PutDouble(out, v);
  return at;
}

void PutAmfBool(std::vector<uint8_t>& out, const char* name, bool v) {
  PutAmfName(out, name);
  out.push_back(0x01);
  out.push_back(v ? 1 : 0);
}

}  // namespace

TFLVWritter::~TFLVWritter() { Close(); }

// The time is split: its low 24 bits come first and its top 8 bits follow, so 0x01234567 is stored
// as 23 45 67 01. Without the extra byte, times would wrap after about 4.6 hours.
std::vector<uint8_t> TFLVWritter::TagHeader(uint8_t type, uint32_t bodySize, uint32_t timeMs) {
  std::vector<uint8_t> h;
  h.reserve(11);
  h.push_back(type);
  PutBE(h, bodySize & 0xFFFFFF, 3);
  PutBE(h, timeMs & 0xFFFFFF, 3);
  h.push_back(static_cast<uint8_t>(timeMs >> 24));  // extended time-stamp byte
  PutBE(h, 0, 3);
  return h;
}

// Builds the AVC decoder configuration with one SPS and one PPS. Both must come without start
// codes, since bytes 1 to 3 of the SPS are copied as profile, compatibility and level. Sets that
// are too short, or too long for their 2-byte lengths, give an empty body.
std::vector<uint8_t> TFLVWritter::AVCSequenceHeaderBody(const uint8_t* sps, size_t spsLen,
                                                        const uint8_t* pps, size_t ppsLen) {
  std::vector<uint8_t> b;
  if (spsLen < 4 || ppsLen == 0 || spsLen > 0xFFFF || ppsLen > 0xFFFF) return b;
  b = {0x17, 0x00, 0, 0, 0, 1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  PutBE(b, spsLen, 2);
  b.insert(b.end(), sps, sps + spsLen);
  b.push_back(1);
  PutBE(b, ppsLen, 2);
  b.insert(b.end(), pps, pps + ppsLen);
  return b;
}

bool TFLVWritter::Open(const std::string& fileName, int kind) {
  Close();
  error_.clear();
  size_ = 0;
  // -1 means no metadata tag has been written, so Finish() has nothing to fill in.
  durationOffset_ = fileSizeOffset_ = -1;
  struct stat st;
  if (lstat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // Replacing by unlink also takes care of read-only files; a symbolic link is removed, never
    // followed, and O_EXCL below refuses one planted in between.
    if (unlink(fileName.c_str()) != 0 && errno != ENOENT) {
      error_ = std::strerror(errno);
      return false;
    }
  }
  fd_ = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error_ = std::strerror(errno);
    return false;
  }
  fileName_ = fileName;
  static const uint8_t flags[] = {0x01, 0x04, 0x05};
  // Any other kind leaves an empty file open, without an FLV header. Kinds 0, 1 and 2 announce
  // video, audio and both.
  if (kind < 0 || kind > 2) return true;
  // Nine header bytes, then the 4-byte "previous tag size", which is 0 before the first tag.
  const uint8_t header[13] = {'F', 'L', 'V', 1, flags[kind], 0, 0, 0, 9, 0, 0, 0, 0};
  if (!WriteAll(header, sizeof header)) {
    Close();
    return false;
  }
  size_ = sizeof header;
  return true;
}

// Closing here makes later WriteTag() and Finish() calls return false, so nothing is appended
// after a failure.
void TFLVWritter::Fail(const std::string& why) {
  if (error_.empty()) error_ = why;
  if (fd_ >= 0) {
    // Keep the file readable: drop the partial tag.
    if (ftruncate(fd_, static_cast<off_t>(size_)) != 0) {
    }
    ::close(fd_);
    fd_ = -1;
  }
}

bool TFLVWritter::WriteAll(const uint8_t* p, size_t n) {
  // write() may accept only part of the data, so the loop continues from where it stopped; an
  // interrupted call is simply repeated.
  while (n > 0) {
    ssize_t w = ::write(fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      Fail(w < 0 ? std::strerror(errno) : "short write");
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool TFLVWritter::WriteTag(uint8_t type, const uint8_t* body, size_t size, uint32_t timeMs) {
  // The tag's size field has 24 bits. A larger body is refused before anything is written, and the
  // file stays open.
  if (fd_ < 0 || size > 0xFFFFFF) return false;
  std::vector<uint8_t> buf = TagHeader(type, static_cast<uint32_t>(size), timeMs);
  buf.reserve(11 + size + 4);
  buf.insert(buf.end(), body, body + size);
  // The trailing size counts header and body but not itself: a 100-byte body stores 111 and adds
  // 115 bytes to the file.
  PutBE(buf, size + 11, 4);
  if (!WriteAll(buf.data(), buf.size())) return false;
  size_ += buf.size();
  return true;
}

bool TFLVWritter::WriteAudioTag(const uint8_t* body, size_t size, uint32_t timeMs) {
  return WriteTag(8, body, size, timeMs);
}

bool TFLVWritter::WriteVideoTag(const uint8_t* body, size_t size, uint32_t timeMs) {
  return WriteTag(9, body, size, timeMs);
}

bool TFLVWritter::WriteAVCSequenceHeader(const uint8_t* sps, size_t spsLen, const uint8_t* pps,
                                         size_t ppsLen) {
  std::vector<uint8_t> b = AVCSequenceHeaderBody(sps, spsLen, pps, ppsLen);
  if (b.empty()) return false;
  return WriteVideoTag(b.data(), b.size(), 0);
}

bool TFLVWritter::WriteAACSequenceHeader(const uint8_t* asc, size_t ascLen) {
  std::vector<uint8_t> b = {0xAF, 0x00};
  b.insert(b.end(), asc, asc + ascLen);
  return WriteAudioTag(b.data(), b.size(), 0);
}

bool TFLVWritter::WriteMetaData(const TFlvMetaData& meta) {
  std::vector<uint8_t> b;
  b.push_back(0x02);  // AMF0 string
  PutAmfName(b, "onMetaData");
  b.push_back(0x08);  // ECMA array
  const bool audio = meta.audioSampleRate > 0;
  // This count must match the properties written below: six without sound, five more with it.
  PutBE(b, audio ? 11 : 6, 4);
  size_t durAt = PutAmfNumber(b, "duration", 0);
  PutAmfNumber(b, "width", meta.width);
  PutAmfNumber(b, "height", meta.height);
  PutAmfNumber(b, "framerate", meta.frameRate);
  PutAmfNumber(b, "videocodecid", 7);
  if (audio) {
    PutAmfNumber(b, "audiocodecid", 10);
    PutAmfNumber(b, "audiosamplerate", meta.audioSampleRate);
    PutAmfNumber(b, "audiosamplesize", 16);
    PutAmfBool(b, "stereo", meta.audioChannels > 1);
    PutAmfNumber(b, "audiodatarate", 0);
  }
  size_t sizeAt = PutAmfNumber(b, "filesize", 0);
  b.insert(b.end(), {0, 0, 9});  // object end
  const uint64_t tagStart = size_;
  if (!WriteTag(18, b.data(), b.size(), 0)) return false;
  // Set only once the tag is in the file. An offset in the body becomes a file offset by adding
  // the tag's start and its 11-byte header: directly after the file header, duration lies at 13 +
  // 11 + 29 = 53.
  durationOffset_ = static_cast<int64_t>(tagStart + 11 + durAt);
  fileSizeOffset_ = static_cast<int64_t>(tagStart + 11 + sizeAt);
  return true;
}

bool TFLVWritter::Finish(double durationSeconds) {
  if (fd_ < 0) return false;
  if (durationOffset_ >= 0) {
    std::vector<uint8_t> v;
    PutDouble(v, durationSeconds);
    PutDouble(v, static_cast<double>(size_));
    // pwrite() overwrites the 8-byte values in place, so the file length and size_ stay the same.
    // A failure here is recorded, but the file is still flushed and closed.
    if (pwrite(fd_, v.data(), 8, durationOffset_) != 8 || pwrite(fd_, v.data() + 8, 8, fileSizeOffset_) != 8) {
      if (error_.empty()) error_ = std::string("cannot fill in the length: ") + std::strerror(errno);
    }
  }
  // The teacher is told the file is there once it is on the disk, not in the page cache.
  if (fdatasync(fd_) != 0 && error_.empty()) error_ = std::string("cannot flush to disk: ") + std::strerror(errno);
  const bool closed = Close();
  return closed && error_.empty();
}

// Returns true when nothing is open, even after a failed write has closed the file; error_ still
// holds the reason then.
bool TFLVWritter::Close() {
  if (fd_ < 0) return true;
  const int rc = ::close(fd_);
  fd_ = -1;
  // Even a failed close has released the descriptor on Linux; it must not be retried.
  if (rc != 0 && error_.empty()) error_ = std::string("cannot close: ") + std::strerror(errno);
  return rc == 0;
}

}  // namespace trv
