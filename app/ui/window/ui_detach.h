#pragma once

// The one way a window's event handler starts a flow it does not wait for (the start flow
// when the window opens, the status loop, the rest of a close). Qt's event delivery cannot
// carry a coroutine's failure back to the handler that started it, so a failure is logged
// here as the crash guard logs a failed UI event, ERROR "UI exception (launcher kept
// running)", and the window goes on. A cancellation is an ordinary end and is not logged.

#include <qcoro/qcorotask.h>

namespace wn6::app::ui {

void DetachUi(QCoro::Task<void> task);

}  // namespace wn6::app::ui
