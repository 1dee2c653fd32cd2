// The rules by which a session's stored options are read: one reader per option, each a plain
// function of the stored text (null when the core has none) that gives the value in force. Texts
// that do not parse give the option's default and a log line. The `get...` routines read the
// option from the core first; their core failures reach the caller.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>
#include <qcoro/qcorotask.h>

#include "toolbar_edge.h"

class CorvaneImpl;

struct SessionOptions {
  static constexpr int kDefaultFps = 30;
  static constexpr int kMinFps = 5;
  static constexpr int kMaxFps = 120;

  // "custom_scale_percent": an integer, 100 when unset or not a number, clamped to 5..1000.
  static int customScalePercent(const std::optional<QString> &text);
  // "custom-fps": a decimal number; 30 when unset, not a number, below 5 or above 120.
  static int customFps(const std::optional<QString> &text);

  // "remote-menubar-edge": the four edge names; any other text, and any text while multi-edge
  // docking is off, is the top edge.
  static ToolbarEdge toolbarEdge(const std::optional<QString> &text, bool multiEdge);
  static QString edgeName(ToolbarEdge edge);
  struct Bounds {
    double lower = 0.0;
    double upper = 1.0;
  };
  // The local options "remote-menubar-drag-left"/"-right" as the top and bottom edges' bounds:
  // 0 and 1 when unparsable, and put in order (a lower bound above the upper one is swapped).
  static Bounds dragBounds(const QString &left, const QString &right);
  // The toolbar's position along its edge: "remote-menubar-frac" with multi-edge docking (when it
  // is empty, "remote-menubar-drag-x" on the top edge and 0.5 elsewhere), "remote-menubar-drag-x"
  // without (0.5 when empty); clamped to `topBottom` on the top and bottom edges, else to 0..1.
  static double toolbarFraction(ToolbarEdge edge, bool multiEdge, const std::optional<QString> &frac,
                                const std::optional<QString> &dragX, Bounds topBottom);

  // "codec-preference": the stored text, null read as the empty text.
  static QString codecPreference(const std::optional<QString> &text);
  // "privacy-mode-impl-key": null means "privacy_mode_impl_mag".
  static QString privacyModeImplKey(const std::optional<QString> &text);
  // A toggle the core may answer with null: the fallback then (false, or the state just asked for).
  static bool toggle(std::optional<bool> value, bool fallback = false);
  // Touch mode: the local option "touch-mode" when it is not empty ("Y" = on), else the session's
  // "touch-mode" (on when not empty).
  static bool touchMode(const QString &localOption, const std::optional<QString> &sessionOption);

  static QCoro::Task<int> getCustomScalePercent(CorvaneImpl &bind, QUuid sessionId);
  static QCoro::Task<int> getCustomFps(CorvaneImpl &bind, QUuid sessionId);
  static QCoro::Task<QString> getCodecPreference(CorvaneImpl &bind, QUuid sessionId);
  static QCoro::Task<QString> getPrivacyModeImplKey(CorvaneImpl &bind, QUuid sessionId);
};
