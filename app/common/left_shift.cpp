#include "left_shift.h"

#include <Qt>

bool isLeftShiftKey(int key, quint32 nativeScanCode, quint32 nativeVirtualKey) {
  if (key != Qt::Key_Shift) return false;
#ifdef Q_OS_WIN
  Q_UNUSED(nativeVirtualKey);
  return nativeScanCode == 0x2A;  // the right Shift key is 0x36
#else
  Q_UNUSED(nativeScanCode);
  return nativeVirtualKey == 0xFFE1;  // the keysym of the left Shift key; the right one is 0xFFE2
#endif
}
