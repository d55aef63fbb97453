// The options dialog "选项" and the hot-key dialog, opened from the real main window with its real
// wiring (TmainForm + TLessonWiring) on an X server, as a teacher uses them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QLabel>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "AppUnderTest.h"
#include "AutoStartUnit.h"
#include "ConfigUnit.h"
#include "DisplayEnvironment.h"
#include "DrawUnit.h"
#include "HotKeyConfigUnit.h"
#include "LessonWindowUnderTest.h"
#include "LessonWiring.h"
#include "RecordingControlUnit.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"
#include "mainFormUnit.h"

namespace trv::shell {
namespace {

// Initialised before main, in time for gtest, which takes global environments only until the tests
// are run.
[[maybe_unused]] auto* const g_env = test::AddDisplayEnvironment(1600, 1000, "config_form_test");

// Same wait as the shared helper, with 8 seconds as the limit unless a test gives another.
template <typename F>
bool PumpUntil(F done, int ms = 8000) {
  return test::PumpUntil(done, ms);
}

// Binary mode keeps the \r\n line ends, so a comparison is truly byte for byte. A file that cannot
// be opened reads as empty.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Types text into edit key by key, as the keyboard sends it.
void Type(QLineEdit* edit, const QString& text) {
  // The key code is 0 and the character travels as the event's text. The edit can thus refuse
  // single characters, which a plain setText would not show.
  for (QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QCoreApplication::sendEvent(edit, &release);
  }
}

// Every test begins with a fresh settings file, no autostart entry and a newly opened lesson
// window. Settings a test writes itself therefore come after the window has started, and before
// the dialog that is to read them.
class ConfigForm : public testing::Test {
 protected:
  // The order counts: removing the settings file after the microphone choice could wipe that
  // choice, and the window must open last to find both in place.
  void SetUp() override {
    std::filesystem::remove(SettingsPath());
    // A teacher who has chosen a microphone: otherwise the start opens the camera and microphone
    // options over the page.
    test::ChooseMicrophoneBeforeStart();
    // Clears an entry that an earlier test may have left, which would make later checks for its
    // absence or presence worthless.
    SetAutoStart(false, "/");
    ASSERT_TRUE(test::OpenLessonWindow(form_, wiring_));
    // Connected once the window is open, so notices shown during its start are not collected.
    QObject::connect(form_.get(), &TmainForm::NotificationShown, [this](const QString& t) { notices_ << t; });
  }
  void TearDown() override {
    // The window goes before the fixture's members do. Its notification handler writes to
    // notices_, which would otherwise be destroyed ahead of form_. wiring_ dangles from here on.
    form_.reset();
    SetAutoStart(false, "/");
  }
  wb::TWhiteboard& Board() { return wiring_->Board(); }

