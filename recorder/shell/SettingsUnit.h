#pragma once
// The settings store: one INI file with the single section [trv_recorder], every value a
// string. The file is parsed once and kept in memory; every write replaces the file atomically
// and updates the copy. A read checks the file's identity (inode, size, times) with one stat()
// and parses it again only when another process (a second copy of the program, the updater)
// replaced or changed it. Safe to call from any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace trv {

// ${TRV_CONFIG_DIR:-${XDG_CONFIG_HOME:-~/.config}}/trvOnline.ini
std::string SettingsPath();

// The value of key (looked up without regard to case), or def when the key or the file is
// absent. An existing key with an empty value gives "".
std::string ReadSetting(std::string_view key, std::string_view def = {});

// Writes key=value and replaces the file atomically. Returns false, writing nothing, when the
// value or key holds a line break (it could smuggle other keys into the file), when the key is
// empty or holds '=' or '[', or when the file cannot be written.
bool WriteSetting(std::string_view key, std::string_view value);

// Listeners hear the key of every value that changed, whether this process wrote it or another
// process changed the file (seen at the next read or RefreshSettings()). They are called on the
// thread that wrote or noticed the change, never while the store is locked, so they may read
// settings; a listener that touches widgets must hand the work to its own thread.
using SettingsListener = std::function<void(std::string_view key)>;
int SubscribeSettings(SettingsListener listener);
// After it returns the listener is not running and is never called again.
void UnsubscribeSettings(int id);

// Looks at the file now and announces what another process changed. For a file watcher.
void RefreshSettings();

// How often the file was parsed, and how often a value was read, in this process; for
// measurements (each read parsed the file while there was no copy in memory).
uint64_t SettingsParseCount();
uint64_t SettingsReadCount();

// Integer readers: the value as a signed 32-bit integer, or def when missing or not an integer.
int32_t ParseIntDef(std::string_view text, int32_t def);
int32_t ReadSettingInt(std::string_view key, int32_t def);

// A whole number within [lo, hi]: text that is no integer gives def, a number outside the range
// is clamped to it (a width of "0" would give an empty canvas, "99999" a canvas of gigabytes).
int32_t ClampSettingInt(std::string_view text, int32_t def, int32_t lo, int32_t hi);

// The clamped values, each read where it is used.
inline constexpr int32_t kMaxCanvasSide = 10000;
int32_t ReadCanvasSizeWidth();    // CanvasSizeWidth, 1..10000, default 1100
int32_t ReadCanvasSizeHeight();   // CanvasSizeHeight, 1..10000, default 620
int32_t ReadScreenFPS();          // pictures per second of the screen, 1..60, default 20
int32_t ReadCameraFPS();          // pictures per second of the camera, 1..60, default 20
int32_t ReadKeyFrameInterval();   // seconds between key frames, 1..60, default 12
int32_t ReadMasterAlpha();        // watermark opacity, 1..255, default 255

// Ink kept on document pages: on for every value but "0" (a missing key is on). The options
// show it the same way, so confirming them never turns it off unasked.
bool DocWritePathOn(std::string_view value);
bool ReadDocWritePath();

// A flag that is on only when exactly "1".
bool ReadSettingFlag(std::string_view key, std::string_view def = "0");
// A flag that is on unless exactly "0" (DocWritePath, BGGridDisplay).
bool ReadSettingFlagUnlessZero(std::string_view key, std::string_view def);

// Canvas colour: the fallback 39, and a stored 39, mean white (16777215).
int32_t ReadCanvasBGColor();

// Canvas cursor style; a missing key behaves like "3".
std::string ReadCursorDefault();

// The pen as a fresh settings file gives it: 2 pixels, black (0). These are the only defaults
// of the pen; every reader goes through the two functions below.
inline constexpr int32_t kDefaultPenSize = 2;
inline constexpr int32_t kDefaultPenColor = 0;
// PenSize, kept in a byte as the popup and the ink width expect (1..255).
uint8_t ReadPenSize();
// penColor, a Windows colour value (0x00BBGGRR).
int32_t ReadPenColor();

