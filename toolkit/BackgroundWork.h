#pragma once
// Long work of an action (reading a 100-megapixel picture, analysing it) off the user-interface
// thread, with the window still painted while it runs.
//
// - RunOffThread(work): runs work on a thread of its own and waits for it, handling this
//   thread's events meanwhile, so that a window uncovered during the work is repainted. User
//   input is held back unless a modal window is up (a progress dialog's cancel button): Qt then
//   lets input reach that window only. Returns when work has ended and rethrows what it threw.
//   The caller keeps its busy cursor; work must not touch widgets.
// - UserActionsHeld(): true while RunOffThread waits or a modal window is up. Actions that
//   arrive by other ways than input (files dropped, queued handlers) are held back then:
//   TFileDropTarget refuses drags and defers its handler.
// For the user-interface thread; nestable.
#include <functional>

namespace tk {

void RunOffThread(const std::function<void()>& work);
bool UserActionsHeld();

}  // namespace tk
