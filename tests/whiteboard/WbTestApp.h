#pragma once
// A Qt application on the offscreen platform for tests that paint (fonts need one). Tests of
// widgets make it a QApplication: OffscreenAppEnvironment<QApplication>.
#include <QCoreApplication>
#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>

namespace trv::test {

template <class App>
class OffscreenAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance()) return;
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "wbtest";
    static char* argv[] = {name, nullptr};
    new App(argc, argv);
  }
};

using OffscreenGuiEnvironment = OffscreenAppEnvironment<QGuiApplication>;

}  // namespace trv::test
