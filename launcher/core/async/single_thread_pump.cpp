#include "launcher/core/async/single_thread_pump.h"

#include <QEventLoop>

namespace wn6::launcher::async {

void SingleThreadPump::Spin(const std::function<void(std::function<void()> done)>& begin) {
  QEventLoop loop;
  bool finished = false;
  begin([&] {
    finished = true;
    loop.quit();
  });
  // A flow that never suspends has already ended here, and quit() before exec() is lost.
  if (!finished) loop.exec();
}

}  // namespace wn6::launcher::async
