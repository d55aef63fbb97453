/*
 * Keeps ink states as files plus a position among them. A snapshot inserts a name after the
 * position and leaves compression and writing to a thread; a step moves the position and reads
 * that file back. Reading, deleting or reusing a name first joins its writer, done by destroying
 * the Writer object. While states are only recorded, the position equals the count, one past the
 * newest entry.
 */
#include "UndoHistory.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "InkBitmapFile.h"
#include "Paths.h"

namespace trv::wb {

TUndoHistory::TUndoHistory(std::string folder, uint64_t layerNumber, int capacity)
    : folder_(std::move(folder)), layerNumber_(layerNumber), capacity_(std::max(1, capacity)) {}

TUndoHistory::~TUndoHistory() { WaitForWriters(); }

void TUndoHistory::WaitForWriters() { writers_.clear(); }  // jthread joins

void TUndoHistory::WaitForFile(const std::string& file) {
  std::erase_if(writers_, [&](const std::unique_ptr<Writer>& w) { return w->file == file; });
}

void TUndoHistory::ReapFinishedWriters() {
  std::erase_if(writers_, [](const std::unique_ptr<Writer>& w) { return w->done.load(); });
}

std::string TUndoHistory::TakeSnapshot(const QImage& ink) {
  trv::platform::MakeFolders(folder_);
  ++counter_;
  const std::string name = folder_ + std::to_string(layerNumber_) + "_" + std::to_string(counter_) + ".Undo";
  ReapFinishedWriters();

  if (Count() >= capacity_) {
    // Full: the oldest state goes, so recording never stops.
    WaitForFile(files_.front());
    std::remove(files_.front().c_str());
    files_.erase(files_.begin());
    if (index_ > 0) --index_;
  }
  if (index_ >= Count()) {
    files_.push_back(name);
  } else {
    // Newer entries stay behind the inserted one: a, b at position 0 becomes a, c, b at position
    // 1.
    files_.insert(files_.begin() + index_ + 1, name);
  }
  // A new writer for a reused name (after a clear) must not race an old one.
  WaitForFile(name);
  // The raw pointer stays valid because the Writer lives on the heap and its thread, declared
  // last, is joined before the other fields go.
  auto writer = std::make_unique<Writer>();
  writer->file = name;
  Writer* w = writer.get();
  QImage copy = ink.copy();  // deep copy: the writer never shares the live bitmap
  w->thread = std::jthread([w, copy = std::move(copy)]() mutable {
    QByteArray packed;
    if (CompressZlib(EncodeBmp32(copy), packed)) WriteFileAtomically(w->file, packed);
    w->done = true;
  });
  writers_.push_back(std::move(writer));
  ++index_;
  return name;
}

std::string TUndoHistory::StepHistory(QImage& ink, std::string_view word, bool* loaded) {
  if (loaded) *loaded = false;
  if (word == "UNDO") {
    // From past the end, the newest entry is skipped: with 3 files, position 3 becomes 1.
    if (index_ == Count()) --index_;
    --index_;
    if (index_ < 0) index_ = 0;
  } else {
    ++index_;
    if (index_ >= Count()) index_ = Count() - 1;
  }
  if (index_ < 0 || index_ >= Count()) {
    if (index_ < 0) index_ = 0;
    return {};
  }
  const std::string& file = files_[index_];
  WaitForFile(file);
  // Bitmap headers plus 4 bytes a pixel: 1100 x 620 gives 2728054.
  const std::size_t rawSize = 54 + static_cast<std::size_t>(ink.width()) * ink.height() * 4;
  QByteArray packed, raw;
  QImage restored;
  // A compressed file is never larger than the raw bitmap plus zlib's small overhead.
  if (ReadWholeFile(file, packed, rawSize + rawSize / 100 + 1024) && DecompressZlib(packed, rawSize, raw) &&
      DecodeBmp32(raw, restored, ink.size())) {
    // On failure ink stays untouched, though the position has moved.
    ink = std::move(restored);
    if (loaded) *loaded = true;
  }
  return file;
}

bool TUndoHistory::ClearHistory() {
  WaitForWriters();
  bool ok = true;
  for (const std::string& f : files_) {
    std::error_code ec;
    if (std::filesystem::exists(f, ec) && !std::filesystem::remove(f, ec)) ok = false;
  }
  files_.clear();
  index_ = 0;
  counter_ = 0;
  return ok;
}

}  // namespace trv::wb
