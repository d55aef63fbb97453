// The section properties dialog and the canvas reset it leads to, on real widgets.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>

#include <cstdlib>

#include "WbTestApp.h"
#include "DrawUnit.h"
#include "WhiteboardUnit.h"
#include "aPageConfigUnit.h"

namespace {

using namespace trv::wb;

// Checks the list of canvas sizes, the parsing of a side length, the dialog's handlers and the
// resizing of a section. The tests call the handlers directly and replace Confirm, Warn and
// ShowError with lambdas that record the texts, so that the texts can be compared afterwards. The
// environment registered here is set up before the first test runs, which gives the widgets their
// QApplication; gtest takes ownership of it.
const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenAppEnvironment<QApplication>);

QStringList CanvasReferenceList(const std::vector<QSize>& resolutions) {
  QStringList texts;
  for (const TCanvasReference& r : CanvasReferences(resolutions)) texts << r.text;
  return texts;
}

TEST(PageConfig, ReferenceListHasEveryResolutionOnceByWidthThenTheTwoFixedEntries) {
  // 1024 x 768 is passed twice but listed once, and it stays ahead of 1024 x 600, so a sort by
  // rising height within one width would fail here. 800 x 600 is listed twice because the fixed
  // entry is added even when a resolution has the same size.
  const QStringList list = CanvasReferenceList({{1920, 1080}, {1024, 768}, {800, 600}, {1024, 768}, {1024, 600}});
  EXPECT_EQ(list, (QStringList{"800 x 600", "1024 x 768", "1024 x 600", "1920 x 1080", "800 x 600", "适应屏幕尺寸"}));
  EXPECT_EQ(CanvasReferenceList({}), (QStringList{"800 x 600", "适应屏幕尺寸"}));
}

TEST(PageConfig, SidesAreIntegersFrom1To10000) {
  struct Case {
    const char* text;
    bool ok;
    int value;
  };
  for (const Case& c : {Case{"1", true, 1}, Case{"10000", true, 10000}, Case{" 640 ", true, 640}, Case{"0", false, 0},
                        Case{"10001", false, 0}, Case{"-5", false, 0}, Case{"12.5", false, 0}, Case{"abc", false, 0},
                        Case{"", false, 0}}) {
    int v = 0;
    EXPECT_EQ(ParseCanvasSide(QString::fromUtf8(c.text), v), c.ok) << c.text;
    // The number is compared only after a success; a refused text sets no expectation for v.
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(PageConfig, DialogFillsFieldsAsksFirstAndKeepsOpenOnBadNumbers) {
  TaPageConfigForm dialog(QStringLiteral("第 1 节"), QSize(1100, 620), Qt::white, {{1280, 720}, {1920, 1080}},
                          QSize(1206, 646));
  EXPECT_EQ(dialog.EditWidth->text(), QStringLiteral("1100"));
  EXPECT_EQ(dialog.EditHeight->text(), QStringLiteral("620"));
  ASSERT_NE(dialog.lbCanvasRef->currentItem(), nullptr);
  EXPECT_EQ(dialog.lbCanvasRef->currentItem()->text(), QStringLiteral("800 x 600"));
  EXPECT_TRUE(dialog.gbCanvasColor->isHidden());

  // The last row fits the canvas to the screen: the 1206 x 646 passed to the constructor gives
  // 1200 x 640, 6 less on each side.
  dialog.lbCanvasRef->setCurrentRow(dialog.lbCanvasRef->count() - 1);
  dialog.lbCanvasRefClick();
  EXPECT_EQ(dialog.EditWidth->text(), QStringLiteral("1200"));
  EXPECT_EQ(dialog.EditHeight->text(), QStringLiteral("640"));
  dialog.lbCanvasRef->setCurrentRow(1);
  dialog.lbCanvasRefClick();
  EXPECT_EQ(dialog.EditWidth->text(), QStringLiteral("1920"));
  EXPECT_EQ(dialog.EditHeight->text(), QStringLiteral("1080"));

  QStringList asked, warned;
  bool answer = false;
  // The lambda holds answer by reference, so setting it to true further down changes the reply
  // without a new Confirm.
  dialog.Confirm = [&](const QString& t) {
    asked << t;
    return answer;
  };
  dialog.Warn = [&](const QString& t) { warned << t; };
  dialog.ButtonOKClick();
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(dialog.result(), QDialog::Rejected) << "No keeps the dialog as it was";
  answer = true;
  // Now that the question is answered with yes, the height is parsed, and 7.5 fails as it is no
  // integer.
  dialog.EditHeight->setText(QStringLiteral("7.5"));
  dialog.ButtonOKClick();
  EXPECT_EQ(warned, QStringList{QStringLiteral("画布宽度、高度不合理，需要整数值。")});
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  dialog.EditHeight->setText(QStringLiteral("900"));
  dialog.ButtonOKClick();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.CanvasWidth(), 1920);
  EXPECT_EQ(dialog.CanvasHeight(), 900);
  EXPECT_EQ(dialog.CanvasColor(), QColor(Qt::white));
}

TEST(PageConfig, ResetGivesTheSectionTheNewSizeAndAnImpossibleSizeLeavesItAsItWas) {
  QWidget dock;
  dock.resize(1200, 700);
  TWhiteboard board(&dock);
  QStringList errors;
  board.ShowError = [&](const QString& t) { errors << t; };
  TDrawForm* form = board.CreateSection(QStringLiteral("第 1 节"));
  ASSERT_NE(form, nullptr);
  ASSERT_TRUE(ApplyCanvasSize(board, *form, 640, 480, Qt::white));
  // The base bitmap, the ink and the object layer must change size together.
  EXPECT_EQ(form->BaseBitmap.size(), QSize(640, 480));
  EXPECT_EQ(form->InkLayer.Bitmap.size(), QSize(640, 480));
  EXPECT_EQ(form->ObjectLayer->Width(), 640);
  EXPECT_TRUE(errors.isEmpty());

  // This call does not pass through the dialog and its limit of 10000 per side, so ApplyCanvasSize
  // itself has to refuse the size and report it once.
  EXPECT_FALSE(ApplyCanvasSize(board, *form, 20000, 20000, Qt::white));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("20000 x 20000")));
  EXPECT_EQ(form->BaseBitmap.size(), QSize(640, 480)) << "the section is left as it was";
}

}  // namespace
