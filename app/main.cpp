#include "app/os/posix/interrupt_watcher.h"
#include "app/os/posix/process_entry.h"
#include "app/program.h"

int main(int argc, char** argv) {
  const wn6::app::ProcessEntry entry = wn6::app::ProcessEntry::Prepare();
  // Before any thread starts, so that SIGINT only ever reaches the headless run's watcher
  // (Program::Main gives it back to the modes that run none).
  wn6::app::InterruptWatcher::BlockInterrupts();
  return wn6::app::Program::Main(argc, argv, entry);
}
