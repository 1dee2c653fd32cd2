// Text holders that outlive the field showing them, so that other code (opening a session) can
// write into a page's ID field through the window's instance registry.
#pragma once

#include <QObject>
#include <QString>

#include "common/formatter/id_formatter.h"

class TextEditingController : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  const QString &text() const { return text_; }
  void setText(const QString &text) {
    if (text_ == text) return;
    text_ = text;
    emit textChanged(text_);
  }

 signals:
  void textChanged(const QString &text);

 private:
  QString text_;
};

// Holds an ID in its shown form.
class IDTextEditingController : public TextEditingController {
  Q_OBJECT
 public:
  using TextEditingController::TextEditingController;
  // The ID without blanks.
  QString id() const { return trimID(text()); }
  // Writes `id` in its shown form.
  void setId(const QString &id) { setText(formatID(id)); }
};