  // Presses "选项" (or another command that opens the dialog) and waits for the dialog.
  TConfigForm* OpenOptions(const char* action = "actOptions") {
    // Brings the enabled states up to date before isEnabled is asked; a missing or disabled
    // command gives a null dialog.
    form_->UpdateCommands();
    QAction* a = form_->Action(QLatin1String(action));
    if (!a || !a->isEnabled()) return nullptr;
    // A visible button is clicked as a user would do it; a command without one, such as a menu
    // entry, is triggered through its action.
    if (QToolButton* b = form_->Button(QLatin1String(action)); b && b->isVisible()) b->click();
    else a->trigger();
    TConfigForm* dialog = nullptr;
    // The condition also stores the dialog it finds, so a timeout leaves the pointer null and
    // callers must check it.
    PumpUntil([&] { return (dialog = test::VisibleTopLevel<TConfigForm>()) != nullptr; });
    return dialog;
  }
  // Presses a button of a dialog and waits until the dialog has gone.
  void PressAndWaitClosed(QAbstractButton* button) {
    // A QPointer, because the dialog may be deleted when it closes; it then turns null instead of
    // dangling. The assertion leaves only this helper, so the calling test goes on after a
    // failure.
    QPointer<QWidget> dialog(button->window());
    button->click();
    ASSERT_TRUE(PumpUntil([&] { return !dialog || !dialog->isVisible(); })) << "the dialog stays open";
  }
  // Draws a short stroke on section i so that a reset shows.
  void Scribble(int i) {
    // The stroke runs along y = 100 from x = 100 to 300, exactly the row that InkPixels counts.
    wb::TDrawForm* s = Board().Section(i);
    s->CanvasMouseDown(Qt::LeftButton, {}, 100, 100, 0);
    for (int x = 110; x <= 300; x += 10) s->CanvasMouseMove({}, x, 100, 0);
    s->CanvasMouseUp(Qt::LeftButton, {}, 300, 100);
  }
  // Counts the pixels of that row which are not fully transparent, giving 0 for an empty layer and
  // 201 at most.
  static int InkPixels(const wb::TDrawForm& s) {
    int n = 0;
    for (int x = 100; x <= 300; ++x) n += qAlpha(s.InkLayer.Bitmap.pixel(x, 100)) > 0 ? 1 : 0;
    return n;
  }