// Key names. Keys marked "own" are this system's additions (see README.md).
namespace keys {
inline constexpr std::string_view PenSize = "PenSize";
inline constexpr std::string_view PenColor = "penColor";
inline constexpr std::string_view UseWindowsInk = "UseWindowsInk";
inline constexpr std::string_view CursorDefault = "CursorDefault";
inline constexpr std::string_view CanvasBGColor = "CanvasBGColor";
inline constexpr std::string_view CanvasSizeStyle = "CanvasSizeStyle";
inline constexpr std::string_view CanvasSizeWidth = "CanvasSizeWidth";
inline constexpr std::string_view CanvasSizeHeight = "CanvasSizeHeight";
inline constexpr std::string_view CanvasWidth = "CanvasWidth";
inline constexpr std::string_view CanvasHeight = "CanvasHeight";
inline constexpr std::string_view CanvasDefault = "CanvasDefault";
inline constexpr std::string_view AutoScaleImage = "AutoScaleImage";
inline constexpr std::string_view BGGridDisplay = "BGGridDisplay";
inline constexpr std::string_view BGGridWidth = "BGGridWidth";
inline constexpr std::string_view BGGridHeight = "BGGridHeight";
inline constexpr std::string_view DocWritePath = "DocWritePath";
inline constexpr std::string_view LogoFile = "LogoFile";
inline constexpr std::string_view LogoFileLocation = "LogoFileLocation";
inline constexpr std::string_view MasterAlpha = "MasterAlpha";
inline constexpr std::string_view Win7BasicColorMode = "Win7BasicColorMode";
inline constexpr std::string_view UACMode = "UACMode";
inline constexpr std::string_view AutoStarting = "AutoStarting";
inline constexpr std::string_view HotkeyUp = "cbHotkeyUp";
inline constexpr std::string_view HotkeyDown = "cbHotkeyDown";
inline constexpr std::string_view SaveAsDirectory = "SaveAsDirectory";
inline constexpr std::string_view ScreenFPS = "ScreenFPS";
inline constexpr std::string_view CameraFPS = "CameraFPS";
inline constexpr std::string_view KeyFrameInterval = "KeyFrameInterval";
inline constexpr std::string_view CaptureDirectSoundGUID = "CaptureDirectSoundGUID";
inline constexpr std::string_view CaptureDirectSoundIndex = "CaptureDirectSoundIndex";
inline constexpr std::string_view CaptureDirectSoundName = "CaptureDirectSoundName";
inline constexpr std::string_view CaptureVideoIndex = "CaptureVideoIndex";
inline constexpr std::string_view CaptureVideoName = "CaptureVideoName";
inline constexpr std::string_view CaptureVideoWidth = "CaptureVideoWidth";
inline constexpr std::string_view CaptureVideoHeight = "CaptureVideoHeight";
inline constexpr std::string_view AutoShowCaptureVideo = "AutoShowCaptureVideo";
inline constexpr std::string_view AutoShowCaptureVideoIn = "AutoShowCaptureVideoIn";
inline constexpr std::string_view AutoUseHighQualityAudio = "AutoUseHighQualityAudio";
inline constexpr std::string_view HighCameraIndex = "HighCameraIndex";
inline constexpr std::string_view HighCameraName = "HighCameraName";
inline constexpr std::string_view HighCameraWidth = "HighCameraWidth";
inline constexpr std::string_view HighCameraHeight = "HighCameraHeight";
inline constexpr std::string_view EquationExFormLeft = "EquationExFormLeft";
inline constexpr std::string_view EquationExFormTop = "EquationExFormTop";
inline constexpr std::string_view ItemSaveRecentlyLatex = "ItemSaveRecentlyLatex";
inline constexpr std::string_view ItemSaveRecentlyLatexValue = "ItemSaveRecentlyLatexValue";
inline constexpr std::string_view ItemTransparentUsed = "ItemTransparentUsed";

// own: addresses the program uses, empty by default
inline constexpr std::string_view LiveAddress = "LiveAddress";
inline constexpr std::string_view ProductWebSite = "ProductWebSite";
inline constexpr std::string_view UpdateServer = "UpdateServer";
inline constexpr std::string_view CloudServer = "CloudServer";
inline constexpr std::string_view HelpAddress = "HelpAddress";
inline constexpr std::string_view InfoSite = "InfoSite";
inline constexpr std::string_view ResourceAddress = "ResourceAddress";
// own: download pages offered by the help menu, empty by default
inline constexpr std::string_view TabletDriverAddress = "TabletDriverAddress";
inline constexpr std::string_view PlayerAddress = "PlayerAddress";
inline constexpr std::string_view InkDriverAddress = "InkDriverAddress";
// own: the tablet's two buttons as X key names (the tablet's own virtual keys have no X key)
inline constexpr std::string_view TabletHotKeyUp = "TabletHotKeyUp";
inline constexpr std::string_view TabletHotKeyDown = "TabletHotKeyDown";
}  // namespace keys

}  // namespace trv
