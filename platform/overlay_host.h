// A layer over a widget that stacks overlays: dialogs behind their masks, busy boxes and toasts.
// Any widget can host one (the window, or a session page that keeps its dialogs to itself).
#pragma once

#include <QList>
#include <QWidget>

namespace cv {

class OverlayHost : public QWidget {
  Q_OBJECT
 public:
  // The host over `parent`, created on first use. It always covers the parent and stays on top of
  // the parent's other children.
  static OverlayHost *of(QWidget *parent);
  // The host over `parent` if one was created, else nullptr.
  static OverlayHost *existing(const QWidget *parent);

  // Adds an entry that covers the whole host, above every entry already there. The host owns it.
  void insert(QWidget *entry);
  // Adds a widget that lets every pointer event through (a toast); the caller places it.
  void insertPassive(QWidget *widget);
  // Takes an entry or passive widget off the host and deletes it later.
  void remove(QWidget *widget);

  // The entries that are on the host now, bottom first (passive widgets excluded).
  QList<QWidget *> entries() const;
  // The passive widgets that are on the host now.
  QList<QWidget *> passiveWidgets() const;

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void childEvent(QChildEvent *event) override;

 private:
  explicit OverlayHost(QWidget *parent);
  void refresh();
  void fitToParent();
  void giveFocusBack(QWidget *entry);
};

}  // namespace cv
