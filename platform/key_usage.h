// The physical key of a key event as a USB HID keyboard usage (page 7), so that the peer gets the
// key by its place on the keyboard whatever the local layout makes of it.
#pragma once

#include <cstdint>
#include <optional>

namespace cv {

// The usage id (without its page) of the key with the toolkit's native scan code, or none for a
// code the table does not know. On X11 the native scan code is the X key code.
std::optional<uint16_t> usbHidFromNativeScanCode(uint32_t nativeScanCode);

}  // namespace cv