  std::unique_ptr<TmainForm> form_;
  TLessonWiring* wiring_ = nullptr;  // owned by the window
  QStringList notices_;
};

// Both "选项" and the menu item "设置" open the dialog with its right edge at the screen's right
// edge and its top level with the main window's top toolbar.
class ConfigFormOpen : public ConfigForm, public testing::WithParamInterface<const char*> {};

TEST_P(ConfigFormOpen, OpensAtTheScreensRightEdgeLevelWithTheTopToolbar) {
  TConfigForm* dialog = OpenOptions(GetParam());
  ASSERT_NE(dialog, nullptr) << GetParam() << " opens no options dialog";
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(dialog->TitleLabel->text(), QStringLiteral("选项"));
  EXPECT_EQ(dialog->ButtonClose->accessibleName(), QStringLiteral("关闭"));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect g = dialog->frameGeometry();
  // QRect::right() is left + width - 1 on both sides of the comparison, so equal values mean that
  // the edges really meet.
  EXPECT_EQ(g.right(), screen.right()) << "right edge";
  QWidget* toolbar = form_->findChild<QWidget*>(QStringLiteral("ToolBarTop"));
  ASSERT_NE(toolbar, nullptr);
  EXPECT_EQ(g.top(), toolbar->mapToGlobal(QPoint(0, 0)).y()) << "top";
  EXPECT_LE(g.bottom(), screen.bottom()) << "the dialog fits on the screen";
  // The size fields show only with "自定义".
  EXPECT_FALSE(dialog->EditCanvasWidth->isVisible());
  // Index 3 is the custom size. Choosing it reveals the size fields and moves the bold font from
  // the first choice to this one.
  dialog->rbCanvasSize[3]->click();
  EXPECT_TRUE(dialog->EditCanvasWidth->isVisible());
  EXPECT_TRUE(dialog->rbCanvasSize[3]->font().bold());
  EXPECT_FALSE(dialog->rbCanvasSize[0]->font().bold());
  PressAndWaitClosed(dialog->ButtonCancel);
}

INSTANTIATE_TEST_SUITE_P(Commands, ConfigFormOpen, testing::Values("actOptions", "ItemSetting"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(ConfigForm, AutoStartTickedWritesAValidEntryForThisProgramUntickedRemovesIt) {
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  // Unticked first, whatever the dialog loaded, so that the click that follows surely ticks the
  // box.
  dialog->cbAutoStarting->setChecked(false);
  dialog->cbAutoStarting->click();
  ASSERT_TRUE(dialog->cbAutoStarting->isChecked());
  PressAndWaitClosed(dialog->ButtonOK);
  EXPECT_EQ(ReadSetting(keys::AutoStarting), "1");
  ASSERT_TRUE(AutoStartEntryExists()) << AutoStartFilePath();
  const auto valid = test::RunCommand({"desktop-file-validate", AutoStartFilePath()}, 30);
  EXPECT_EQ(valid.exitCode, 0) << valid.out << valid.err;
  // The validator can exit with 0 and still print warnings, so its output has to be empty as well.
  EXPECT_EQ(valid.out + valid.err, "") << "warnings from desktop-file-validate";
  const std::string entry = FileBytes(AutoStartFilePath());
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  EXPECT_NE(entry.find("Exec=\"" + program + "\"\n"), std::string::npos) << entry;

  // A second dialog shows that the stored state is read back, and then takes the entry away again.
  dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->cbAutoStarting->isChecked());
  dialog->cbAutoStarting->click();
  PressAndWaitClosed(dialog->ButtonOK);
  EXPECT_EQ(ReadSetting(keys::AutoStarting), "0");
  EXPECT_FALSE(AutoStartEntryExists()) << "the entry stays after unticking";
}

// "取消" and "关闭" leave the settings file exactly as it was, however much was changed.
class ConfigFormDismiss : public ConfigForm, public testing::WithParamInterface<bool> {};

TEST_P(ConfigFormDismiss, LeavesTheSettingsFileByteForByte) {
  // Values that a save would tidy up: OK turns a DocWritePath of "yes" into "1", for instance.
  // Even a save without any change would therefore alter these bytes.
  const std::string before =
      "[trv_recorder]\r\nCanvasBGColor=39\r\nDocWritePath=yes\r\nCanvasSizeWidth= abc \r\nAutoStarting=0\r\n";
  {
    // Written while the window is already open, and it replaces the whole file, so only the dialog
    // opened next reads these values.
    std::ofstream out(SettingsPath(), std::ios::binary);
    out << before;
  }
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  dialog->cbAutoStarting->click();
  dialog->cbDocWritePath->click();
  dialog->rbCanvasSize[3]->click();
  Type(dialog->EditCanvasWidth, QStringLiteral("800"));
  dialog->SetCanvasColor(QColor(0, 255, 0));
  dialog->SetSaveDirectory(QString::fromStdString(test::MakeTempDir("videos")));
  // The cast gives both branches of the conditional a common pointer type.
  PressAndWaitClosed(GetParam() ? static_cast<QAbstractButton*>(dialog->ButtonCancel) : dialog->ButtonClose);
  EXPECT_EQ(FileBytes(SettingsPath()), before);
  EXPECT_FALSE(AutoStartEntryExists());
  // The file names colour 39, yet the section keeps the white it was opened with, because a
  // dismissed dialog applies nothing.
  EXPECT_EQ(Board().CurrentSection()->CanvasColor, QColor(Qt::white)) << "no section was rebuilt";
}

INSTANTIATE_TEST_SUITE_P(Buttons, ConfigFormDismiss, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Cancel" : "Close"; });

TEST_F(ConfigForm, NewCanvasColourWarnsThenEverySectionTurnsThatColour) {
  for (int i = 0; i < 3; ++i) Scribble(i);
  // Makes sure the stroke left ink at all; otherwise the zero counts after OK would prove nothing.
  ASSERT_GT(InkPixels(*Board().Section(1)), 0);
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  dialog->ButtonSelectColor->click();
  QColorDialog* colors = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (colors = test::VisibleTopLevel<QColorDialog>()) != nullptr; }));
  colors->setCurrentColor(QColor(QStringLiteral("#00ff00")));
  colors->accept();
  // The warning has to come with the choice of the colour, while the teacher can still cancel, and
  // not only on OK.
  ASSERT_TRUE(PumpUntil([&] { return notices_.contains(QString::fromUtf16(kCanvasColorWarning)); }))
      << "no warning before the sections are emptied; notices: " << notices_.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(Board().Section(1)->CanvasColor, QColor(Qt::white)) << "nothing changes before OK";
  PressAndWaitClosed(dialog->ButtonOK);
  // The colour is stored as a decimal number: green alone is 255 * 256 = 65280.
  EXPECT_EQ(ReadSetting(keys::CanvasBGColor), "65280");
  for (int i = 0; i < 3; ++i) {
    wb::TDrawForm* s = Board().Section(i);
    // Checked layer by layer: the base bitmap has the new colour, the ink layer is empty, and the
    // painted canvas shows the colour at a point away from the old stroke.
    EXPECT_EQ(s->BaseBitmap.pixelColor(500, 300), QColor(0, 255, 0)) << "section " << i;
    EXPECT_EQ(InkPixels(*s), 0) << "section " << i << " keeps its ink";
    EXPECT_EQ(s->PaintBox->Grab(QRect(0, 0, 1100, 620)).pixelColor(700, 500), QColor(0, 255, 0)) << "section " << i;
  }
  // What the teacher sees in the dock.
  QCoreApplication::processEvents();
  // Grabbing the section's own widget also covers what lies between the canvas and the screen,
  // such as a view that was not repainted.
  wb::TDrawForm* shown = Board().CurrentSection();
  const QImage seen = shown->grab().toImage();
  EXPECT_EQ(seen.pixelColor(seen.width() / 2, seen.height() / 2), QColor(0, 255, 0));
}

TEST_F(ConfigForm, OkWithoutTouchingAnythingKeepsEveryCanvas) {
  WriteSetting(keys::DocWritePath, "yes");
  Scribble(0);
  const int ink = InkPixels(*Board().Section(0));
  ASSERT_GT(ink, 0);
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->cbDocWritePath->isChecked()) << "every value but \"0\" keeps the per-page ink";
  // With no canvas change noted, OK must not rebuild the sections, and so the ink survives.
  EXPECT_FALSE(dialog->CanvasChanged());
  PressAndWaitClosed(dialog->ButtonOK);
  EXPECT_EQ(InkPixels(*Board().Section(0)), ink);
  // OK writes the settings out in their normal form even if nothing was touched: "yes" becomes
  // "1", and white is stored as 255 * 65536 + 255 * 256 + 255 = 16777215.
  EXPECT_EQ(ReadSetting(keys::DocWritePath), "1");
  EXPECT_EQ(ReadSetting(keys::CanvasBGColor), "16777215");
  EXPECT_EQ(ReadSetting(keys::CanvasSizeWidth), "1100");
}

