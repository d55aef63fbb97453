// Page backgrounds on a real section: the ruled styles, pictures, the grid overlay and the logo
// as the canvas shows them, and the address check of "更多背景".
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>

#include <cstdlib>

#include "WbTestApp.h"
#include "BackgroundUnit.h"
#include "DrawUnit.h"
#include "SettingsUnit.h"
#include "TestServers.h"
#include "WhiteboardUnit.h"

namespace {

using namespace trv::wb;

// Runs the background functions against a real section and reads the result from the canvas
// widget, where base picture, grid, logo and ink are already combined. The fixture installs the
// page backgrounds on a board, creates one section and resets it to 1100 x 620 white. Settings are
// written first and take effect at the next canvas reset or ApplyLogo call. The last test needs no
// section: it checks which addresses may be opened.
const auto* const kEnv =
    ::testing::AddGlobalTestEnvironment(new trv::test::OffscreenAppEnvironment<QApplication>);

class Section : public ::testing::Test {
 protected:
  // The backgrounds are installed before the section is created. If creation fails, the assertion
  // ends SetUp and the test body does not run, so form_ is not used while null.
  void SetUp() override {
    dock_.resize(1200, 700);
    board_ = std::make_unique<TWhiteboard>(&dock_);
    InstallPageBackgrounds(*board_);
    board_->ShowError = [this](const QString& t) { errors_ << t; };
    form_ = board_->CreateSection(QStringLiteral("第 1 节"));
    ASSERT_NE(form_, nullptr);
    form_->ResetCanvas(1100, 620, Qt::white);
  }
  // Grabs a single pixel from the widget, so it gives the colour the user would see rather than
  // that of one layer.
  QRgb Shown(int x, int y) { return form_->PaintBox->Grab(QRect(x, y, 1, 1)).pixel(0, 0); }
  std::string Picture(const std::string& name, int w, int h, QColor c) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(img.save(QString::fromStdString(path)));
    return path;
  }

  // Declared before board_, so it outlives the board built on it.
  QWidget dock_;
  std::unique_ptr<TWhiteboard> board_;
  TDrawForm* form_ = nullptr;
  QStringList errors_;
  std::string dir_ = trv::test::MakeTempDir("bgsec");
};

TEST_F(Section, StyleTakesThePenColourOfTheMomentAndLaterPicturesShowAtItsOpacity) {
  board_->SetPenColor(TWhiteboard::kRed);
  // Style 5 is the music staff. Its lines keep the colour passed here, whatever pen is chosen
  // later.
  DrawBackground(*form_, 5, board_->Tool.PenColor);
  board_->SetPenColor(TWhiteboard::kBlue);
  EXPECT_EQ(Shown(500, 60), qRgb(255, 125, 125)) << "red staff line, unchanged by the later blue pen";
  EXPECT_EQ(Shown(500, 65), qRgb(255, 255, 255));
  // The section remembers the opacity of its last style: black at 130 over white leaves 255 - 130
  // = 125.
  ASSERT_TRUE(LoadPageImage(*form_, Picture("black.png", 200, 100, Qt::black), 100));
  EXPECT_NEAR(qRed(Shown(10, 10)), 125, 2) << "black at opacity 130 over the white canvas";
  DrawBackground(*form_, 6, board_->Tool.PenColor);
  ASSERT_TRUE(LoadPageImage(*form_, Picture("black.png", 200, 100, Qt::black), 100));
  EXPECT_EQ(Shown(10, 10), qRgb(0, 0, 0)) << "after the blank page pictures are opaque";
  EXPECT_FALSE(LoadPageImage(*form_, dir_ + "/missing.png", 100));
}

