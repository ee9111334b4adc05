#include <cstdlib>

#include <gtest/gtest.h>

#include <QApplication>

// GUI tests share one QApplication on the platform the environment names (offscreen under CTest).
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // also while CTest lists the tests
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}