// A click on the size choice already marked still rebuilds every section on OK, with the cursor
// choice made meanwhile; a setting that matches no cursor choice marks the first.
TEST_F(ConfigForm, ClickingTheChosenSizeRebuildsEverySectionWithTheNewCursor) {
  // No cursor choice stands for 7, so the dialog falls back to marking the first one.
  WriteSetting(keys::CursorDefault, "7");
  Scribble(0);
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->rbCursor[0]->isChecked());
  dialog->rbCursor[3]->click();
  ASSERT_TRUE(dialog->rbCanvasSize[0]->isChecked());
  // Clicking a radio button that is already checked changes no state but still emits clicked, and
  // that alone has to count as a canvas change.
  dialog->rbCanvasSize[0]->click();
  EXPECT_TRUE(dialog->CanvasChanged());
  PressAndWaitClosed(dialog->ButtonOK);
  // The setting holds the value belonging to the choice, not its index: choice 3 is stored as 5.
  EXPECT_EQ(ReadSetting(keys::CursorDefault), "5");
  EXPECT_EQ(InkPixels(*Board().Section(0)), 0) << "the section was not rebuilt";
  EXPECT_EQ(Board().Section(0)->PaintBox->cursor().shape(), Qt::BlankCursor) << "no pointer over the canvas";
}

