// Switching a session to another display within its own tab.
#pragma once

class FFI;
class PeerInfo;

// Switches the session to a display in its own tab (-1: all displays). With recordSelection the
// choice is remembered as the session's last selected display and a pending restore is dropped.
void openMonitorInTheSameTab(int display, FFI &ffi, PeerInfo &peerInfo, bool recordSelection = true,
                             bool updateCursorPos = true);

