// The section window and the whiteboard commands in-process (Qt's offscreen platform): section
// list rules, area tools, highlighter, pressure, document pages, clear screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>
#include <string>

#include <QAbstractButton>

#include "WbTestApp.h"
#include "InkBitmapFile.h"
#include "LineSizeBoxUnit.h"
#include "Paths.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"

using namespace trv::wb;

namespace {

// Drives a TWhiteboard in-process through its commands and the canvas mouse handlers, then judges
// the result mainly by counting inked pixels. The fixture writes the canvas and pen settings,
// builds the board on a small dock widget and diverts questions, errors and notices into string
// lists that the tests read back. Gestures go to the section that is current at that moment, so a
// section or page switch changes which ink the next check sees. Undo counts separate actions that
// record a step from those that do not.
const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenAppEnvironment<QApplication>);

// QRgb order, with alpha in the top byte and red next. The PenColor setting is the other way
// round, with red in the lowest byte, so the two are not interchangeable.
constexpr QRgb kRed = 0xFFFF0000;

// Counts pixels with any alpha at all, so faint antialiased edges count too. QRect's bottom and
// right are inclusive: QRect(20, 35, 180, 10) covers columns 20 to 199 and rows 35 to 44. Nothing
// is clipped, so the rectangle must lie inside the image.
int CountInk(const QImage& img, const QRect& r) {
  int n = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += qAlpha(img.pixel(x, y)) > 0 ? 1 : 0;
  return n;
}

class Board : public ::testing::Test {
 protected:
  // The settings go in before the board is built and first shown, so that the sections it starts
  // with already get the small canvas and the red pen.
  void SetUp() override {
    // Small canvases keep hundreds of sections cheap.
    trv::WriteSetting(trv::keys::CanvasSizeStyle, "3");
    trv::WriteSetting(trv::keys::CanvasSizeWidth, "320");
    trv::WriteSetting(trv::keys::CanvasSizeHeight, "240");
    trv::WriteSetting(trv::keys::PenColor, "255");  // red ink stands out from the white page
    dock.resize(400, 300);
    board = std::make_unique<TWhiteboard>(&dock);
    // Reads answer when the question is asked, so a test can switch between Yes and No midway.
    board->Confirm = [this](const QString& text, bool, TConfirmIcon) {
      questions << text;
      return answer;
    };
    board->ShowError = [this](const QString& text) { errors << text; };
    board->ShowSystemMessage = [this](const QString& text, const QString&) { notices << text; };
    dock.show();
    board->FirstShow();
  }
  // Looks the section up on each call. After a switch it means the new section, and there must be
  // a current one because the pointer is not checked.
  TDrawForm& Form() { return *board->CurrentSection(); }
  QImage& Ink() { return Form().InkLayer.Bitmap; }
  // One whole gesture: press, a move to the midpoint, a move to the end, release. From (20, 40) to
  // (200, 40) the midpoint is (110, 40). With an area tool active the same gesture spans the area
  // from corner a to corner b. The release carries no pressure.
  void Stroke(QPoint a, QPoint b, int pressure = 0) {
    Form().CanvasMouseDown(Qt::LeftButton, {}, a.x(), a.y(), pressure);
    Form().CanvasMouseMove({}, (a.x() + b.x()) / 2, (a.y() + b.y()) / 2, pressure);
    Form().CanvasMouseMove({}, b.x(), b.y(), pressure);
    Form().CanvasMouseUp(Qt::LeftButton, {}, b.x(), b.y());
  }

  // Declared before board, so it is destroyed after the board that was built on it.
  QWidget dock;
  std::unique_ptr<TWhiteboard> board;
  bool answer = true;
  QStringList questions, errors, notices;
};

// A new caption takes its number from the section count, not from the captions in use. Deleting
// the second of three leaves 1 and 3; the added section is the third, so it is called 3 as well
// and the caption appears twice.
TEST_F(Board, CaptionsAreNeverRenumbered) {
  ASSERT_EQ(board->SectionCount(), 3);
  board->ListClick(1);
  board->actDeleteExecute();
  EXPECT_EQ(questions.last(), QStringLiteral("确定删除[ 第 2 节 ]吗？"));
  board->actAddExecute();
  EXPECT_EQ(board->Caption(0), QStringLiteral("第 1 节"));
  EXPECT_EQ(board->Caption(1), QStringLiteral("第 3 节"));
  EXPECT_EQ(board->Caption(2), QStringLiteral("第 3 节"));
}