// The folder chooser keeps a trailing "/", and the recording folder is written as shown.
TEST_F(ConfigForm, ChosenFolderKeepsATrailingSlash) {
  const QString folder = QString::fromStdString(test::MakeTempDir("lessons"));
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  dialog->ButtonSelectDirectory->click();
  QFileDialog* chooser = nullptr;
  ASSERT_TRUE(PumpUntil([&] { return (chooser = test::VisibleTopLevel<QFileDialog>()) != nullptr; }));
  EXPECT_EQ(chooser->windowTitle(), QStringLiteral("请选择视频文件存放目录"));
  chooser->setDirectory(folder);
  // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the
  // chooser's own version still runs.
  static_cast<QDialog*>(chooser)->accept();
  // The edit is filled only after the chooser has finished, so the text is waited for; it must be
  // the folder with one "/" added.
  ASSERT_TRUE(PumpUntil([&] { return dialog->EditSaveDirectory->text() == folder + QLatin1Char('/'); }))
      << dialog->EditSaveDirectory->text().toStdString();
  PressAndWaitClosed(dialog->ButtonOK);
  EXPECT_EQ(ReadSetting(keys::SaveAsDirectory), folder.toStdString() + "/");
}

// "视频水印" opens the watermark dialog "水印".
TEST_F(ConfigForm, WatermarkButtonOpensTheWatermarkDialog) {
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(dialog->ButtonWatermark->isEnabled());
  // The watermark dialog runs its own loop: it is answered from a timer inside that loop.
  bool shown = false;
  // Repeats every 50 ms, since the watermark dialog may not be visible yet at the first tick.
  // Matching the window title keeps it from rejecting some other dialog.
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == QStringLiteral("水印")) {
        shown = true;
        d->reject();
      }
  });
  answer.start(50);
  dialog->ButtonWatermark->click();
  EXPECT_TRUE(PumpUntil([&] { return shown; })) << "the watermark dialog did not open";
  answer.stop();
  // The options dialog is cancelled only if it is still showing.
  if (test::VisibleTopLevel<TConfigForm>()) PressAndWaitClosed(dialog->ButtonCancel);
}

TEST_F(ConfigForm, TickingInkSaysItTakesEffectAtTheNextStart) {
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  dialog->cbUseWindowsInk->click();
  EXPECT_TRUE(dialog->cbUseWindowsInk->isChecked());
  // The notice comes with the tick itself, before OK; the setting is checked only after OK has
  // written it.
  EXPECT_TRUE(PumpUntil([&] { return notices_.contains(QString::fromUtf16(kInkRestartNotice)); }));
  PressAndWaitClosed(dialog->ButtonOK);
  EXPECT_EQ(ReadSetting(keys::UseWindowsInk), "1");
}

TEST_F(ConfigForm, CustomSizeIsKeptWithinOneToTenThousand) {
  TConfigForm* dialog = OpenOptions();
  ASSERT_NE(dialog, nullptr);
  dialog->rbCanvasSize[3]->click();
  EXPECT_TRUE(PumpUntil([&] { return notices_.contains(QString::fromUtf16(kCanvasSizeWarning)); }))
      << "a size choice warns that the notes will be lost";
  // Emptied first, because typed characters would otherwise be added to the size already in the
  // field.
  dialog->EditCanvasWidth->clear();
  Type(dialog->EditCanvasWidth, QStringLiteral("8x00"));
  // The letter is refused while typing, which leaves 800.
  EXPECT_EQ(dialog->EditCanvasWidth->text(), QStringLiteral("800"));
  dialog->EditCanvasHeight->clear();
  // The field accepts 0; it is raised to the lower limit of 1 when OK stores it, and the sections
  // are then rebuilt as 800 by 1.
  Type(dialog->EditCanvasHeight, QStringLiteral("0"));
  PressAndWaitClosed(dialog->ButtonOK);
  EXPECT_EQ(ReadSetting(keys::CanvasSizeStyle), "3");
  EXPECT_EQ(ReadSetting(keys::CanvasSizeWidth), "800");
  EXPECT_EQ(ReadSetting(keys::CanvasSizeHeight), "1");
  EXPECT_EQ(Board().Section(2)->BaseBitmap.size(), QSize(800, 1));
}

