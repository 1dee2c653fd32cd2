// Telling the left Shift key from the right one, which Qt reports alike.
#pragma once

#include <QtGlobal>

// Whether a key event is the left Shift key (the right one is not).
bool isLeftShiftKey(int key, quint32 nativeScanCode, quint32 nativeVirtualKey);
