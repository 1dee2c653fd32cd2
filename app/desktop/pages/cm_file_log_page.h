// The connection manager's file-action log page: what the selected file-transfer connection did to
// this machine's files, one card per entry (oldest first), or a "No transfers in progress" card.
// It only displays the global CmFileModel's current table and follows its changes row by row.
#pragma once

#include <QAbstractListModel>
#include <QFontMetrics>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include "models/cm_file_model.h"
#include "window_context.h"

class QLabel;
class QStackedLayout;

// The entries of one table as rows. An appended or updated entry changes its row alone; anything
// else (a table swapped in, entries taken out) resets the rows.
class CmFileLogListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit CmFileLogListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}
  void setTable(CmFileTable *table);
  CmFileTable *table() const { return table_; }
  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : rows_; }
  QVariant data(const QModelIndex &index, int role) const override;
  const CmFileLog *entry(int row) const;

 private:
  void sync(int changedRow);

  QPointer<CmFileTable> table_;
  int rows_ = 0;
};

// What a row shows, by the entry: the lines under the file name and whether the bar is there.
struct CmFileLogRowParts {
  bool total = false;     // "Total" and the size
  bool speed = false;     // "Speed" and the size per second
  bool status = false;    // the entry's state label
  bool progress = false;  // the bar with the percentage
};
CmFileLogRowParts cmFileLogRowParts(const CmFileLog &entry);
// The action column's text (to translate); empty for no action.
QString cmFileActionText(CmFileAction action);
// The action's text as it fits the action column `width` wide: wrapped between words, and a word
// still too wide elided at its end. Empty text, no lines.
QStringList cmFileActionLines(const QString &text, const QFontMetrics &metrics, int width);
// "42%" of finished / total, no decimals.
QString cmFileLogPercent(const CmFileLog &entry);

class CmFileLogDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  CmFileLogDelegate(cv::WindowContext &context, QObject *parent = nullptr);
  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

 private:
  // The few labels of the rows, asked of the core once each.
  QString tr_(const QString &text) const;
  // Takes the measures of `font` unless they are those kept.
  void measure(const QFont &font) const;
  // The action column's text of `action`, in lines, for the font last measured.
  const QStringList &actionLines(CmFileAction action) const;
  QPointer<cv::WindowContext> context_;
  mutable QHash<QString, QString> translated_;
  mutable QHash<int, QStringList> actionLines_;
  mutable QFont measuredFont_;
  mutable int lineHeight_ = 0;
  mutable int smallHeight_ = 0;
};

class FileTransferLogPage : public QWidget {
  Q_OBJECT
 public:
  // `model` null: the file log of the window's global session object.
  explicit FileTransferLogPage(cv::WindowContext &context, CmFileModel *model = nullptr, QWidget *parent = nullptr);
  QListView *list() const { return list_; }
  CmFileLogListModel *rows() const { return rows_; }
  QWidget *emptyCard() const { return empty_; }
  bool showsEmptyCard() const;

 private:
  void follow();

  QPointer<CmFileModel> model_;
  CmFileLogListModel *rows_;
  QListView *list_;
  QWidget *empty_;
  QStackedLayout *stack_;
};