TEST_F(Section, GridOverlayFollowsTheSettingsAtTheNextReset) {
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridDisplay, "1"));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridWidth, "100"));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridHeight, "100"));
  form_->ResetCanvas(1100, 620, Qt::white);
  EXPECT_EQ(Shown(30, 100), qRgb(0, 0, 0));
  EXPECT_EQ(Shown(100, 30), qRgb(0, 0, 0));
  EXPECT_EQ(Shown(35, 100), qRgb(255, 255, 255));
  // Zero and negative spacings must neither draw dots nor keep the reset from returning.
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridWidth, "0"));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::BGGridHeight, "-3"));
  form_->ResetCanvas(1100, 620, Qt::white);
  EXPECT_EQ(Shown(0, 0), qRgb(255, 255, 255)) << "no dots and no endless loop";
}

TEST_F(Section, LogoIsPlacedWithItsOpacityAndRemovingItLeavesTheInkVisible) {
  ASSERT_TRUE(trv::WriteSetting(trv::keys::LogoFile, Picture("logo.png", 100, 50, Qt::blue)));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::LogoFileLocation, "正中"));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::MasterAlpha, "255"));
  ApplyLogo(*form_);
  // Centred, the 100 x 50 logo covers columns 500 to 599 and rows 285 to 334, so x 499 is the
  // first pixel outside.
  EXPECT_EQ(Shown(550, 310), qRgb(0, 0, 255));
  EXPECT_EQ(Shown(499, 310), qRgb(255, 255, 255));
  // Ink where the logo was, then the logo file goes away.
  {
    // The painter lives in its own block, so it has finished with the ink bitmap before the canvas
    // is drawn again. The green square covers (550, 310) but not (520, 310), which must return to
    // white.
    QPainter p(&form_->InkLayer.Bitmap);
    p.fillRect(QRect(540, 300, 20, 20), Qt::green);
  }
  ASSERT_TRUE(trv::WriteSetting(trv::keys::LogoFile, dir_ + "/gone.png"));
  ApplyLogo(*form_);
  EXPECT_EQ(Shown(550, 310), qRgb(0, 255, 0)) << "the ink shows, not a block of canvas colour";
  EXPECT_EQ(Shown(520, 310), qRgb(255, 255, 255));
}

TEST_F(Section, LogoOpacityFollowsMasterAlphaWithinItsRange) {
  ASSERT_TRUE(trv::WriteSetting(trv::keys::LogoFile, Picture("logo.png", 100, 50, Qt::blue)));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::LogoFileLocation, "正中"));
  ASSERT_TRUE(trv::WriteSetting(trv::keys::MasterAlpha, "128"));
  ApplyLogo(*form_);
  // Blue has no red, so red falls to 255 - 128 = 127, while blue stays at 255 in both logo and
  // canvas.
  EXPECT_NEAR(qRed(Shown(550, 310)), 127, 2) << "blue at opacity 128 over the white canvas";
  EXPECT_EQ(qBlue(Shown(550, 310)), 255);
  ASSERT_TRUE(trv::WriteSetting(trv::keys::MasterAlpha, "999"));
  ApplyLogo(*form_);
  EXPECT_EQ(Shown(550, 310), qRgb(0, 0, 255)) << "above 255 is opaque";
}

TEST(MoreBackgrounds, OnlyWebAddressesGoToTheBrowser) {
  struct Case {
    const char* address;
    bool ok;
  };
  for (const Case& c : {Case{"http://127.0.0.1/backgrounds", true}, Case{"https://example.org/bg?dir=1", true},
                        Case{"", false}, Case{"file:///etc/passwd", false}, Case{"javascript:alert(1)", false},
                        Case{"/usr/bin/xterm", false}, Case{"http://", false}, Case{"ftp://host/x", false}})
    EXPECT_EQ(IsWebAddress(QString::fromUtf8(c.address)), c.ok) << c.address;
  QWidget dock;
  TWhiteboard board(&dock);
  QStringList errors;
  board.ShowError = [&](const QString& t) { errors << t; };
  // A refused address gives false and exactly one error, which quotes the address so that the user
  // can find the wrong setting.
  ASSERT_TRUE(trv::WriteSetting(trv::keys::ResourceAddress, "file:///etc/passwd"));
  EXPECT_FALSE(OpenMoreBackgrounds(board));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].contains(QStringLiteral("file:///etc/passwd")));
}

}  // namespace
