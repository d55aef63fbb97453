#pragma once
// An MP4 copy of a finished FLV recording: the H.264 and AAC packets are copied as they are (no
// re-encoding) into an MP4 whose index sits at the front, so the file plays while it downloads.
//
// The copy is written under a temporary name beside the target and renamed only when complete:
// a failed or cancelled copy leaves no MP4 behind. The FLV is only read.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace trv {

// The MP4 that goes with a recording: the same name with ".mp4" for its extension.
std::string Mp4PathFor(const std::string& flvPath);

struct TRemuxResult {
  bool ok = false;
  bool cancelled = false;
  std::string error;  // why it failed, for the teacher
};

// Copies flvPath into mp4Path. progress (0..1) is called now and then from the calling thread;
// cancel is polled between packets. An FLV that ends inside a tag (cut short by a crash or a full
// disk) or holds no picture is refused.
TRemuxResult RemuxFlvToMp4(const std::string& flvPath, const std::string& mp4Path,
                           const std::function<void(double)>& progress = {},
                           const std::atomic<bool>* cancel = nullptr);

// One copy on a worker thread of its own. The destructor cancels a copy still running and joins
// the thread, so no half file outlives its owner.
class TMp4RemuxJob {
 public:
  using Done = std::function<void(const TRemuxResult&)>;
  using Progress = std::function<void(double)>;
  // progress and done are called on the worker thread.
  TMp4RemuxJob(std::string flvPath, std::string mp4Path, Progress progress, Done done);
  ~TMp4RemuxJob();
  TMp4RemuxJob(const TMp4RemuxJob&) = delete;
  TMp4RemuxJob& operator=(const TMp4RemuxJob&) = delete;

  const std::string& FlvPath() const { return flvPath_; }
  const std::string& Mp4Path() const { return mp4Path_; }
  bool Finished() const { return finished_; }
  void Cancel() { cancel_ = true; }

 private:
  std::string flvPath_, mp4Path_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace trv
