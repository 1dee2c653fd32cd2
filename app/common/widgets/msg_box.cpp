/*
 * Turns a message's type text into a dialog on an `OverlayDialogManager`. `msgBoxStyle` reads
 * keywords in the type and settles the icon, its colour and the buttons; `msgBox` then closes the
 * manager's open dialogs and shows a box whose builder joins `msgboxContent` with buttons made
 * from that style. An insecure-connection type branches off early to its own Continue and
 * Disconnect pair. `msgBoxCommon` skips the type logic and frames widgets the caller has already
 * made. Button handlers hold the manager through a `QPointer`, because a press or a finished call
 * can come after the manager is gone.
 */
#include "msg_box.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "common/close_connection.h"
#include "common/launch_url.h"
#include "common/translate.h"
#include "count_down_button.h"
#include "custom_alert_dialog.h"
#include "dialog_button.h"
#include "log.h"
#include "models/native_model.h"
#include "overlay_dialog_manager.h"

namespace {

// Finds a keyword anywhere in the type, so one type can carry several: "custom-nocancel" answers
// to both "custom" and "nocancel". `is` compares the whole text instead.
bool has(const QString &type, const char *part) { return type.contains(QLatin1String(part)); }
bool is(const QString &type, const char *name) { return type == QLatin1String(name); }

// Plain text is forced because a `QLabel` otherwise guesses the format and could render a title
// that looks like markup.
QLabel *titleLabel(cv::WindowContext &ctx, const QString &title) {
  auto *label = new QLabel(translate(ctx, title));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(21);
  label->setFont(font);
  return label;
}

// The message with every web address underlined and clickable; everything else stays plain text.
QLabel *messageLabel(const QString &message) {
  // The expression takes everything up to the next white space, so punctuation right after an
  // address is matched with it. The click handler below cuts it off again.
  static const QRegularExpression address(QStringLiteral(R"((https?://[^\s]+))"));
  auto *label = new QLabel;
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSizeF(15);
  label->setFont(font);
  label->setObjectName(QStringLiteral("cvMsgBoxText"));
  // A wrapped label asks for little width; let short messages stand on one line up to a sensible width.
  label->setMinimumWidth(qMin(360, QFontMetrics(font).horizontalAdvance(message) + 4));
  // Most messages hold no address: they are shown without compiling the expression, which would load
  // the expression engine into every session that shows a box.
  const bool mayHoldAddress =
      message.contains(QLatin1String("http://")) || message.contains(QLatin1String("https://"));
  // The cheap substring test comes first and short-circuits the match. A bare scheme followed by a
  // space passes the first test but fails the second, and is shown as plain text too.
  if (!mayHoldAddress || !address.match(message).hasMatch()) {
    label->setTextFormat(Qt::PlainText);
    label->setText(message);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  }
  // Rich text only to mark the addresses: every piece of the message is escaped first.
  QString html;
  // `at` is the end of the part already copied. With an address at characters 4 to 20, the first
  // pass copies 0 to 4 as text, adds the link and sets `at` to 20; the text from 20 on is added
  // after the loop.
  qsizetype at = 0;
  for (auto it = address.globalMatch(message); it.hasNext();) {
    const auto m = it.next();
    html += message.mid(at, m.capturedStart() - at).toHtmlEscaped();
    const QString url = m.captured(1);
    // Both values go into one `arg` call, which fills the places in a single pass. Chained calls
    // would take a "%2" inside a percent-encoded address for a placeholder. Escaping also covers
    // quotes, so the address cannot end the `href` early.
    html += QStringLiteral("<a href=\"%1\" style=\"color:#2196F3; text-decoration:underline;\">%2</a>")
                .arg(url.toHtmlEscaped(), url.toHtmlEscaped());
    at = m.capturedEnd();
  }
  html += message.mid(at).toHtmlEscaped();
  // Rich text folds line breaks into spaces, hence the tags. This must follow the escaping, which
  // would otherwise turn the tags into visible text; an address holds no white space, so none is
  // split here.
  html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  label->setTextFormat(Qt::RichText);
  label->setText(html);
  // With external links switched on, the label would open the address itself and never emit
  // `linkActivated`, so `launchUrl` would be bypassed.
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
  QObject::connect(label, &QLabel::linkActivated, label,
                   [](const QString &link) { launchUrl(trimLinkPunctuation(link)); });
  return label;
}

}  // namespace

