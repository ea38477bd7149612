// qt_core_floor: a Qt Core program that starts its application object and ends. The launcher
// benchmark times it from start to exit as the framework's own floor, beside the launcher's
// headless modes, which start the same way.

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  return 0;
}
