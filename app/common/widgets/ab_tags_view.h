// The tags of the current address book as wrapping chips: "Untagged" first, then the book's tags in
// its order, or sorted by character codes while the model's sort-tags flag is on. A tap toggles the
// tag in the book's own selection; the chips offer their menu only while the book is writable. The
// view follows the model: another current book, its tags or the sort flag rebuild the chips.
#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <memory>

#include "common/widgets/address_book_tag.h"

class AbModel;
class AddressBookTag;
class BaseAb;
class QScrollArea;
class FlowLayout;
namespace cv {
class WindowContext;
}

// The chip order: "Untagged", then `bookTags` as they are or sorted by character codes.
QStringList abTagsInShownOrder(QStringList bookTags, bool sort);

// The address-book peers view's filter: whether a peer with `peerTags` is shown for the current
// book's `selected` tags. No selection shows all; "Untagged" selects the peers without tags; the
// other selected tags must all be carried (`intersection`) or at least one. Names compare exactly.
bool abHitTag(const QStringList &selected, const QStringList &peerTags, bool intersection);

// The book selector's entries for the loaded books: "My address book" first, then a divider (an
// empty text) when at least one other book follows, then the others by their lower-cased names.
QStringList abSelectorEntries(QStringList bookNames);

class AbTagsView : public QWidget {
  Q_OBJECT
 public:
  AbTagsView(cv::WindowContext &ctx, AbModel &model, QWidget *parent = nullptr);

  QList<AddressBookTag *> chips() const;
  AddressBookTag *chip(const QString &name) const;

 private:
  // Chips made in one go, and the time a later slice of a long list may take.
  static constexpr qsizetype kChipsAtOnce = 32;
  static constexpr qint64 kChipSliceMs = 8;

  void rebuild();
  void addChips(quint64 rebuild, QStringList names, qsizetype from, TagSelection selection, bool writable);
  void watchCurrentBook();
  quint64 rebuilds_ = 0;
  // What the chips show: the book, its tags in shown order, and whether it was writable.
  std::weak_ptr<BaseAb> shownBook_;
  QStringList shownNames_;
  bool shownWritable_ = false;
  cv::WindowContext &ctx_;
  QPointer<AbModel> model_;
  QScrollArea *scroll_ = nullptr;
  QWidget *list_;
  FlowLayout *flow_;
  // Owns the connections to the current book; replaced when the current book changes.
  QPointer<QObject> bookWatch_;
};
