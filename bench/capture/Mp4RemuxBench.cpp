// What the MP4 copy of a long recording costs: a 1080p FLV of H.264 and AAC (by default 30
// minutes, made by ffmpeg from a short encoded clip copied over and over) is remuxed, and the
// time is printed as a share of the recording's length.
//
//   mp4_remux_bench [minutes] [folder]
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Mp4Remux.h"

namespace {

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int minutes = argc > 1 ? std::atoi(argv[1]) : 30;
  const std::string dir = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string() + "/mp4_remux_bench";
  std::filesystem::create_directories(dir);
  const std::string clip = dir + "/clip.flv", list = dir + "/list.txt", flv = dir + "/lesson.flv";
  const std::string mp4 = trv::Mp4PathFor(flv);
  // Ten seconds of a screen-like 1080p picture at 20 pictures a second with a key frame every
  // 12 seconds as the recorder makes them, and 44.1 kHz mono sound.
  if (!std::filesystem::exists(flv)) {
    if (Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=20 -f lavfi -i "
            "sine=frequency=440:sample_rate=44100 -t 10 -c:v libx264 -preset veryfast -bf 0 -g 240 -pix_fmt yuv420p "
            "-c:a aac -ac 1 -b:a 64k -f flv '" + clip + "'") != 0)
      return 1;
    std::ofstream l(list);
    for (int i = 0; i < minutes * 6; ++i) l << "file '" << clip << "'\n";
    l.close();
    if (Run("ffmpeg -nostdin -v error -y -f concat -safe 0 -i '" + list + "' -c copy -f flv '" + flv + "'") != 0)
      return 1;
  }
  std::filesystem::remove(mp4);
  const auto t0 = std::chrono::steady_clock::now();
  const trv::TRemuxResult r = trv::RemuxFlvToMp4(flv, mp4);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok) {
    std::fprintf(stderr, "remux failed: %s\n", r.error.c_str());
    return 1;
  }
  const double length = minutes * 60.0;
  std::printf("recording %d min 1080p, FLV %.0f MB, MP4 %.0f MB\n", minutes,
              std::filesystem::file_size(flv) / 1e6, std::filesystem::file_size(mp4) / 1e6);
  std::printf("remux %.2f s = %.2f %% of the recording's length (goal < 2 %%)\n", seconds, 100 * seconds / length);
  std::filesystem::remove(mp4);
  return 0;
}
