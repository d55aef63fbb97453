#!/usr/bin/env bash
# Installs what trvRecorder needs to build, run and test on Debian 12.
# Idempotent: packages already present are skipped, apt-get runs only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev
  # toolkit
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libgl1-mesa-dri
  # web pages inside the program (cloud documents, resource library)
  qt6-webengine-dev
  # Chinese labels in the toolkit's own dialogs (colour, folder, file)
  qt6-translations-l10n
  # media
  libx264-dev libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libyuv-dev libjpeg62-turbo-dev zlib1g-dev libpulse-dev libv4l-dev libsodium-dev libssl-dev
  # lesson files (ZIP packages of PNG pictures)
  libzip-dev libpng-dev
  # X11
  libx11-dev libxcb1-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxcb-xtest0-dev libxcb-randr0-dev
  libxcb-shape0-dev libxcb-keysyms1-dev libxcb-icccm4-dev libxcb-ewmh-dev libxcb-res0-dev
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  # stacks of a test that is about to time out
  gdb
  xvfb xauth x11-utils xdotool imagemagick
  pulseaudio pulseaudio-utils sox ffmpeg
  nginx libnginx-mod-rtmp
  at-spi2-core python3-pyatspi dbus-x11 python3
  poppler-utils
  # a small filesystem of our own for the tests of a disk that fails at the flush
  libfuse3-dev
  fonts-noto-cjk
  # desktop integration, windows with and without a compositor, the clipboard
  xcompmgr xclip desktop-file-utils
  # pages opened in the desktop browser (xdg-open), and curl for the update tests and benchmark
  xdg-utils curl
  # the calculator of the teaching-aid panel
  x11-apps
  # documents and formulas
  libpoppler-qt6-dev libreoffice-core libreoffice-writer libreoffice-impress libreoffice-calc
  texlive-latex-base openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# the packaged nginx starts a system server on port 80; tests run their own on free ports
if command -v systemctl >/dev/null 2>&1; then $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true; fi
exit 0
