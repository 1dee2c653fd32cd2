// The chat view of one ChatModel: the current conversation as a list (oldest at the top, newest at
// the bottom; own messages on the right, bubbles at most 70 % of the page wide with their time;
// date separators), and the input bar below it. Shared by the connection-manager window's side page
// (type desktopCM, where a conversation with a disconnected client is read-only) and the floating
// chat window over a session page (no type). The page keeps no state of its own: it redraws from
// the model whenever the model changes.
#pragma once

#include <QAbstractListModel>
#include <QDateTime>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTextEdit>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "models/chat_model.h"
#include "window_context.h"

class QToolButton;

enum class ChatPageType { mobileMain, desktopCM };

// The rows of one conversation, oldest first. A new message at the newest end is inserted as a
// row; any other change of the list resets the model.
class ChatMessageListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role { OwnRole = Qt::UserRole + 1, TimeRole, SeparatorRole };
  explicit ChatMessageListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

  // `newestFirst` as the chat model keeps it; `ownUserId` marks the messages shown on the right;
  // separator texts are made against `now`.
  void setMessages(const QList<ChatMessage> &newestFirst, const QString &ownUserId, const QDateTime &now);

  int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(newestFirst_.size()); }
  QVariant data(const QModelIndex &index, int role) const override;
  const ChatMessage &message(int row) const { return newestFirst_[newestFirst_.size() - 1 - row]; }
  bool isOwn(int row) const { return message(row).author.id == ownUserId_; }
  // Whether a date separator goes above the row, and its text (empty without one).
  bool hasSeparator(int row) const;
  QString separator(int row) const;

 private:
  QList<ChatMessage> newestFirst_;
  // By row: -1 not known yet, else whether a separator goes above it.
  mutable std::vector<signed char> separators_;
  QString ownUserId_;
  QDateTime now_;
};

// Lays `text` out in `layout` as a bubble draws it, at most `width` wide: lines break between
// words, and a word breaks only where it alone is wider than the width. Returns the size the
// lines take, in whole pixels rounded up, so a rectangle of that size never cuts a character off.
QSize layoutChatText(QTextLayout &layout, const QString &text, const QFont &font, int width);

// Draws a row: the optional separator, then the bubble with the text and its time below.
class ChatBubbleDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit ChatBubbleDelegate(QObject *parent = nullptr) : QStyledItemDelegate(parent) {}

  // The parts of a row laid out in a row rectangle.
  struct Geometry {
    QRect separator;  // empty without one
    QRect bubble;
    QRect text;
    QRect time;
  };
  Geometry geometry(const QStyleOptionViewItem &option, const QModelIndex &index) const;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  // A read-only text field over the bubble's text, so that the text can be selected and copied.
  QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  void setEditorData(QWidget *, const QModelIndex &) const override {}
  void setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const override {}
  void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

  // Forget the measured rows (the width or the rows changed).
  void resetCache() const { textHeights_.clear(); }

 private:
  void ensureMetrics(const QStyleOptionViewItem &option) const;
  int textHeight(const QStyleOptionViewItem &option, const QModelIndex &index) const;
  QSize textSize(const QStyleOptionViewItem &option, const QModelIndex &index) const;
  // Text heights by row for the width they were measured at (-1: not yet).
  mutable std::vector<int> textHeights_;
  mutable int measuredWidth_ = -1;
  mutable int maxText_ = 20;
  mutable bool metricsReady_ = false;
  mutable QFont metricsFont_;
  mutable std::array<int, 256> advance_{};
  mutable int lineHeight_ = 0;
  mutable int timeHeight_ = 0;
  mutable int timeWidth_ = 0;
};

// The message list: a press on a bubble's text opens the text for selection.
class ChatListView : public QListView {
  Q_OBJECT
 public:
  explicit ChatListView(QWidget *parent = nullptr);
  // Shows the newest message when the list was at the bottom before rows arrived.
  void followNewest();
  // The button that scrolls back to the newest message, shown while the list is away from it.
  QToolButton *toNewestButton() const { return toNewest_; }

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void paintEvent(QPaintEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void updateGeometries() override;

 private:
  void placeToNewest();
  QPersistentModelIndex openText_;
  QToolButton *toNewest_ = nullptr;
};

// The input field: one to five lines, Enter sends (see ChatPage), left Shift+Enter breaks the line.
class ChatInputField : public QTextEdit {
  Q_OBJECT
 public:
  explicit ChatInputField(QWidget *parent = nullptr);
  // Enter with text: the text is handed on and the field emptied.
  std::function<void(const QString &text)> onSubmit;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  int visibleLines() const;
  // Replaces the text, choosing the wrapping for it first.
  void setChatText(const QString &text);

 protected:
  void keyPressEvent(QKeyEvent *event) override;
  void insertFromMimeData(const QMimeData *source) override;
  void keyReleaseEvent(QKeyEvent *event) override;
  void focusOutEvent(QFocusEvent *event) override;

 private:
  // A long run without blanks is wrapped anywhere: breaking it at word boundaries costs time that
  // grows with the run (seconds for a pasted 100,000-character word).
  void adaptWrap(const QString &text);
  bool leftShiftDown_ = false;
};

// Whether `text` holds a run of more than `limit` characters without white space.
bool hasLongUnbrokenRun(const QString &text, int limit = 200);

class ChatPage : public QWidget {
  Q_OBJECT
 public:
  // `chatModel` null: the chat model of the window's global session object.
  explicit ChatPage(cv::WindowContext &context, ChatModel *chatModel = nullptr,
                    std::optional<ChatPageType> type = std::nullopt, QWidget *parent = nullptr);

  ChatModel *chatModel() const { return model_; }
  ChatListView *list() const { return list_; }
  ChatMessageListModel *rows() const { return rows_; }
  ChatInputField *input() const { return input_; }
  QToolButton *sendButton() const { return send_; }
  QWidget *inputBar() const { return inputBar_; }
  // Whether the conversation is shown without an input bar.
  bool isReadOnly() const;

  // Sends the field's text as a message of the own user, then empties the field.
  void submit();

 private:
  void refresh();

  cv::WindowContext &context_;
  QPointer<ChatModel> model_;
  std::optional<ChatPageType> type_;
  ChatListView *list_;
  ChatMessageListModel *rows_;
  ChatBubbleDelegate *delegate_;
  QWidget *inputBar_;
  ChatInputField *input_;
  QToolButton *send_;
  MessageKey shownKey_;
};
