#include "key_usage.h"

#include <array>

namespace cv {

namespace {

// X key codes are the kernel's input key codes plus 8; this is the kernel code -> HID usage table
// of the keys a keyboard sends. 0 = no usage.
constexpr std::array<uint16_t, 195> kEvdevToHid = [] {
  std::array<uint16_t, 195> t{};
  const auto set = [&t](int code, uint16_t usage) { t[static_cast<size_t>(code)] = usage; };
  set(1, 0x29);  // Escape
  for (int i = 0; i < 9; ++i) set(2 + i, static_cast<uint16_t>(0x1E + i));  // 1..9
  set(11, 0x27);  // 0
  set(12, 0x2D);
  set(13, 0x2E);
  set(14, 0x2A);  // Backspace
  set(15, 0x2B);  // Tab
  const uint16_t qRow[] = {0x14, 0x1A, 0x08, 0x15, 0x17, 0x1C, 0x18, 0x0C, 0x12, 0x13, 0x2F, 0x30};
  for (int i = 0; i < 12; ++i) set(16 + i, qRow[i]);
  set(28, 0x28);  // Enter
  set(29, 0xE0);  // Left Control
  const uint16_t aRow[] = {0x04, 0x16, 0x07, 0x09, 0x0A, 0x0B, 0x0D, 0x0E, 0x0F, 0x33, 0x34, 0x35};
  for (int i = 0; i < 12; ++i) set(30 + i, aRow[i]);
  set(42, 0xE1);  // Left Shift
  set(43, 0x31);  // Backslash
  const uint16_t zRow[] = {0x1D, 0x1B, 0x06, 0x19, 0x05, 0x11, 0x10, 0x36, 0x37, 0x38};
  for (int i = 0; i < 10; ++i) set(44 + i, zRow[i]);
  set(54, 0xE5);  // Right Shift
  set(55, 0x55);  // Keypad *
  set(56, 0xE2);  // Left Alt
  set(57, 0x2C);  // Space
  set(58, 0x39);  // Caps Lock
  for (int i = 0; i < 10; ++i) set(59 + i, static_cast<uint16_t>(0x3A + i));  // F1..F10
  set(69, 0x53);  // Num Lock
  set(70, 0x47);  // Scroll Lock
  const uint16_t keypad[] = {0x5F, 0x60, 0x61, 0x56, 0x5C, 0x5D, 0x5E, 0x57, 0x59, 0x5A, 0x5B, 0x62, 0x63};
  for (int i = 0; i < 13; ++i) set(71 + i, keypad[i]);
  set(85, 0x94);  // Zenkaku/Hankaku
  set(86, 0x64);  // the key left of Z on ISO keyboards
  set(87, 0x44);  // F11
  set(88, 0x45);  // F12
  set(89, 0x87);  // Ro
  set(90, 0x92);  // Katakana
  set(91, 0x93);  // Hiragana
  set(92, 0x8A);  // Henkan
  set(93, 0x88);  // Katakana/Hiragana
  set(94, 0x8B);  // Muhenkan
  set(95, 0x8C);  // Keypad JP comma
  set(96, 0x58);  // Keypad Enter
  set(97, 0xE4);  // Right Control
  set(98, 0x54);  // Keypad /
  set(99, 0x46);  // Print Screen
  set(100, 0xE6);  // Right Alt
  const uint16_t nav[] = {0x4A, 0x52, 0x4B, 0x50, 0x4F, 0x4D, 0x51, 0x4E, 0x49, 0x4C};
  for (int i = 0; i < 10; ++i) set(102 + i, nav[i]);  // Home .. Delete
  set(113, 0x7F);  // Mute
  set(114, 0x81);  // Volume Down
  set(115, 0x80);  // Volume Up
  set(116, 0x66);  // Power
  set(117, 0x67);  // Keypad =
  set(119, 0x48);  // Pause
  set(121, 0x85);  // Keypad ,
  set(122, 0x90);  // Hangeul
  set(123, 0x91);  // Hanja
  set(124, 0x89);  // Yen
  set(125, 0xE3);  // Left GUI
  set(126, 0xE7);  // Right GUI
  set(127, 0x65);  // Menu
  // The editing keys: Stop, Again, Props, Undo, Front, Copy, Open, Paste, Find, Cut, Help.
  set(128, 0x78);
  set(129, 0x79);
  set(130, 0x76);
  set(131, 0x7A);
  set(132, 0x77);
  set(133, 0x7C);
  set(134, 0x74);
  set(135, 0x7D);
  set(136, 0x7E);
  set(137, 0x7B);
  set(138, 0x75);
  set(179, 0xB6);  // Keypad (
  set(180, 0xB7);  // Keypad )
  // Media and browser keys, at the usages the kernel gives them.
  set(164, 0xE8);  // Play/Pause
  set(166, 0xE9);  // Stop CD
  set(165, 0xEA);  // Previous song
  set(163, 0xEB);  // Next song
  set(161, 0xEC);  // Eject CD
  set(150, 0xF0);  // WWW
  set(158, 0xF1);  // Back
  set(159, 0xF2);  // Forward
  set(177, 0xF5);  // Scroll up
  set(178, 0xF6);  // Scroll down
  set(176, 0xF7);  // Edit
  set(142, 0xF8);  // Sleep
  set(152, 0xF9);  // Coffee (screen lock)
  set(173, 0xFA);  // Refresh
  set(140, 0xFB);  // Calculator
  for (int i = 0; i < 12; ++i) set(183 + i, static_cast<uint16_t>(0x68 + i));  // F13..F24
  return t;
}();

}  // namespace

std::optional<uint16_t> usbHidFromNativeScanCode(uint32_t nativeScanCode) {
  if (nativeScanCode < 8) return std::nullopt;
  const uint32_t code = nativeScanCode - 8;
  if (code >= kEvdevToHid.size() || kEvdevToHid[code] == 0) return std::nullopt;
  return kEvdevToHid[code];
}

}  // namespace cv
