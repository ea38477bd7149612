// The application's tests start real child processes with QProcess, which wants one
// QCoreApplication for the whole executable, created before any test.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