TEST_F(Board, DeletingSelectsTheNeighbourAndNeedsTwoSections) {
  board->ListClick(2);
  board->actDeleteExecute();
  EXPECT_EQ(board->SelectedIndex(), 1) << "the last one goes: the one before it is shown";
  // The refused deletion must leave two sections, otherwise the confirmed one below would not end
  // at exactly one.
  answer = false;
  board->actDeleteExecute();
  EXPECT_EQ(board->SectionCount(), 2) << "No keeps it";
  answer = true;
  board->actDeleteExecute();
  EXPECT_EQ(board->SectionCount(), 1);
  EXPECT_FALSE(board->actDeleteEnabled());
  EXPECT_FALSE(board->actPrevSectionEnabled());
}

TEST_F(Board, SectionLimit) {
  while (board->SectionCount() < 255) board->actAddExecute();
  // Selecting the first section rules out position as the reason for next being off; only the
  // count is left.
  board->ListClick(0);
  EXPECT_FALSE(board->actNextSectionEnabled()) << "255 sections: next is off even on the first";
  board->actAddExecute();
  EXPECT_EQ(board->SectionCount(), 256) << "the section menu can still add the 256th";
  // The refused add leaves the count alone and reports once. A single entry in errors also shows
  // that the 253 adds from 3 to 256 raised none.
  board->actAddExecute();
  EXPECT_EQ(board->SectionCount(), 256);
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], QStringLiteral("课件小节数过多，新建失败。"));
}

// Next on index 2 of three sections has nowhere to go, so it appends a section and selects it:
// count 4, index 3.
TEST_F(Board, NextAtTheLastSectionAddsOne) {
  board->ListClick(2);
  board->actNextSectionExecute();
  EXPECT_EQ(board->SectionCount(), 4);
  EXPECT_EQ(board->SelectedIndex(), 3);
}

// Measures line thickness as the inked pixels in a one-pixel-wide column at x 100. The strokes lie
// 80 rows apart and each column is 20 high, so neither stroke leaks into the other's count.
TEST_F(Board, PressurePenFollowsTabletPressure) {
  Stroke({20, 40}, {200, 40}, 0);
  Stroke({20, 120}, {200, 120}, 4);
  const int mouse = CountInk(Ink(), QRect(100, 30, 1, 20));
  const int tablet = CountInk(Ink(), QRect(100, 110, 1, 20));
  EXPECT_LE(mouse, 3);
  EXPECT_GE(tablet, mouse + 2);
}

TEST_F(Board, HighlighterPreviewsAndThenInksTranslucently) {
  board->HighlighterExecute();
  Form().CanvasMouseDown(Qt::LeftButton, {}, 40, 60, 0);
  Form().CanvasMouseMove({}, 200, 60, 0);
  EXPECT_EQ(CountInk(Ink(), QRect(40, 50, 160, 20)), 0) << "only the preview while dragging";
  Form().CanvasMouseUp(Qt::LeftButton, {}, 200, 60);
  // One pass would leave alpha 100. A second pass over it gives 100 + 100 * 155 / 255, about 161,
  // which is why the value must lie strictly between 100 and 255.
  const QRgb c = Ink().pixel(120, 60);
  EXPECT_GT(qAlpha(c), 100) << "two passes of alpha 100";
  EXPECT_LT(qAlpha(c), 255);
  EXPECT_EQ(Form().ObjectLayer->UndoCount(), 1);
}

TEST_F(Board, AreaEraserIsNotRecordedSoUndoGoesBackBeforeTheLastStroke) {
  Stroke({20, 40}, {200, 40});
  Stroke({20, 80}, {200, 80});
  // Erasing adds no undo step, so the count stays at the two strokes. One undo therefore takes
  // back the erasure and the second stroke together.
  board->AreaEraserExecute();
  Stroke({10, 10}, {300, 200});
  EXPECT_EQ(CountInk(Ink(), QRect(10, 10, 290, 190)), 0);
  EXPECT_EQ(Form().ObjectLayer->UndoCount(), 2);
  board->UndoExecute();
  EXPECT_GT(CountInk(Ink(), QRect(20, 35, 180, 10)), 100) << "the state after the first stroke";
  EXPECT_EQ(CountInk(Ink(), QRect(20, 75, 180, 10)), 0);
}