// Text that is no number, such as "2a5" or nothing, gives the fallback passed in, here 1100 or 20.
// Numbers are clamped instead: 0 becomes 1, and 99999 becomes 10000 for a side but 60 for a rate.
// Blanks around a number are ignored, so " 640 " stays 640 as a side.
TEST(ConfigValues, TypedNumbersAreStoredWithinTheirRanges) {
  const struct {
    const char* typed;
    std::string side, rate;
  } cases[] = {{"2a5", "1100", "20"}, {"0", "1", "1"}, {"99999", "10000", "60"}, {"", "1100", "20"}, {" 640 ", "640", "60"}};
  for (const auto& c : cases) {
    EXPECT_EQ(CanvasSideText(QString::fromUtf8(c.typed), 1100), c.side) << "side " << c.typed;
    EXPECT_EQ(RecordingValueText(QString::fromUtf8(c.typed), 20), c.rate) << "rate " << c.typed;
  }
}

// Both buttons open the same form class, showing either the tablet page or the advanced page. The
// result is null if no dialog appears in time, and the options dialog stays open beneath it.
THotKeyConfigForm* OpenHotKeys(TConfigForm* options, bool advanced) {
  (advanced ? options->ButtonAdvanced : options->ButtonHotKey)->click();
  THotKeyConfigForm* dialog = nullptr;
  PumpUntil([&] { return (dialog = test::VisibleTopLevel<THotKeyConfigForm>()) != nullptr; });
  return dialog;
}

TEST_F(ConfigForm, HotKeyPageSavesOnlyTheTabletButtons) {
  TConfigForm* options = OpenOptions();
  ASSERT_NE(options, nullptr);
  THotKeyConfigForm* keysForm = OpenHotKeys(options, false);
  ASSERT_NE(keysForm, nullptr);
  EXPECT_EQ(keysForm->TitleLabel->text(), QStringLiteral("专用手写板快捷键设置"));
  // Seven entries, the first of them blank for a button without a command.
  EXPECT_EQ(keysForm->cbHotkeyUp->count(), 7);
  EXPECT_EQ(keysForm->cbHotkeyUp->itemText(0), QString());
  keysForm->cbHotkeyUp->setCurrentText(QStringLiteral("橡皮"));
  keysForm->cbHotkeyDown->setCurrentIndex(0);
  PressAndWaitClosed(keysForm->ButtonOK);
  // The default "none" tells a key that was never written from one that was stored, which is how
  // the untouched advanced page is recognised below.
  EXPECT_EQ(ReadSetting(keys::HotkeyUp, "none"), "橡皮");
  EXPECT_EQ(ReadSetting(keys::HotkeyDown, "none"), "");
  EXPECT_EQ(ReadSetting(keys::ScreenFPS, "none"), "none") << "the advanced page was not shown";
  PressAndWaitClosed(options->ButtonCancel);
}

// "取消" and "关闭" of the hot-key dialog write nothing, on either page.
TEST_F(ConfigForm, HotKeyDialogCancelAndCloseWriteNothing) {
  const std::string before = FileBytes(SettingsPath());
  TConfigForm* options = OpenOptions();
  ASSERT_NE(options, nullptr);
  // All four pairs of page and button run in one options dialog, each with a newly opened form.
  for (bool advanced : {false, true})
    for (bool cancel : {false, true}) {
      THotKeyConfigForm* form = OpenHotKeys(options, advanced);
      ASSERT_NE(form, nullptr);
      // Both pages' fields are changed each time, including those of the page not shown, so a
      // stray save of either would alter the file.
      form->cbHotkeyUp->setCurrentIndex(2);
      form->EditScreenFPS->setText(QStringLiteral("30"));
      PressAndWaitClosed(cancel ? static_cast<QAbstractButton*>(form->ButtonCancel) : form->ButtonClose);
    }
  PressAndWaitClosed(options->ButtonCancel);
  // Compared after the options dialog is cancelled too, so a late write by that dialog would also
  // be noticed.
  EXPECT_EQ(FileBytes(SettingsPath()), before);
}

