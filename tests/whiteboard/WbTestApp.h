#pragma once
// A QGuiApplication on the offscreen platform for tests that paint (fonts need one).
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>

namespace trv::test {

class OffscreenGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QGuiApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "wbtest";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }

 private:
  QGuiApplication* app_ = nullptr;
};

}  // namespace trv::test
