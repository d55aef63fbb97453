/*
 * Checks TFLVWritter by writing small files into temporary folders and parsing them again with
 * ReadFlv, so that header, tag sizes and leftover bytes are judged from what is on the disk. The
 * byte layouts of a tag header and of the AVC sequence header are compared directly, without a
 * file. The disk-full test lowers the file size limit of the whole process and puts it back before
 * its first assertion on the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "FlvTestReader.h"
#include "TestServers.h"
#include "u_FlvWriter.h"

namespace trv {
namespace {

using test::ReadFlv;

struct TimeCase {
  uint32_t timeMs;
  uint8_t bytes[4];  // offsets 4..7 of the tag header
};
// GoogleTest finds this by its name and prints the time in a failure message instead of the raw
// bytes of the struct.
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.timeMs << " ms"; }

class FlvTimeStamp : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FlvTimeStamp, LowBitsThenExtendedByte) {
  const auto& c = GetParam();
  auto h = TFLVWritter::TagHeader(9, 5, c.timeMs);
  ASSERT_EQ(h.size(), 11u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(h[4 + i], c.bytes[i]) << "time " << c.timeMs << " byte " << 4 + i;
}

// 16777215 is the largest time that fits the three low bytes, and one millisecond more moves into
// the extended byte. The last case has four different bytes, so a swapped order shows.
INSTANTIATE_TEST_SUITE_P(Table, FlvTimeStamp,
                         ::testing::Values(TimeCase{0, {0, 0, 0, 0}},
                                           TimeCase{16777215, {0xFF, 0xFF, 0xFF, 0x00}},
                                           TimeCase{16777216, {0x00, 0x00, 0x00, 0x01}},
                                           TimeCase{0x12345678, {0x34, 0x56, 0x78, 0x12}}));

TEST(FlvWriter, HeaderFlagsAndPreviousTagSizes) {
  const std::string dir = test::MakeTempDir();
  // In the flags byte 0x01 announces pictures and 0x04 sound. Every kind gets video tags below, so
  // the flags have to come from the kind given to Open, not from the tags written.
  const struct {
    int kind;
    uint8_t flags;
  } kinds[] = {{0, 0x01}, {1, 0x04}, {2, 0x05}};
  for (auto k : kinds) {
    const std::string path = dir + "/k" + std::to_string(k.kind) + ".flv";
    // 70000 is 0x011170, which needs all three bytes of the length field; 0 checks that a tag
    // without a body is still whole.
    const size_t sizes[] = {0, 1, 100, 70000};
    {
      // The writer is destroyed at the end of this scope, without a call of Finish, before the
      // file is read back.
      TFLVWritter w;
      ASSERT_TRUE(w.Open(path, k.kind));
      std::vector<uint8_t> body(70000, 0x5A);
      for (size_t n : sizes) ASSERT_TRUE(w.WriteVideoTag(body.data(), n, 40));
    }
    auto f = ReadFlv(path);
    EXPECT_TRUE(f.headerOk);
    EXPECT_EQ(f.flags, k.flags) << "kind " << k.kind;
    ASSERT_EQ(f.tags.size(), 4u);
    // The size counts the 11-byte tag header and the body but not its own four bytes: a body of
    // 100 gives 111.
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f.tags[i].previousTagSize, sizes[i] + 11) << "body " << sizes[i];
    EXPECT_EQ(f.wholeBytes, f.fileBytes);
  }
}

TEST(FlvWriter, OpenReplacesReadOnlyFileButNotFolder) {
  const std::string dir = test::MakeTempDir();
  const std::string path = dir + "/old.flv";
  { std::ofstream(path) << "old contents that are longer than an FLV header"; }
  chmod(path.c_str(), 0444);
  {
    TFLVWritter w;
    ASSERT_TRUE(w.Open(path, 2)) << w.Error();
  }
  auto f = ReadFlv(path);
  EXPECT_TRUE(f.headerOk);
  // 9 bytes of header and the 4-byte zero size after it. Any rest of the longer old contents would
  // make the file bigger.
  EXPECT_EQ(f.fileBytes, 13u);

  TFLVWritter w;
  EXPECT_FALSE(w.Open(dir, 2));
  EXPECT_FALSE(w.Error().empty());
}

TEST(FlvWriter, AvcSequenceHeaderLayout) {
  const uint8_t sps[] = {0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9};
  const uint8_t pps[] = {0x68, 0xEB, 0xE3};
  auto b = TFLVWritter::AVCSequenceHeaderBody(sps, sizeof sps, pps, sizeof pps);
  // Profile, compatibility and level are bytes 1 to 3 of the SPS. 0xFF announces 4-byte NAL unit
  // lengths and 0xE1 one SPS; each parameter set follows its own 16-bit length, here 6 and 3.
  const std::vector<uint8_t> want = {0x17, 0x00, 0, 0, 0, 1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 6,
                                     0x67, 0x64, 0x00, 0x1F, 0xAC, 0xD9, 1, 0, 3, 0x68, 0xEB, 0xE3};
  EXPECT_EQ(b, want);
}

TEST(FlvWriter, FullDiskCutsBackToLastWholeTag) {
  // A file size limit behaves like a disk that fills up: write() fails part-way.
  signal(SIGXFSZ, SIG_IGN);
  const std::string path = test::MakeTempDir() + "/full.flv";
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit lim = old;
  // The header takes 13 bytes and each tag 3000 + 15, so three tags end at 9058 and the fourth,
  // ending at 12073, breaks off part-way.
  lim.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
  TFLVWritter w;
  bool opened = w.Open(path, 2);
  std::vector<uint8_t> body(3000, 1);
  int written = 0;
  while (opened && written < 10 && w.WriteVideoTag(body.data(), body.size(), written * 50)) ++written;
  // This small tag would end at 9083, below the limit, so its refusal shows that a failed write
  // stays in force.
  const bool laterWrite = w.WriteAudioTag(body.data(), 10, 1000);
  // Restored before the assertions, because a failing ASSERT leaves the function and later tests
  // would inherit the limit.
  setrlimit(RLIMIT_FSIZE, &old);
  ASSERT_TRUE(opened);
  EXPECT_EQ(written, 3);
  EXPECT_FALSE(laterWrite);
  EXPECT_FALSE(w.Error().empty());
  auto f = ReadFlv(path);
  EXPECT_EQ(f.tags.size(), 3u);
  EXPECT_EQ(f.wholeBytes, f.fileBytes) << "a partial tag was left at the end";
  EXPECT_FALSE(w.Finish(0.1)) << "a file that could not be written is not reported finished";
}

TEST(FlvWriter, FinishFillsInTheLengthAndReportsTheFileWhole) {
  const std::string path = test::MakeTempDir() + "/whole.flv";
  TFLVWritter w;
  ASSERT_TRUE(w.Open(path, 2));
  ASSERT_TRUE(w.WriteMetaData({320, 240, 20, 44100, 1}));
  std::vector<uint8_t> body(100, 1);
  ASSERT_TRUE(w.WriteVideoTag(body.data(), body.size(), 0));
  EXPECT_TRUE(w.Finish(2.5)) << w.Error();
  EXPECT_FALSE(w.IsOpen());
  auto f = ReadFlv(path);
  // Still only the metadata and the picture: the length is filled into the existing tag, not
  // appended as another one.
  ASSERT_EQ(f.tags.size(), 2u);
  const auto& meta = f.tags[0].body;
  const std::string name = "duration";
  auto at = std::search(meta.begin(), meta.end(), name.begin(), name.end());
  ASSERT_NE(at, meta.end());
  uint64_t bits = 0;
  // The 1 skips the type marker after the name; the value itself is a big-endian 8-byte double.
  for (int i = 0; i < 8; ++i) bits = bits << 8 | *(at + static_cast<long>(name.size()) + 1 + i);
  double duration;
  std::memcpy(&duration, &bits, 8);
  EXPECT_EQ(duration, 2.5);
}

}  // namespace
}  // namespace trv
