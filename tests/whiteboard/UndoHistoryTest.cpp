// The undo history against real files in the working folder.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <string>

#include "InkBitmapFile.h"
#include "Paths.h"
#include "TeachingAidUnit.h"
#include "UndoHistory.h"
#include "WbTestApp.h"

using namespace trv::wb;
namespace fs = std::filesystem;

namespace {

// Drives the undo history through real snapshot files and reads the result back from the ink
// image. Each recorded state carries one more red mark than the one before, so counting marks
// tells which snapshot a step loaded. TakeSnapshot stores a state, StepHistory moves the position
// and loads the file found there, and background writers do the disk work, so tests that look at
// the files call WaitForWriters first. Further tests cover the per-page ink files and the ruler
// layer, where a step also restores objects. The environment registered here supplies the Qt
// application.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenGuiEnvironment);

// A new QImage has undefined pixels, so without the fill stray marks could be counted.
QImage Ink(int w = 64, int h = 48) {
  QImage img(w, h, kInkFormat);
  img.fill(Qt::transparent);
  return img;
}

// A "stroke" that leaves a recognisable mark: pixel (n, 0) is opaque red.
void Stroke(QImage& ink, int n) { ink.setPixel(n, 0, 0xFFFF0000); }
// Looks at row 0 only and wants the exact opaque red; a column marked twice counts once.
int Strokes(const QImage& ink) {
  int n = 0;
  for (int x = 0; x < ink.width(); ++x) n += ink.pixel(x, 0) == 0xFFFF0000 ? 1 : 0;
  return n;
}

// The folder is declared before the history because the history is constructed from it. 777
// becomes the first part of the snapshot names, as in 777_1.Undo.
class Undo : public ::testing::Test {
 protected:
  std::string folder = trv::platform::FilesFolder();
  TUndoHistory history{folder, 777};
  QImage ink = Ink();

