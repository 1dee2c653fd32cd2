#include "ab_tags_view.h"

#include <QElapsedTimer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/widgets/address_book_tag.h"
#include "common/widgets/flow_layout.h"
#include "models/ab_model.h"

QStringList abTagsInShownOrder(QStringList bookTags, bool sort) {
  if (sort) std::sort(bookTags.begin(), bookTags.end());  // QString's < compares character codes
  bookTags.prepend(kUntaggedTag);
  return bookTags;
}

bool abHitTag(const QStringList &selected, const QStringList &peerTags, bool intersection) {
  if (selected.isEmpty()) return true;
  QStringList real = selected;
  real.removeAll(kUntaggedTag);
  if (selected.contains(kUntaggedTag)) {
    if (peerTags.isEmpty()) return true;
    if (real.isEmpty()) return false;
  }
  if (intersection) {
    for (const QString &tag : real)
      if (!peerTags.contains(tag)) return false;
    return true;
  }
  for (const QString &tag : real)
    if (peerTags.contains(tag)) return true;
  return false;
}

QStringList abSelectorEntries(QStringList bookNames) {
  const bool hasMine = bookNames.removeAll(kMyAddressBookName) > 0;
  std::stable_sort(bookNames.begin(), bookNames.end(),
                   [](const QString &a, const QString &b) { return a.toLower() < b.toLower(); });
  if (hasMine) {
    if (!bookNames.isEmpty()) bookNames.prepend(QString());
    bookNames.prepend(kMyAddressBookName);
  }
  return bookNames;
}

AbTagsView::AbTagsView(cv::WindowContext &ctx, AbModel &model, QWidget *parent)
    : QWidget(parent), ctx_(ctx), model_(&model) {
  setObjectName(QStringLiteral("cvAbTagsView"));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  auto *scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_ = scroll;
  list_ = new QWidget(scroll);
  flow_ = new FlowLayout(list_);
  scroll->setWidget(list_);
  col->addWidget(scroll);
  connect(&model, &AbModel::booksChanged, this, [this] { watchCurrentBook(); });
  model.currentName.bind(this, [this](const QString &) { watchCurrentBook(); });
  model.sortTags.bind(this, [this](bool) { rebuild(); });
  watchCurrentBook();
}

void AbTagsView::watchCurrentBook() {
  delete bookWatch_;
  bookWatch_ = new QObject(this);
  if (model_) {
    const auto book = model_->current();
    book->tags.bind(bookWatch_, [this](const QStringList &) { rebuild(); });
  }
  rebuild();
}

void AbTagsView::rebuild() {
  const std::shared_ptr<BaseAb> book = model_ ? model_->current() : nullptr;
  const bool writable = book && model_->isWritable(*book);
  const QStringList names = book ? abTagsInShownOrder(book->tags.value(), model_->sortTags.value()) : QStringList();
  // The same chips for the same book (the list of books was read again): nothing to make anew.
  if (book && shownBook_.lock() == book && names == shownNames_ && writable == shownWritable_) return;
  const quint64 rebuild = ++rebuilds_;  // a later rebuild stops the chips of this one still to come
  shownBook_ = book;
  shownNames_ = names;
  shownWritable_ = writable;
  if (flow_->count() > 0) {
    // The old chips go with their container at once: taken out one by one, each would lay out
    // the rest again.
    delete scroll_->takeWidget();
    list_ = new QWidget(scroll_);
    flow_ = new FlowLayout(list_);
    scroll_->setWidget(list_);
  }
  if (!book) return;
  // The chips share the book's own selection list and keep the book alive while they show it.
  TagSelection selection(book, &book->selectedTags);
  addChips(rebuild, names, 0, selection, writable);
}

void AbTagsView::addChips(quint64 rebuild, QStringList names, qsizetype from, TagSelection selection, bool writable) {
  if (rebuild != rebuilds_) return;
  // The first chips at once; a long list goes on in slices of a few milliseconds, each after the
  // window has handled what waits, so that hundreds of chips never hold it.
  QElapsedTimer slice;
  slice.start();
  qsizetype i = from;
  for (; i < names.size(); ++i) {
    if (i >= kChipsAtOnce && i > from && slice.elapsed() >= kChipSliceMs) break;
    const QString &name = names[i];
    auto *chip = new AddressBookTag(
        ctx_, model_, name, selection, [selection, name] { toggleTagIn(*selection, name); }, writable, list_);
    flow_->addWidget(chip);
    // Shown (and so styled) here, within the slice's time, not all together later.
    if (list_->isVisible()) chip->show();
  }
  list_->updateGeometry();
  if (i < names.size())
    QTimer::singleShot(0, this, [this, rebuild, names = std::move(names), i, selection, writable] {
      addChips(rebuild, names, i, selection, writable);
    });
}

QList<AddressBookTag *> AbTagsView::chips() const {
  QList<AddressBookTag *> out;
  for (int i = 0; i < flow_->count(); ++i)
    if (auto *c = qobject_cast<AddressBookTag *>(flow_->itemAt(i)->widget())) out << c;
  return out;
}

AddressBookTag *AbTagsView::chip(const QString &name) const {
  for (AddressBookTag *c : chips())
    if (c->name() == name) return c;
  return nullptr;
}