TEST_F(Board, SmallFloatingAreaIsDroppedBackByDoubleClick) {
  // Set straight in the bitmap, which records no undo step. The count of 1 at the end thus comes
  // from dropping the area alone.
  Ink().setPixel(52, 52, kRed);
  board->AreaMoveExecute();
  Stroke({50, 50}, {55, 55});
  ASSERT_TRUE(Form().FloatLayer.Visible);
  // The far edge is exclusive: 50 to 55 gives 5 pixels, not 6.
  EXPECT_EQ(Form().FloatLayer.Bitmap.size(), QSize(5, 5));
  EXPECT_EQ(Ink().pixel(52, 52), 0u) << "cut out of the ink";
  EXPECT_EQ(board->Tool.ToolMode, ToolNone);
  // Dragged by its body 30 pixels right, then dropped.
  Form().CanvasMouseDown(Qt::LeftButton, {}, 52, 52, 0);
  // Moving the hand from x 52 to 82 shifts the area by 30, so the red pixel from (52, 52) must
  // land on (82, 52).
  Form().CanvasMouseMove({}, 82, 52, 0);
  Form().CanvasMouseUp(Qt::LeftButton, {}, 82, 52);
  Form().CanvasDoubleClick();
  EXPECT_FALSE(Form().FloatLayer.Visible);
  EXPECT_EQ(Ink().pixel(82, 52), kRed);
  EXPECT_EQ(Form().ObjectLayer->UndoCount(), 1) << "dropping records the ink";
}

TEST_F(Board, CtrlCornerDragOfTheFloatingAreaKeepsItsCentre) {
  Ink().fill(kRed);
  board->AreaMoveExecute();
  Stroke({100, 100}, {160, 140});  // centre (130, 120)
  Form().CanvasMouseDown(Qt::LeftButton, Qt::ControlModifier, 160, 140, 0);
  // The corner moves by (20, 10) and with Ctrl the opposite corner mirrors it. The left edge goes
  // from 100 to 80 and the right from 160 to 180, so the width grows from 60 to 100 while the
  // centre stays at 130. Without mirroring the width would be 80.
  Form().CanvasMouseMove(Qt::ControlModifier, 180, 150, 0);
  Form().CanvasMouseUp(Qt::LeftButton, Qt::ControlModifier, 180, 150);
  const QRectF r = Form().FloatLayer.Location;
  EXPECT_DOUBLE_EQ(r.center().x(), 130);
  EXPECT_DOUBLE_EQ(r.center().y(), 120);
  EXPECT_DOUBLE_EQ(r.width(), 100);
}

TEST_F(Board, AreaCopyPutsWhatTheCanvasShowsOnTheClipboard) {
  Stroke({20, 40}, {200, 40});
  board->AddShape(KindRect, 0);
  Form().CanvasMouseDown(Qt::LeftButton, {}, 60, 60, 0);
  Form().CanvasMouseMove({}, 120, 120, 0);
  Form().CanvasMouseUp(Qt::LeftButton, {}, 120, 120);
  board->AreaCopyExecute();
  // The copied area starts at (10, 10), so clipboard coordinates are canvas coordinates minus 10.
  // The stroke at y 40 is found at y 30 and the rectangle's edge at x 60 near x 50.
  Stroke({10, 10}, {150, 150});
  const QImage clip = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(clip.size(), QSize(140, 140));
  // Loose limits, because antialiasing mixes the red lines with the white canvas.
  auto reddish = [&](int x, int y) {
    const QRgb c = clip.pixel(x, y);
    return qRed(c) > 200 && qGreen(c) < 160 && qBlue(c) < 160;
  };
  EXPECT_TRUE(reddish(100, 30)) << "the ink stroke at y 40";
  EXPECT_TRUE(reddish(50, 80) || reddish(49, 80)) << "the rectangle's left edge at x 60";
  EXPECT_FALSE(reddish(80, 80)) << "the background inside it";
  EXPECT_EQ(qRed(clip.pixel(5, 5)), 255) << "white canvas";
  EXPECT_EQ(notices.value(0), QStringLiteral("区域图像已复制"));
  EXPECT_EQ(board->Tool.ToolMode, ToolObject);
}

