#include <QCoreApplication>
#include <QStringList>

#include "app/program.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return wn6::app::Program::Main(args, QCoreApplication::applicationFilePath());
}