// Works by keywords, some matched anywhere and some against the whole type.
// "wait-remote-accept-nook" gives an hourglass in the default blue with Cancel and no OK;
// "custom-error" gives a red cancel icon with OK alone, and that OK leaves the tab open.
MsgBoxStyle msgBoxStyle(const QString &type) {
  MsgBoxStyle s;
  // Tested before everything else: the other keywords are ignored for this type, and both standard
  // buttons are off because `msgBox` supplies its own pair.
  if (has(type, "insecure-connection")) {
    s.insecureConnection = true;
    s.hasOk = s.hasCancel = false;
    return s;
  }
  // "connecting" and "success" lose their OK only as the whole type; a longer type that merely
  // contains "success" keeps it. "nook" removes it wherever it stands.
  s.hasOk = !(is(type, "connecting") || is(type, "success") || has(type, "nook"));
  s.hasCancel = !(has(type, "error") || has(type, "nocancel") || is(type, "restarting"));
  s.hasClose = has(type, "hasclose");
  s.okClosesTab = !has(type, "custom");
  // The first match wins, so the order matters: a type with both "info" and "error" gets the info
  // icon. A type that matches nothing keeps `MsgBoxIcon::none`, and the box then has no icon at
  // all.
  if (has(type, "info"))
    s.icon = MsgBoxIcon::info;
  else if (is(type, "on-uac") || is(type, "on-foreground-elevated"))
    s.icon = MsgBoxIcon::admin;
  else if (is(type, "wait-uac") || is(type, "wait-remote-accept-nook"))
    s.icon = MsgBoxIcon::hourglass;
  else if (has(type, "success"))
    s.icon = MsgBoxIcon::check;
  else if (has(type, "error") || is(type, "re-input-password"))
    s.icon = MsgBoxIcon::cancel;
  // The colour is chosen apart from the icon and does not look at "info", so a type with both
  // "info" and "error" shows the info icon in the error red.
  if (has(type, "success"))
    s.iconColor = 0xFF32BEA6;
  else if (has(type, "error") || is(type, "re-input-password"))
    s.iconColor = 0xFFE04F5F;
  else
    s.iconColor = 0xFF2C8CFF;
  return s;
}

// Gives a null string for `none`. The switch has no default, which lets a compiler warn when a new
// icon is added without a name.
QString msgBoxIconName(MsgBoxIcon icon) {
  switch (icon) {
    case MsgBoxIcon::info:
      return QStringLiteral("info");
    case MsgBoxIcon::admin:
      return QStringLiteral("admin");
    case MsgBoxIcon::hourglass:
      return QStringLiteral("hourglass");
    case MsgBoxIcon::check:
      return QStringLiteral("check");
    case MsgBoxIcon::cancel:
      return QStringLiteral("cancel");
    case MsgBoxIcon::none:
      break;
  }
  return QString();
}

