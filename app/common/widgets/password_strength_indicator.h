// Three bars and a label that show how strong the followed password text is: grey with no label
// while it is empty, then one yellow bar ("Weak"), two blue ("Medium") or three green ("Strong").
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "common/password_rules.h"
#include "observable.h"

class QLabel;

class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT
 public:
  // Follows `text` (owned by the dialog); `estimate` defaults to libzxcvbn's.
  PasswordStrengthIndicator(std::shared_ptr<cv::Observable<QString>> text, Translator tr,
                            const PasswordStrengthEstimate *estimate = nullptr, QWidget *parent = nullptr);

  PasswordStrengthLevel level() const { return level_; }
  QString labelText() const;
  // The colours of the three bars as drawn now.
  QList<QColor> barColors() const;

  static constexpr double lowerBoundary = 0.33;
  static constexpr double upperBoundary = 0.67;

 protected:
  void changeEvent(QEvent *event) override;

 private:
  void rebuild();
  std::shared_ptr<cv::Observable<QString>> text_;
  Translator tr_;
  const PasswordStrengthEstimate *estimate_;
  PasswordStrengthLevel level_ = PasswordStrengthLevel::none;
  QList<QWidget *> bars_;
  QLabel *label_ = nullptr;
};
