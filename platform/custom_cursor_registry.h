// A window's custom mouse cursors, registered once under a key from a BGRA pixel buffer and a hot
// spot, and shown by key. Registration and deletion are cheap and immediate here; callers treat
// them as fire-and-forget.
#pragma once

#include <QCursor>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

namespace cv {

class WindowContext;

class CustomCursorRegistry {
 public:
  // The window's registry, created on first use.
  static CustomCursorRegistry &of(WindowContext &ctx);

  // Registers (or replaces) the cursor `key`: `bgra` holds width x height pixels, 4 bytes each in
  // blue, green, red, alpha order, rows top first. A buffer of the wrong size or an empty size
  // registers nothing and answers false.
  bool registerCursor(const QString &key, const QByteArray &bgra, int width, int height, double hotx, double hoty);
  void deleteCursor(const QString &key);
  // The cursor of `key`, none when it is not registered.
  std::optional<QCursor> cursor(const QString &key) const;
  bool contains(const QString &key) const { return cursors_.contains(key); }
  int size() const { return static_cast<int>(cursors_.size()); }
  // How often registerCursor has built a cursor (for tests and diagnostics).
  int registrations() const { return registrations_; }

 private:
  QHash<QString, QCursor> cursors_;
  int registrations_ = 0;
};

}  // namespace cv