  void StrokeAndRecord(int n) {
    Stroke(ink, n);
    history.TakeSnapshot(ink);
  }
};

TEST_F(Undo, ExampleSequenceMovesThroughTheListAndInsertsAfterThePosition) {
  for (int n = 1; n <= 3; ++n) StrokeAndRecord(n);
  ASSERT_EQ(history.Count(), 3);
  EXPECT_EQ(history.Index(), 3);
  EXPECT_EQ(history.Files()[0], folder + "777_1.Undo");

  // After three records the position is 3, one past the last entry, and entry 2 equals what is on
  // screen. The first undo therefore goes from 3 to 1 and shows two marks; the next goes to 0,
  // where a further undo stays and reloads the same state.
  struct Step {
    const char* word;
    int index;
    int strokes;  // marks visible after the step
  } steps[] = {{"UNDO", 1, 2}, {"UNDO", 0, 1}, {"UNDO", 0, 1}, {"REDO", 1, 2}};
  for (const Step& s : steps) {
    bool loaded = false;
    history.StepHistory(ink, s.word, &loaded);
    EXPECT_TRUE(loaded) << s.word;
    EXPECT_EQ(history.Index(), s.index) << s.word;
    EXPECT_EQ(Strokes(ink), s.strokes) << s.word << " to " << s.index;
  }
  StrokeAndRecord(20);  // s4 at position 1 goes to index 2
  ASSERT_EQ(history.Count(), 4);
  EXPECT_EQ(history.Index(), 2);
  // File numbers follow the order of recording, not the place in the list: the files now stand as
  // 1, 2, 4, 3.
  EXPECT_EQ(history.Files()[2], folder + "777_4.Undo");
  EXPECT_EQ(history.Files()[3], folder + "777_3.Undo");
  // The older redo state is still reachable.
  history.StepHistory(ink, "REDO");
  EXPECT_EQ(history.Index(), 3);
  EXPECT_EQ(Strokes(ink), 3);
}

TEST_F(Undo, EnablingRules) {
  EXPECT_FALSE(history.CanUndo());
  // An empty history has 0 entries at index 0, which also differs from index + 1, so the count
  // rule alone would not disable redo here.
  EXPECT_FALSE(history.CanRedo());
  StrokeAndRecord(1);
  EXPECT_TRUE(history.CanUndo()) << "index 1";
  EXPECT_TRUE(history.CanRedo()) << "one entry, index 1: count differs from index + 1";
  history.StepHistory(ink, "UNDO");
  EXPECT_FALSE(history.CanUndo()) << "index 0";
  EXPECT_FALSE(history.CanRedo()) << "count equals index + 1";
  // Undo right after the first stroke loads that stroke's state: nothing visible changes.
  EXPECT_EQ(Strokes(ink), 1);
}

// With two entries the position is 2, past the end. Redo stops at the last entry, index 1, and
// loads what is already on screen.
TEST_F(Undo, RedoAfterAnActionReloadsTheNewestState) {
  StrokeAndRecord(1);
  StrokeAndRecord(2);
  history.StepHistory(ink, "REDO");
  EXPECT_EQ(history.Index(), 1);
  EXPECT_EQ(Strokes(ink), 2);
}

TEST_F(Undo, FullHistoryDropsTheOldestSnapshot) {
  // The modulo keeps the mark inside the 64 pixel wide image. Five records beyond the capacity
  // push out files 1 to 5, so 6 is the oldest left.
  for (int n = 1; n <= TUndoHistory::kCapacity + 5; ++n) StrokeAndRecord(n % ink.width());
  history.WaitForWriters();
  EXPECT_EQ(history.Count(), TUndoHistory::kCapacity);
  EXPECT_EQ(history.Index(), TUndoHistory::kCapacity);
  EXPECT_FALSE(fs::exists(folder + "777_5.Undo"));
  EXPECT_TRUE(fs::exists(folder + "777_6.Undo"));
  history.StepHistory(ink, "UNDO");
  EXPECT_EQ(history.Index(), TUndoHistory::kCapacity - 2);
}

TEST_F(Undo, ClearDeletesFilesAndRestartsNumbering) {
  for (int n = 1; n <= 3; ++n) StrokeAndRecord(n);
  // Cleared while the writers may still run: none of them may bring a file back afterwards.
  EXPECT_TRUE(history.ClearHistory());
  EXPECT_EQ(history.Count(), 0);
  EXPECT_EQ(history.Index(), 0);
  for (int n = 1; n <= 3; ++n) EXPECT_FALSE(fs::exists(folder + "777_" + std::to_string(n) + ".Undo"));
  EXPECT_EQ(history.TakeSnapshot(ink), folder + "777_1.Undo");
}

TEST_F(Undo, SnapshotIsAZlibCompressedTopDownBitmap) {
  StrokeAndRecord(3);
  history.WaitForWriters();
  QByteArray packed, raw;
  ASSERT_TRUE(ReadWholeFile(history.Files()[0], packed, 1 << 20));
  ASSERT_EQ(static_cast<unsigned char>(packed[0]), 0x78) << "zlib header";
  ASSERT_TRUE(DecompressZlib(packed, 1 << 20, raw));
  // 54 header bytes plus 12288 pixel bytes make 12342; rows of 32-bit pixels need no padding.
  ASSERT_EQ(raw.size(), 54 + 64 * 48 * 4);
  EXPECT_EQ(raw.left(2), QByteArray("BM"));
  EXPECT_EQ(static_cast<unsigned char>(raw[10]), 54);
  EXPECT_EQ(static_cast<unsigned char>(raw[28]), 32) << "bits per pixel";
  // Byte 25 is the top byte of the little-endian height at offset 22: -48 is stored as D0 FF FF
  // FF.
  EXPECT_EQ(static_cast<unsigned char>(raw[25]), 0xFF) << "negative height: top row first";
  // Pixel (3, 0) as stored in memory: blue, green, red, alpha.
  EXPECT_EQ(static_cast<unsigned char>(raw[54 + 3 * 4 + 2]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(raw[54 + 3 * 4 + 3]), 0xFF);
}

enum class Damage { Truncated, Garbage, WrongSize, Empty, Missing, BadHeader };

class UndoBadFile : public Undo, public ::testing::WithParamInterface<Damage> {};

TEST_P(UndoBadFile, IsRefusedAndTheInkKept) {
  StrokeAndRecord(1);
  StrokeAndRecord(2);
  // A writer still running could replace the damaged file with a good one.
  history.WaitForWriters();
  // Undo from position 2 goes straight to 0, so this is the file it will load.
  const std::string target = history.Files()[0];
  QByteArray bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes, 1 << 20));
  switch (GetParam()) {
    case Damage::Truncated: bytes.truncate(bytes.size() / 2); break;
    // Starting at byte 10 leaves the zlib header intact, so the damage lies in the compressed
    // data.
    case Damage::Garbage: for (int i = 10; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i); break;
    case Damage::WrongSize: {
      QByteArray other;
      ASSERT_TRUE(CompressZlib(EncodeBmp32(Ink(32, 48)), other));
      bytes = other;
      break;
    }
    case Damage::Empty: bytes.clear(); break;
    case Damage::Missing: break;
    case Damage::BadHeader: {
      QByteArray raw = EncodeBmp32(Ink());
      raw[28] = 24;  // claims 24 bits per pixel
      ASSERT_TRUE(CompressZlib(raw, bytes));
      break;
    }
  }
  if (GetParam() == Damage::Missing) {
    fs::remove(target);
  } else {
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // undo reads them.
    std::ofstream(target, std::ios::binary | std::ios::trunc).write(bytes.constData(), bytes.size());
  }
  // Starts as true so that the refusal has to be written by StepHistory.
  bool loaded = true;
  history.StepHistory(ink, "UNDO", &loaded);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(history.Index(), 0) << "the position still moves";
  EXPECT_EQ(ink.size(), QSize(64, 48));
  EXPECT_EQ(Strokes(ink), 2) << "the current ink stays";
}

