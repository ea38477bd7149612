// The launcher core's tests run on a real Qt event loop: one QCoreApplication for the whole
// executable, created before any test. Tests spin it with SingleThreadPump or a QEventLoop.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