// Clearing ink and objects is a single undo step: one undo must bring back both the stroke and the
// ellipse.
TEST_F(Board, EscClearsInkAndObjectsAndUndoBringsThemBack) {
  Stroke({20, 40}, {200, 40});
  board->AddShape(KindEllipse, 0);
  Form().CanvasMouseDown(Qt::LeftButton, {}, 60, 60, 0);
  Form().CanvasMouseMove({}, 120, 120, 0);
  Form().CanvasMouseUp(Qt::LeftButton, {}, 120, 120);
  board->KeyUp(Qt::Key_Escape);
  EXPECT_TRUE(questions.isEmpty()) << "no question";
  EXPECT_EQ(CountInk(Ink(), Ink().rect()), 0);
  EXPECT_TRUE(Form().ObjectLayer->Objects().empty());
  ASSERT_TRUE(board->UndoEnabled());
  board->UndoExecute();
  EXPECT_GT(CountInk(Ink(), QRect(20, 35, 180, 10)), 100);
  EXPECT_EQ(Form().ObjectLayer->Objects().size(), 1u);
}

// Each page has its own ink, which is put away on leaving the page and fetched on return. The
// strokes use rows 40, 80 and 160, so a count over ten rows tells which page's ink is showing.
TEST_F(Board, DocumentPagesKeepTheirInkAlsoAfterACanvasReset) {
  const std::string dir = trv::test::MakeTempDir("pages");
  TDrawForm& f = Form();
  for (int n = 1; n <= 3; ++n) {
    QImage page(64, 48, QImage::Format_RGB32);
    page.fill(Qt::gray);
    const std::string file = dir + "/p" + std::to_string(n) + ".png";
    ASSERT_TRUE(page.save(QString::fromStdString(file)));
    f.PageImages.push_back(file);
  }
  // Page numbers start at 1, and the pictures have to be in the list before the document bar is
  // expected to show.
  f.PageNumber = 1;
  EXPECT_TRUE(board->DocumentBarVisible());
  Stroke({20, 40}, {200, 40});  // page 1
  board->DocNextStep();
  EXPECT_EQ(CountInk(Ink(), Ink().rect()), 0) << "page 2 starts empty";
  Stroke({20, 80}, {200, 80});  // page 2
  board->DocPreviousStep();
  EXPECT_GT(CountInk(Ink(), QRect(20, 35, 180, 10)), 100) << "page 1's ink is back";
  EXPECT_EQ(CountInk(Ink(), QRect(20, 75, 180, 10)), 0);

  // A reset on page 2 must not file page 2's new ink as page 1.
  board->DocNextStep();
  // The reset throws away the ink of all pages but the section stays on page 2. What is written
  // next must be filed under page 2, so going back shows an empty page 1.
  f.ResetCanvas(320, 240, Qt::white);
  Stroke({20, 160}, {200, 160});  // page 2 after the reset
  board->DocPreviousStep();
  EXPECT_EQ(CountInk(Ink(), Ink().rect()), 0) << "page 1 lost its ink with the reset, and got none of page 2";
  board->DocNextStep();
  EXPECT_GT(CountInk(Ink(), QRect(20, 155, 180, 10)), 100) << "page 2 kept what was written after the reset";
}

TEST_F(Board, CorruptPerPageInkFileKeepsThePageEmpty) {
  const std::string dir = trv::test::MakeTempDir("pages");
  TDrawForm& f = Form();
  // The page pictures do not exist; turning pages has to work regardless.
  for (int n = 1; n <= 2; ++n) f.PageImages.push_back(dir + "/missing" + std::to_string(n) + ".png");
  f.PageNumber = 1;
  Stroke({20, 40}, {200, 40});
  // Kept so that the test can name this page's ink file after leaving it, and check later that the
  // same layer comes back.
  TRulerLayer* page1 = f.ObjectLayer;
  board->DocNextStep();
  // Overwritten while page 2 is showing, after page 1's ink was put away. The content begins with
  // the BM signature of a bitmap but has no usable header after it. The unreadable file must give
  // a blank 320 x 240 ink rather than a null or wrongly sized image.
  ASSERT_TRUE(trv::wb::WriteFileAtomically(f.InkFileName(*page1), QByteArray("BMgarbage")));
  board->DocPreviousStep();
  EXPECT_EQ(f.ObjectLayer, page1);
  EXPECT_EQ(Ink().size(), QSize(320, 240));
  EXPECT_EQ(CountInk(Ink(), Ink().rect()), 0);
}