INSTANTIATE_TEST_SUITE_P(Damages, UndoBadFile,
                         ::testing::Values(Damage::Truncated, Damage::Garbage, Damage::WrongSize, Damage::Empty,
                                           Damage::Missing, Damage::BadHeader));

TEST(InkFile, PerPageInkRoundTripsAndBadFilesAreRefused) {
  const std::string dir = trv::platform::FilesFolder();
  trv::platform::MakeFolders(dir);
  QImage ink = Ink();
  Stroke(ink, 5);
  ASSERT_TRUE(SaveInkFile(dir + "Ink1.bmp", ink));
  QImage back = Ink();
  ASSERT_TRUE(LoadInkFile(dir + "Ink1.bmp", back));
  EXPECT_EQ(Strokes(back), 1);

  QImage other = Ink(40, 40);
  EXPECT_FALSE(LoadInkFile(dir + "Ink1.bmp", other)) << "another canvas size";
  EXPECT_EQ(other.size(), QSize(40, 40));
  fs::resize_file(dir + "Ink1.bmp", 100);
  QImage kept = Ink();
  Stroke(kept, 9);
  EXPECT_FALSE(LoadInkFile(dir + "Ink1.bmp", kept));
  EXPECT_EQ(Strokes(kept), 1);
}

TEST(ClearScreen, UndoBringsTheClearedPageBack) {
  TRulerLayer layer(200, 150, trv::platform::FilesFolder());
  QImage ink = Ink(200, 150);
  layer.InkBitmap = &ink;
  Stroke(ink, 1);
  layer.TakeSnapshot(ink);
  // The rectangle is added after the snapshot above, so its return on undo has to come from what
  // ClearPageRecoverably saved.
  layer.AddObject(KindRect, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF, 2, 0, "");
  layer.HandleMouseDown(ButtonLeft, 0, 20, 20);
  layer.HandleMouseMove(0, 80, 80);
  layer.HandleMouseUp(ButtonLeft, 0, 80, 80);

  layer.ClearPageRecoverably(ink);
  EXPECT_EQ(Strokes(ink), 0);
  EXPECT_TRUE(layer.Objects().empty());
  ASSERT_TRUE(layer.CanUndo());
  layer.StepHistory(ink, "UNDO");
  EXPECT_EQ(Strokes(ink), 1);
  EXPECT_EQ(layer.Objects().size(), 1u);
  layer.StepHistory(ink, "REDO");
  EXPECT_EQ(Strokes(ink), 0) << "redo clears the ink again";
  EXPECT_TRUE(layer.Objects().empty()) << "redo clears the objects again";
  layer.StepHistory(ink, "UNDO");
  EXPECT_EQ(Strokes(ink), 1);
  EXPECT_EQ(layer.Objects().size(), 1u) << "undo after redo brings the objects back again";
}

}  // namespace