// "高级选项": digits only, "确定" writes the frame rate, and the next recording uses it.
TEST_F(ConfigForm, AdvancedFrameRateReachesTheRecording) {
  const std::string folder = test::MakeTempDir("videos");
  WriteSetting(keys::SaveAsDirectory, folder);
  // A value for the page that stays hidden; it must still be there after the advanced page is
  // saved.
  WriteSetting(keys::HotkeyUp, "钢笔");
  TConfigForm* options = OpenOptions();
  ASSERT_NE(options, nullptr);
  THotKeyConfigForm* advanced = OpenHotKeys(options, true);
  ASSERT_NE(advanced, nullptr);
  EXPECT_EQ(advanced->TitleLabel->text(), QStringLiteral("高级选项"));
  // No frame rate or key frame interval has been stored yet, so the fields show the defaults 20
  // and 12.
  EXPECT_EQ(advanced->EditScreenFPS->text(), QStringLiteral("20"));
  EXPECT_EQ(advanced->EditKeyFrame->text(), QStringLiteral("12"));
  // Halving odd widths and heights can shift a centre by a pixel in each direction, hence the
  // tolerance of 2.
  const QPoint centre = form_->frameGeometry().center() - advanced->frameGeometry().center();
  EXPECT_LE(centre.manhattanLength(), 2) << "centred on the main window";
  advanced->EditScreenFPS->clear();
  // Typed key by key the "a" is dropped and 25 remains, unlike the whole text "2a5", which would
  // give the fallback.
  Type(advanced->EditScreenFPS, QStringLiteral("2a5"));
  EXPECT_EQ(advanced->EditScreenFPS->text(), QStringLiteral("25"));
  PressAndWaitClosed(advanced->ButtonOK);
  // The advanced page has saved with its own OK, so cancelling the options dialog must not undo
  // its values.
  PressAndWaitClosed(options->ButtonCancel);
  EXPECT_EQ(ReadSetting(keys::ScreenFPS), "25");
  // Fields left alone are written as well, with the defaults they showed.
  EXPECT_EQ(ReadSetting(keys::CameraFPS), "20");
  EXPECT_EQ(ReadSetting(keys::KeyFrameInterval), "12");
  EXPECT_EQ(ReadSetting(keys::HotkeyUp), "钢笔") << "the hot-key page was not shown";

  TRecordingControl& recording = wiring_->Recording();
  form_->UpdateCommands();
  // The class is begun first and given a moment to settle before the recording starts.
  form_->Action(QStringLiteral("actBeginClassRoom"))->trigger();
  test::Pump(300);
  recording.BeginRecord();
  ASSERT_TRUE(recording.IsRecording());
  test::Pump(3000);
  // The file is examined only after the recording has stopped; its name must then be known.
  recording.StopRecording();
  const std::string file = recording.LastFileName().toStdString();
  ASSERT_FALSE(file.empty());
  const auto streams = test::ProbeStreams(file);
  ASSERT_FALSE(streams.empty());
  bool video = false;
  for (const auto& s : streams)
    if (s.Get("codec_type") == "video") {
      video = true;
      // ffprobe reports the average rate as a fraction, so 25 pictures per second reads "25/1";
      // the old default would read "20/1".
      EXPECT_EQ(s.Get("avg_frame_rate"), "25/1") << file;
    }
  EXPECT_TRUE(video) << "no video stream in " << file;
  // The frame rate comes from the stream's description, so a full decode is needed to show that
  // the pictures and sound themselves are intact.
  EXPECT_EQ(test::DecodeErrors(file), "");
}

}  // namespace
}  // namespace trv::shell