// A size picked in the popup makes the pen fixed and is also stored in the settings. The stroke
// has to be checked before the section switch, because Ink() then belongs to the other section and
// the pen is back to pressure.
TEST_F(Board, PenSizeFromThePopupGivesAFixedPenUntilThePenCommand) {
  board->ShowPenSizePopup(nullptr);
  ASSERT_NE(board->PenSizePopup(), nullptr);
  board->PenSizePopup()->SizeButton(5)->click();
  EXPECT_EQ(board->Tool.PenKind, PenFixed);
  EXPECT_EQ(board->Tool.PenSize, 5);
  EXPECT_EQ(trv::ReadSetting(trv::keys::PenSize), "5");
  Stroke({20, 40}, {200, 40});
  EXPECT_GE(CountInk(Ink(), QRect(100, 30, 1, 20)), 5);
  board->ListClick(1);
  EXPECT_EQ(board->Tool.PenKind, PenPressure) << "a section switch runs the pen command";
}

TEST_F(Board, ColourButtonsSetThePenColourAndRecolourTheCurrentObject) {
  board->AddShape(KindRect, 0);
  Form().CanvasMouseDown(Qt::LeftButton, {}, 60, 60, 0);
  Form().CanvasMouseMove({}, 120, 120, 0);
  Form().CanvasMouseUp(Qt::LeftButton, {}, 120, 120);
  // Looks the command up by its name. A renamed command would simply not run, and the colour
  // checks below would then fail.
  for (const TWhiteboardCommand& c : board->Commands())
    if (std::string(c.name) == "蓝色") c.execute(*board);
  EXPECT_EQ(board->Tool.PenColor, TWhiteboard::kBlue);
  // 16711680 is 0xFF0000, blue in the pen's order with red lowest. The object holds the same blue
  // as ARGB, 0xFF0000FF, so the bytes are swapped on the way.
  EXPECT_EQ(trv::ReadSetting(trv::keys::PenColor), "16711680");
  EXPECT_EQ(Form().ObjectLayer->Objects()[0]->ContrastColor, 0xFF0000FFu);
}

TEST_F(Board, InkModeCollectsStrokesIntoTheInk) {
  // Has to be set before the pen command, since that command turns ink mode on.
  board->Tool.UseWindowsInk = true;
  board->PenExecute();
  ASSERT_TRUE(Form().InkActive);
  Stroke({20, 40}, {200, 40});
  EXPECT_GT(CountInk(Ink(), QRect(20, 35, 180, 10)), 100);
  EXPECT_EQ(Form().ObjectLayer->UndoCount(), 1);
  board->EraserExecute();
  EXPECT_FALSE(Form().InkActive) << "the other tools draw themselves";
}

// When the clipboard holds several kinds of data, one paste adds only the preferred kind.
TEST_F(Board, PasteTakesPictureBeforeTextBeforeFiles) {
  // The clipboard takes ownership in setMimeData, so the test must not delete the object.
  auto* both = new QMimeData;
  QImage picture(30, 20, QImage::Format_RGB32);
  picture.fill(Qt::green);
  both->setImageData(picture);
  both->setText(QStringLiteral("板书"));
  QApplication::clipboard()->setMimeData(both);
  ASSERT_TRUE(board->PasteEnabled());
  board->PasteExecute();
  ASSERT_EQ(Form().ObjectLayer->Objects().size(), 1u);
  EXPECT_EQ(Form().ObjectLayer->Objects()[0]->Kind, KindPicture);
  // The picture is 30 x 20, so ending at (40, 30) fits full size with its corner at (10, 10).
  EXPECT_EQ(Form().ObjectLayer->Objects()[0]->P2, (TPointI{40, 30}));

  QApplication::clipboard()->setText(QStringLiteral("板书"));
  board->PasteExecute();
  ASSERT_EQ(Form().ObjectLayer->Objects().size(), 2u);
  EXPECT_EQ(Form().ObjectLayer->Objects()[1]->Kind, KindText);
  EXPECT_EQ(Form().ObjectLayer->Objects()[1]->Text, "板书");
  EXPECT_EQ(board->Tool.ToolMode, ToolObject);

  const std::string dir = trv::test::MakeTempDir("files");
  ASSERT_TRUE(picture.save(QString::fromStdString(dir + "/a.JPG")));
  // Real PNG data under a .txt name: the extension decides, not the content. The upper-case .JPG
  // is accepted, and the third address names a file that does not exist.
  ASSERT_TRUE(picture.save(QString::fromStdString(dir + "/b.txt"), "PNG"));
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(QString::fromStdString(dir + "/a.JPG")),
                  QUrl::fromLocalFile(QString::fromStdString(dir + "/b.txt")),
                  QUrl::fromLocalFile(QString::fromStdString(dir + "/gone.bmp"))});
  QApplication::clipboard()->setMimeData(files);
  board->PasteExecute();
  EXPECT_EQ(Form().ObjectLayer->Objects().size(), 3u) << "only the existing picture of a listed type";
}

