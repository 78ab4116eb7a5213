// The message pump that keeps a window alive inside a long handler.
#ifndef VELLOBRIN_FRAMEWORK_PUMP_H
#define VELLOBRIN_FRAMEWORK_PUMP_H

// Delivers every event that is waiting and returns when none is left. Any
// handler may run inside it; while it runs, dialogs apply no keyboard
// handling of their own (keys reach the focused control only).
void AfxPumpPendingMessages();
bool AfxIsPumping();

#endif