QPixmap msgBoxIconPixmap(MsgBoxIcon icon, const QColor &color, int size) {
  QPixmap pixmap(size, size);
  // A new pixmap has undefined content; without this fill, the area around the shape could show
  // garbage.
  pixmap.fill(Qt::transparent);
  if (icon == MsgBoxIcon::none) return pixmap;
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  QPen white(Qt::white, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (icon) {
    case MsgBoxIcon::info:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(s * 0.5, s * 0.3), s * 0.065, s * 0.065);
      p.drawRoundedRect(QRectF(s * 0.44, s * 0.42, s * 0.12, s * 0.36), s * 0.04, s * 0.04);
      break;
    case MsgBoxIcon::check:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
      p.setPen(white);
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.68), QPointF(s * 0.73, s * 0.36)}));
      break;
    case MsgBoxIcon::cancel:
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawEllipse(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92));
      p.setPen(white);
      p.drawLine(QPointF(s * 0.34, s * 0.34), QPointF(s * 0.66, s * 0.66));
      p.drawLine(QPointF(s * 0.66, s * 0.34), QPointF(s * 0.34, s * 0.66));
      break;
    case MsgBoxIcon::hourglass: {
      p.setPen(QPen(color, s * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(s * 0.22, s * 0.1), QPointF(s * 0.78, s * 0.1));
      p.drawLine(QPointF(s * 0.22, s * 0.9), QPointF(s * 0.78, s * 0.9));
      // Two separate open outlines, the left and the right side, which meet at the centre (25, 25
      // at size 50). They are stroked with no brush set, as a brush would also fill the area each
      // side encloses.
      QPainterPath glass;
      glass.moveTo(s * 0.3, s * 0.1);
      glass.lineTo(s * 0.3, s * 0.28);
      glass.lineTo(s * 0.5, s * 0.5);
      glass.lineTo(s * 0.3, s * 0.72);
      glass.lineTo(s * 0.3, s * 0.9);
      glass.moveTo(s * 0.7, s * 0.1);
      glass.lineTo(s * 0.7, s * 0.28);
      glass.lineTo(s * 0.5, s * 0.5);
      glass.lineTo(s * 0.7, s * 0.72);
      glass.lineTo(s * 0.7, s * 0.9);
      p.drawPath(glass);
      // The sand is a small filled triangle in the lower half, so pen and brush swap roles after
      // the outline.
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPolygon(QPolygonF({QPointF(s * 0.36, s * 0.84), QPointF(s * 0.64, s * 0.84), QPointF(s * 0.5, s * 0.68)}));
      break;
    }
    case MsgBoxIcon::admin: {
      QPainterPath shield;
      shield.moveTo(s * 0.5, s * 0.05);
      shield.lineTo(s * 0.88, s * 0.2);
      // The two curves mirror each other around the middle: the right edge runs down to the tip,
      // the left edge back up. Closing the path adds the line from the left corner to the top.
      shield.cubicTo(s * 0.88, s * 0.6, s * 0.72, s * 0.82, s * 0.5, s * 0.95);
      shield.cubicTo(s * 0.28, s * 0.82, s * 0.12, s * 0.6, s * 0.12, s * 0.2);
      shield.closeSubpath();
      p.setPen(Qt::NoPen);
      p.setBrush(color);
      p.drawPath(shield);
      p.setPen(white);
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(s * 0.32, s * 0.5), QPointF(s * 0.45, s * 0.63), QPointF(s * 0.68, s * 0.38)}));
      break;
    }
    case MsgBoxIcon::none:
      break;
  }
  return pixmap;
}

// The same five values give the same tag, so code that knows them can look the box up or dismiss
// it. The parts may contain "-" themselves, so a tag can be compared but not split back.
QString msgBoxTag(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                  const QString &link) {
  return QStringList{sessionId.toString(QUuid::WithoutBraces), type, title, text, link}.join(QLatin1Char('-'));
}

QString trimLinkPunctuation(const QString &link) {
  // Anchored to the end, so marks inside the address stay: "a.b?!" becomes "a.b".
  static const QRegularExpression trailing(QStringLiteral("[.,;!?]+$"));
  QString out = link;
  out.remove(trailing);
  return out;
}

// Returns a body without a parent; whoever puts it in a dialog takes it over. The title and the
// message pass through different translation functions, so callers hand in untranslated text.
QWidget *msgboxContent(cv::WindowContext &ctx, const QString &type, const QString &title, const QString &text) {
  const MsgBoxStyle style = msgBoxStyle(type);
  auto *body = new QWidget;
  body->setObjectName(QStringLiteral("cvMsgBoxContent"));
  auto *row = new QHBoxLayout(body);
  row->setContentsMargins(0, 0, 0, 12);
  row->setSpacing(0);
  if (style.icon != MsgBoxIcon::none) {
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("cvMsgBoxIcon"));
    icon->setPixmap(msgBoxIconPixmap(style.icon, QColor::fromRgba(style.iconColor), 50));
    icon->setFixedSize(50, 50);
    // A pixmap cannot be read back as a name, so the icon's name and colour are kept on the label
    // as dynamic properties.
    icon->setProperty("cvIcon", msgBoxIconName(style.icon));
    icon->setProperty("cvIconColor", static_cast<uint>(style.iconColor));
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addSpacing(16);
  }
  auto *column = new QVBoxLayout;
  column->setSpacing(0);
  QLabel *heading = titleLabel(ctx, title);
  heading->setObjectName(QStringLiteral("cvMsgBoxTitle"));
  heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(heading);
  column->addSpacing(10);
  column->addWidget(messageLabel(translateMessage(ctx, text)));
  // Takes the spare height, which keeps the title and message at the top when the icon is taller
  // than they are.
  column->addStretch(1);
  row->addLayout(column, 1);
  return body;
}

