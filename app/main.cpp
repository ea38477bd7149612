#include <QCoreApplication>
#include <QStringList>

#include "app/os/posix/interrupt_watcher.h"
#include "app/program.h"

int main(int argc, char** argv) {
  wn6::app::InterruptWatcher::BlockInterrupts();
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return wn6::app::Program::Main(args, QCoreApplication::applicationFilePath());
}
