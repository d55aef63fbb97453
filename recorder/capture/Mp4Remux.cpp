#include "Mp4Remux.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace trv {

namespace {

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

uint32_t ReadBe(const unsigned char* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Walks the tags of an FLV: true when the last tag ends exactly at the end of the file (its
// trailing size field included). The demuxer hands a tag cut short by a crash on as if it were
// whole, so this is checked before anything is copied.
bool FlvEndsWithWholeTag(const std::string& path, std::string* why) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) {
    *why = "无法读取FLV文件";
    return false;
  }
  unsigned char header[13];
  if (std::fread(header, 1, sizeof header, f.get()) != sizeof header || header[0] != 'F' || header[1] != 'L' ||
      header[2] != 'V') {
    *why = "不是FLV文件";
    return false;
  }
  std::error_code ec;
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path, ec));
  int64_t pos = ReadBe(header + 5, 4) + 4;
  while (pos < size) {
    unsigned char tag[11];
    if (std::fseek(f.get(), static_cast<long>(pos), SEEK_SET) != 0 || std::fread(tag, 1, sizeof tag, f.get()) != sizeof tag) {
      break;
    }
    pos += 11 + ReadBe(tag + 1, 3) + 4;
  }
  if (pos != size) {
    *why = "FLV文件不完整";
    return false;
  }
  return true;
}

// The temporary file must reach the disk before it takes the final name, or a crash right
// after the rename could leave an MP4 with holes.
bool SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

TRemuxResult Copy(const std::string& flvPath, const std::string& tempPath, const std::function<void(double)>& progress,
                  const std::atomic<bool>* cancel) {
  TRemuxResult r;
  const auto fail = [&](std::string why) {
    r.error = std::move(why);
    return r;
  };
  if (!FlvEndsWithWholeTag(flvPath, &r.error)) return r;

  AVFormatContext* rawIn = nullptr;
  int err = avformat_open_input(&rawIn, flvPath.c_str(), av_find_input_format("flv"), nullptr);
  if (err < 0) return fail("无法读取FLV文件: " + AvError(err));
  std::unique_ptr<AVFormatContext, InputCloser> in(rawIn);
  if ((err = avformat_find_stream_info(in.get(), nullptr)) < 0) return fail("FLV文件无效: " + AvError(err));

  AVFormatContext* rawOut = nullptr;
  err = avformat_alloc_output_context2(&rawOut, nullptr, "mp4", tempPath.c_str());
  if (err < 0 || !rawOut) return fail("无法创建MP4文件: " + AvError(err));
  std::unique_ptr<AVFormatContext, OutputCloser> out(rawOut);

  // Input stream index -> output stream index; -1 for streams that are not copied (data).
  std::vector<int> map(in->nb_streams, -1);
  bool hasVideo = false;
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->codec_id == AV_CODEC_ID_NONE) continue;
    hasVideo = hasVideo || par->codec_type == AVMEDIA_TYPE_VIDEO;
    AVStream* st = avformat_new_stream(out.get(), nullptr);
    if (!st || avcodec_parameters_copy(st->codecpar, par) < 0) return fail("无法创建MP4文件");
    // The FLV's codec tags mean nothing in MP4; the muxer picks its own.
    st->codecpar->codec_tag = 0;
    st->time_base = in->streams[i]->time_base;
    map[i] = st->index;
  }
  if (!hasVideo) return fail("FLV文件中没有视频");

  if ((err = avio_open(&out->pb, tempPath.c_str(), AVIO_FLAG_WRITE)) < 0) {
    return fail("无法创建MP4文件: " + AvError(err));
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  err = avformat_write_header(out.get(), &options);
  av_dict_free(&options);
  if (err < 0) return fail("无法写入MP4文件: " + AvError(err));

  std::unique_ptr<AVPacket, PacketFreer> pkt(av_packet_alloc());
  const int64_t inputSize = std::max<int64_t>(1, avio_size(in->pb));
  int lastPercent = -1;
  while (true) {
    if (cancel && *cancel) {
      r.cancelled = true;
      return fail("已取消");
    }
    err = av_read_frame(in.get(), pkt.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) return fail("读取FLV文件失败: " + AvError(err));
    const int target = pkt->stream_index < static_cast<int>(map.size()) ? map[pkt->stream_index] : -1;
    if (target < 0) {
      av_packet_unref(pkt.get());
      continue;
    }
    const int percent = static_cast<int>(100 * pkt->pos / inputSize);
    av_packet_rescale_ts(pkt.get(), in->streams[pkt->stream_index]->time_base, out->streams[target]->time_base);
    pkt->stream_index = target;
    pkt->pos = -1;
    if ((err = av_interleaved_write_frame(out.get(), pkt.get())) < 0) return fail("写入MP4文件失败: " + AvError(err));
    if (progress && percent > lastPercent && percent <= 100) {
      lastPercent = percent;
      progress(percent / 100.0);
    }
  }
  // With +faststart the trailer rewrites the whole file to put the index in front: this is
  // where a full disk shows for a second time.
  if ((err = av_write_trailer(out.get())) < 0) return fail("写入MP4文件失败: " + AvError(err));
  if (out->pb->error < 0) return fail("写入MP4文件失败: " + AvError(out->pb->error));
  if ((err = avio_closep(&out->pb)) < 0) return fail("写入MP4文件失败: " + AvError(err));
  if (!SyncFile(tempPath)) return fail("写入MP4文件失败");
  if (progress) progress(1.0);
  r.ok = true;
  return r;
}

}  // namespace

std::string Mp4PathFor(const std::string& flvPath) {
  return std::filesystem::path(flvPath).replace_extension(".mp4").string();
}

TRemuxResult RemuxFlvToMp4(const std::string& flvPath, const std::string& mp4Path,
                           const std::function<void(double)>& progress, const std::atomic<bool>* cancel) {
  // A hidden name in the same folder, so that the rename is atomic and nothing lists a half file.
  const std::filesystem::path target(mp4Path);
  const std::string tempPath = (target.parent_path() / ("." + target.filename().string() + ".part")).string();
  TRemuxResult r = Copy(flvPath, tempPath, progress, cancel);
  std::error_code ec;
  if (r.ok) {
    std::filesystem::rename(tempPath, mp4Path, ec);
    if (ec) {
      r.ok = false;
      r.error = "无法保存MP4文件: " + ec.message();
    }
  }
  if (!r.ok) std::filesystem::remove(tempPath, ec);
  return r;
}

TMp4RemuxJob::TMp4RemuxJob(std::string flvPath, std::string mp4Path, Progress progress, Done done)
    : flvPath_(std::move(flvPath)), mp4Path_(std::move(mp4Path)) {
  thread_ = std::thread([this, progress = std::move(progress), done = std::move(done)] {
    const TRemuxResult r = RemuxFlvToMp4(flvPath_, mp4Path_, progress, &cancel_);
    if (done) done(r);
    finished_ = true;
  });
}

TMp4RemuxJob::~TMp4RemuxJob() {
  cancel_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace trv