TEST_F(Board, SizeGripAsksBeforeTheCanvasIsResized) {
  TDrawForm& f = Form();
  Stroke({20, 40}, {200, 40});
  QWidget* grip = f.ShapePaintBoxDrag;
  // Takes a point in canvas coordinates and converts it through the common parent to the grip's
  // own. This is worked out anew for every event, as the grip may have moved since the last one.
  auto send = [&](QEvent::Type type, QPoint inView) {
    const QPoint local = grip->mapFromParent(f.PaintBox->mapToParent(inView));
    QMouseEvent e(type, QPointF(local), QPointF(grip->mapToGlobal(local)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grip, &e);
  };
  struct Case {
    QPoint to;
    bool confirm;
    QSize expect;
    bool inkKept;
  } cases[] = {{{90, 200}, false, {320, 240}, true}, {{260, 200}, false, {320, 240}, true}, {{260, 200}, true, {260, 200}, false}};
  // The cases build on one another. Both refusals must leave the canvas and the stroke untouched,
  // so the confirmed one, which shrinks the canvas and loses the ink, comes last. The counted
  // columns, 20 to 199, still fit into the 260 that remain.
  for (const Case& c : cases) {
    answer = c.confirm;
    send(QEvent::MouseButtonPress, QPoint(f.PaintBox->width() - 5, f.PaintBox->height() - 5));
    send(QEvent::MouseMove, c.to);
    send(QEvent::MouseButtonRelease, c.to);
    EXPECT_EQ(f.PaintBox->size(), c.expect) << c.to.x();
    EXPECT_EQ(f.BaseBitmap.size(), c.expect);
    EXPECT_EQ(CountInk(Ink(), QRect(20, 35, 180, 10)) > 100, c.inkKept) << c.to.x();
  }
  EXPECT_EQ(questions.value(0), QStringLiteral("调整画布大小导致书写轨迹丢失，是否继续？"));
}

TEST_F(Board, WheelAndPageDragScrollATallCanvas) {
  // The three existing sections keep their small canvas; the section added next gets the tall one
  // and becomes current.
  trv::WriteSetting(trv::keys::CanvasSizeStyle, "1");  // 1100 x 1920
  board->actAddExecute();
  TDrawForm& f = Form();
  // Lets the pending layout run, so that the scroll bar has its range before it is read.
  QApplication::processEvents();
  QScrollBar* bar = f.ScrollBox->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 100);
  f.CanvasWheel(-120);
  EXPECT_EQ(bar->value(), 25) << "towards the user scrolls down";
  f.CanvasWheel(120);
  EXPECT_EQ(bar->value(), 0);
  board->PageDragExecute();
  f.CanvasMouseDown(Qt::LeftButton, {}, 100, 300, 0);
  // The hand goes up from 300 to 220, so the view scrolls down by those 80 pixels.
  f.CanvasMouseMove({}, 100, 220, 0);
  EXPECT_EQ(bar->value(), 80) << "the page follows the hand";
  f.CanvasMouseUp(Qt::LeftButton, {}, 100, 220);
  EXPECT_EQ(CountInk(Ink(), Ink().rect()), 0);
}

}  // namespace
