// The window edge the session toolbar is docked to. The values are stored, so they never change.
#pragma once

enum class ToolbarEdge { top = 0, right = 1, bottom = 2, left = 3 };
