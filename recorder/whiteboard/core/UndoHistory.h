#pragma once
// The undo history of one ink bitmap: snapshot files of the whole bitmap, each a zlib-compressed
// 32-bit bitmap written by its own background writer, the position in the list and the file
// counter. Only the copy of the bitmap happens on the calling thread.
#include <QImage>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trv::wb {

class TUndoHistory {
 public:
  static constexpr int kCapacity = 50;

  // folder (trailing '/') receives the files "<layerNumber>_<counter>.Undo".
  TUndoHistory(std::string folder, uint64_t layerNumber, int capacity = kCapacity);
  // Waits for every writer still running.
  ~TUndoHistory();
  TUndoHistory(const TUndoHistory&) = delete;
  TUndoHistory& operator=(const TUndoHistory&) = delete;

  // Records the state of ink. A full history drops its oldest entry (and file) first.
  std::string TakeSnapshot(const QImage& ink);
  // "UNDO" steps back, any other word forward; the snapshot reached is loaded into ink when its
  // file is complete and valid (loaded tells whether it was). Returns the file name at the
  // position, empty outside the list.
  std::string StepHistory(QImage& ink, std::string_view word, bool* loaded = nullptr);
  // Waits for the writers, deletes every file and empties the list; false when a delete failed.
  bool ClearHistory();

  int Count() const { return static_cast<int>(files_.size()); }
  int Index() const { return index_; }
  int Counter() const { return counter_; }
  bool CanUndo() const { return index_ > 0; }
  bool CanRedo() const { return !files_.empty() && Count() != index_ + 1; }
  const std::vector<std::string>& Files() const { return files_; }
  // Blocks until every snapshot written so far is on disk.
  void WaitForWriters();

 private:
  struct Writer {
    std::string file;
    std::atomic<bool> done{false};
    std::jthread thread;
  };
  void WaitForFile(const std::string& file);
  void ReapFinishedWriters();

  std::string folder_;
  uint64_t layerNumber_;
  int capacity_;
  std::vector<std::string> files_;
  int index_ = 0;
  int counter_ = 0;
  // Only the owning (UI) thread touches writers_; each writer only its own fields.
  std::vector<std::unique_ptr<Writer>> writers_;
};

}  // namespace trv::wb
