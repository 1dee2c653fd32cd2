#include "ui_helpers.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>

#include "common/toast.h"
#include "common/translate.h"

QString assetPath(const QString &name) {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/") + name);
}

namespace {

QPixmap assetPixmap(const QStringList &names, int size) {
  for (const QString &name : names) {
    const QIcon icon(assetPath(name));
    const QPixmap pm = icon.pixmap(size, size);
    if (!pm.isNull()) return pm;
  }
  QPixmap empty(size, size);
  empty.fill(Qt::transparent);
  return empty;
}

}  // namespace

void onCopyFingerprint(cv::WindowContext &ctx, const QString &fingerprint) {
  if (fingerprint.isEmpty()) {
    showToast(ctx, translate(ctx, QStringLiteral("no fingerprints")));
    return;
  }
  QGuiApplication::clipboard()->setText(fingerprint);
  showToast(ctx, fingerprint + QLatin1Char('\n') + translate(ctx, QStringLiteral("Copied")));
}

QTimer *periodicImmediate(QObject *owner, int periodMs, std::function<void()> action) {
  auto *timer = new QTimer(owner);
  timer->setInterval(periodMs);
  QObject::connect(timer, &QTimer::timeout, owner, action);
  QTimer::singleShot(0, timer, action);
  timer->start();
  return timer;
}

void updateTextAndPreserveSelection(QLineEdit *field, const QString &text) {
  const bool hadSelection = field->hasSelectedText();
  field->setText(text);
  if (hadSelection) field->selectAll();
  else field->deselect();
}

QPixmap getPlatformImage(const QString &platform, int size) {
  if (platform.isEmpty()) return assetPixmap({}, size);
  QString name = QStringLiteral("win");
  if (platform == QLatin1String("Mac OS")) name = QStringLiteral("mac");
  else if (platform == QLatin1String("Linux")) name = QStringLiteral("linux");
  else if (platform == QLatin1String("Android")) name = QStringLiteral("android");
  return assetPixmap({name + QStringLiteral(".svg")}, size);
}

QPixmap loadIcon(int size) { return assetPixmap({QStringLiteral("icon.png"), QStringLiteral("icon.svg")}, size); }

const QImage &iconHardDrive() {
  // Drawn once: a drive body with its light, 200 × 200 like the other file-browser pictures.
  static const QImage image = [] {
    QImage img(200, 200, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8A, 0x94, 0xA6));
    p.drawRoundedRect(QRectF(20, 60, 160, 80), 14, 14);
    p.setBrush(QColor(0x5F, 0x69, 0x7A));
    p.drawRoundedRect(QRectF(20, 110, 160, 30), 10, 10);
    p.setBrush(QColor(0x4C, 0xD9, 0x64));
    p.drawEllipse(QPointF(155, 125), 6, 6);
    return img;
  }();
  return image;
}
