/*
 * Picks a pixmap by the lightness of the palette's window colour, at construction and again on a
 * palette change, loading it once per brightness and fitting it within 300x60.
 */
#include "home_logo.h"

#include <QDir>
#include <QEvent>

namespace {
bool paletteIsDark(const QPalette &p) { return p.color(QPalette::Window).lightness() < 128; }
}  // namespace

HomeLogo::HomeLogo(const QString &assetDir, QWidget *parent) : QLabel(parent), assetDir_(assetDir) {
  setAlignment(Qt::AlignCenter);
  setContentsMargins(12, 12, 12, 0);
  setDark(paletteIsDark(palette()));
}

const QPixmap &HomeLogo::lookup(bool dark) {
  auto it = found_.find(dark);
  if (it != found_.end()) return it->second;
  ++lookups_;
  QPixmap chosen;
  for (const char *name : {dark ? "logo_dark.png" : "logo_light.png", "logo.png"}) {
    QPixmap pm(QDir(assetDir_).filePath(QString::fromLatin1(name)));
    if (!pm.isNull()) {
      chosen = pm;
      break;
    }
  }
  // A null pixmap is stored too, so a logo that failed to load is not searched for again.
  return found_.emplace(dark, chosen).first->second;
}

void HomeLogo::setDark(bool dark) {
  const QPixmap &pm = lookup(dark);
  if (pm.isNull()) {
    clear();
    hide();
    return;
  }
  // A 600x60 picture shrinks to 300x30; one that already fits is not enlarged.
  setPixmap(pm.width() > 300 || pm.height() > 60 ? pm.scaled(300, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation) : pm);
  show();
}

void HomeLogo::changeEvent(QEvent *event) {
  if (event->type() == QEvent::PaletteChange) setDark(paletteIsDark(palette()));
  QLabel::changeEvent(event);
}
