// The places of the Display menu that other parts of the toolbar fill.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

class FFI;

// The row under the view-style radios while the view style is "custom": the custom scale
// controls of the session. `onChanged` rebuilds the menu. Unset: the menu shows nothing there.
using CustomScaleRowBuilder =
    std::function<QWidget *(const std::shared_ptr<FFI> &ffi, std::function<void()> onChanged, QWidget *parent)>;