void msgBoxCommon(OverlayDialogManager &dialogManager, const QString &title, QWidget *content,
                  QList<QWidget *> buttons) {
  cv::WindowContext &ctx = dialogManager.context();
  // The content is made by the caller before the dialog exists, and the builder can run again
  // later. If the content has been destroyed by then, the guard is null and the size step is
  // skipped.
  QPointer<QWidget> contentGuard(content);
  dialogManager.show([&ctx, title, contentGuard, buttons](std::function<void()>, OverlayDialogManager::Close close,
                                                          QWidget *) -> QWidget * {
    CustomAlertDialog::Options frame;
    frame.title = titleLabel(ctx, title);
    frame.content = contentGuard;
    // A content that asks for a minimum size keeps it (the frame's constraints replace the
    // content's own).
    if (contentGuard) frame.minContentSize = contentGuard->minimumSize().boundedTo(frame.maxContentSize);
    frame.actions = buttons;
    // Closes with an empty value, so a caller waiting on the dialog gets a result without data.
    frame.onCancel = [close] { close({}); };
    return new CustomAlertDialog(frame);
  });
}

QFuture<QVariant> msgBox(const QUuid &sessionId, const QString &type, const QString &title, const QString &text,
                         const QString &link, OverlayDialogManager &dialogManager, MsgBoxOptions options) {
  // Earlier dialogs are closed before the new one is built; each of their futures finishes with an
  // empty result.
  dialogManager.dismissAll();
  cv::WindowContext &ctx = dialogManager.context();
  QPointer<OverlayDialogManager> manager(&dialogManager);
  const MsgBoxStyle style = msgBoxStyle(type);
  const QString tag = msgBoxTag(sessionId, type, title, text, link);

  if (style.insecureConnection) {
    auto setContinue = [&ctx, sessionId](const QString &value) {
      return PlatformFFI::of(ctx).bind().sessionSetCommon(sessionId, QStringLiteral("continue-insecure-connection"),
                                                          value);
    };
    // Does not wait for the answer: the box closes at once and a failed call is only logged.
    auto onContinue = [manager, setContinue] {
      setContinue(QStringLiteral("Y")).onFailed([](const QException &e) {
        cv::log(QStringLiteral("failed to continue the insecure connection: ") + QString::fromUtf8(e.what()));
      });
      if (manager) manager->dismissAll();
    };
    // Waits for the answer before it closes the box and then the connection. A failed call takes
    // the same two steps after logging, so Disconnect ends the connection either way. Passing
    // `&ctx` as context runs the continuations in its thread and drops them once it is destroyed.
    auto onDisconnect = [manager, setContinue, &ctx] {
      QPointer<cv::WindowContext> ctxGuard(&ctx);
      setContinue(QStringLiteral("N")).then(&ctx, [manager, ctxGuard] {
        if (manager) manager->dismissAll();
        if (ctxGuard) closeConnection(*ctxGuard);
      }).onFailed(&ctx, [manager, ctxGuard](const QException &e) {
        cv::log(QStringLiteral("failed to refuse the insecure connection: ") + QString::fromUtf8(e.what()));
        if (manager) manager->dismissAll();
        if (ctxGuard) closeConnection(*ctxGuard);
      });
    };
    return dialogManager.show(
        [&ctx, type, title, text, onContinue, onDisconnect](std::function<void()>, OverlayDialogManager::Close,
                                                           QWidget *) -> QWidget * {
          CustomAlertDialog::Options frame;
          frame.content = msgboxContent(ctx, type, title, text);
          DialogButtonOptions continueOptions;
          continueOptions.onPressed = onContinue;
          continueOptions.isOutline = true;
          DialogButtonOptions disconnectOptions;
          disconnectOptions.onPressed = onDisconnect;
          frame.actions = {dialogButton(ctx, QStringLiteral("Continue"), continueOptions),
                           dialogButton(ctx, QStringLiteral("Disconnect"), disconnectOptions)};
          // The frame's submit and cancel both refuse, so continuing takes a press on the Continue
          // button itself.
          frame.onSubmit = onDisconnect;
          frame.onCancel = onDisconnect;
          return new CustomAlertDialog(frame);
        },
        {tag, false, false});
  }

  // The box closes first, then the caller's `onSubmit` runs in place of closing the tab. Without
  // one, OK closes the connection unless the type contains "custom" or the window is a
  // port-forward window.
  auto submit = [manager, &ctx, type, onSubmit = options.onSubmit] {
    if (manager) manager->dismissAll();
    if (onSubmit) {
      onSubmit();
    } else if (!type.contains(QLatin1String("custom")) && !isPortForwardWindow(ctx)) {
      closeConnection(ctx);
    }
  };
  auto cancel = [manager] {
    if (manager) manager->dismissAll();
  };

  return dialogManager.show(
      [&ctx, style, type, title, text, link, sessionId, options, submit, cancel, manager](
          std::function<void()>, OverlayDialogManager::Close, QWidget *) -> QWidget * {
        // Each new button goes in front, so that they read JumpLink, Reconnect, Close, Cancel, OK.
        QList<QWidget *> buttons;
        if (style.hasOk) {
          // Both kinds of OK button run `submit` and carry the same object name, so finding the
          // button by name works with or without a timeout.
          if (options.submitTimeout) {
            auto *ok = new CountDownButton(ctx, QStringLiteral("OK"), submit, *options.submitTimeout, true);
            ok->setTickInterval(options.countDownTickMs);
            ok->setObjectName(QStringLiteral("cvMsgBoxOk"));
            buttons.prepend(ok);
          } else {
            DialogButtonOptions ok;
            ok.onPressed = submit;
            buttons.prepend(dialogButton(ctx, QStringLiteral("OK"), ok));
            buttons.front()->setObjectName(QStringLiteral("cvMsgBoxOk"));
          }
        }
        if (style.hasCancel) {
          DialogButtonOptions c;
          c.onPressed = cancel;
          c.isOutline = true;
          buttons.prepend(dialogButton(ctx, QStringLiteral("Cancel"), c));
          buttons.front()->setObjectName(QStringLiteral("cvMsgBoxCancel"));
        }
        // Close does the same as Cancel, but is drawn filled rather than outlined. Both appear
        // when the type has "hasclose" without a keyword that removes Cancel.
        if (style.hasClose) {
          DialogButtonOptions c;
          c.onPressed = cancel;
          buttons.prepend(dialogButton(ctx, QStringLiteral("Close"), c));
          buttons.front()->setObjectName(QStringLiteral("cvMsgBoxClose"));
        }
        // Needs the callback, the timeout and this exact title. The comparison is with the
        // untranslated text, so a caller that passes a translated title gets no Reconnect button.
        if (options.reconnect && options.reconnectTimeout && title == QLatin1String("Connection Error")) {
          // Made without a handler because the handler has to refer to the button itself; it is
          // set once the guard exists.
          auto *reconnect = new CountDownButton(ctx, QStringLiteral("Reconnect"), {}, *options.reconnectTimeout, false);
          QPointer<CountDownButton> guard(reconnect);
          // Enabled until pressed; pressing disables it and reconnects without forcing the relay.
          reconnect->setOnPressed([guard, manager, sessionId, fn = options.reconnect] {
            if (guard) guard->setEnabled(false);
            if (manager) fn(*manager, sessionId, false);
          });
          reconnect->setTickInterval(options.countDownTickMs);
          reconnect->setObjectName(QStringLiteral("cvMsgBoxReconnect"));
          buttons.prepend(reconnect);
        }
        // JumpLink leaves the box open. The link is passed on as it is, without the trimming done
        // for addresses inside a message.
        if (!link.isEmpty()) {
          DialogButtonOptions jump;
          // Only a web address is ever opened; any other link does nothing.
          jump.onPressed = [link] { launchUrl(link); };
          buttons.prepend(dialogButton(ctx, QStringLiteral("JumpLink"), jump));
          buttons.front()->setObjectName(QStringLiteral("cvMsgBoxJumpLink"));
        }
        CustomAlertDialog::Options frame;
        // Built inside the builder, so a rebuild gets fresh widgets; the previous view and its
        // children are deleted by then.
        frame.content = msgboxContent(ctx, type, title, text);
        frame.actions = buttons;
        // The frame's actions follow the buttons: a "connecting" box has no submit, and an "error"
        // box has no cancel action.
        if (style.hasOk) frame.onSubmit = submit;
        if (style.hasCancel) frame.onCancel = cancel;
        return new CustomAlertDialog(frame);
      },
      {tag, false, false});
}
