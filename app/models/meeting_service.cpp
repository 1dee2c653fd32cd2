/*
 * Builds a meeting request, sends it to the configured web address and turns the reply into links
 * or an error for the user. create() drives the path: requestObject() makes the body, a POST is
 * tried, a GET with the same body follows if no JSON object came back, and resultOf() judges
 * whichever reply arrived. Address, token and saved clients live in the core's local options and
 * are read anew on each call. The client functions convert that stored JSON text to and from a
 * list.
 */
#include "meeting_service.h"

#include <QCoroFuture>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QUrlQuery>

#include "common/http_service.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

const QString kMeetingFailed = QStringLiteral("The invitation could not be sent");

// A failed read is logged and gives the same empty text as an unset option, so isConfigured() then
// answers false instead of throwing.
QString meetingOption(cv::WindowContext &ctx, const QString &key) {
  try {
    return PlatformFFI::of(ctx).bind().mainGetLocalOption(key).trimmed();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("meeting option: ") + errorText(e));
    return {};
  }
}

QString meetingJsonText(const nlohmann::json &v) {
  if (v.is_null()) return {};
  // A string is taken without its JSON quotes; dump() would keep them. Other values take their
  // JSON text, so the number 42 becomes "42".
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  return QString::fromStdString(v.dump());
}

}  // namespace

nlohmann::ordered_json MeetingClient::toJson() const {
  nlohmann::ordered_json o;
  o["name"] = name.toStdString();
  o["email"] = email.toStdString();
  o["id"] = id.toStdString();
  return o;
}

MeetingClient MeetingClient::fromJson(const nlohmann::json &object) {
  auto field = [&object](const char *key) {
    const auto it = object.find(key);
    return it == object.end() ? QString() : meetingJsonText(*it);
  };
  return {field("name"), field("email"), field("id")};
}

bool MeetingService::isConfigured(cv::WindowContext &ctx) { return !url(ctx).isEmpty() && !token(ctx).isEmpty(); }
QString MeetingService::url(cv::WindowContext &ctx) { return meetingOption(ctx, kUrlKey); }
QString MeetingService::token(cv::WindowContext &ctx) { return meetingOption(ctx, kTokenKey); }

bool MeetingService::addressAllowed(const QUrl &url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QStringLiteral("https")) return true;
  const QString host = url.host();
  return url.scheme() == QStringLiteral("http") &&
         (host == QStringLiteral("127.0.0.1") || host == QStringLiteral("::1") || host == QStringLiteral("localhost"));
}

nlohmann::ordered_json MeetingService::requestObject(const QString &token, const QString &email, const QString &name,
                                                     const QString &title, const QString &notes, const QString &id,
                                                     const QDateTime &start, int minutes) {
  nlohmann::ordered_json o;
  o["token"] = token.toStdString();
  o["email"] = email.toStdString();
  o["name"] = name.toStdString();
  o["title"] = title.toStdString();
  o["notes"] = notes.toStdString();
  o["id"] = id.toStdString();
  o["start"] = isoWithOffset(start).toStdString();
  o["minutes"] = minutes;
  return o;
}

QUrl MeetingService::getFormUrl(const QUrl &serviceUrl, const QByteArray &requestJson) {
  QUrl out = serviceUrl;
  QUrlQuery query(serviceUrl);
  // Without this an address that already has a payload parameter would send two. "?a=1&payload=x"
  // keeps a=1 and gets the new payload.
  query.removeAllQueryItems(QStringLiteral("payload"));
  // The URL alphabet uses - and _ in place of + and /; a plain + in a query is often read back as
  // a space.
  const QByteArray payload = requestJson.toBase64(QByteArray::Base64UrlEncoding);
  query.addQueryItem(QStringLiteral("payload"), QString::fromLatin1(payload));
  out.setQuery(query);
  return out;
}

std::optional<nlohmann::json> MeetingService::decode(const QByteArray &text) {
  if (text.trimmed().isEmpty()) return std::nullopt;
  nlohmann::json v = parseBoundedJsonOrDiscarded(text.toStdString());
  // A failed parse arrives as a discarded value, not as an exception. Arrays and bare values are
  // turned away too, because resultOf() looks up keys.
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  return v;
}

std::optional<MeetingResult> MeetingService::resultOf(const nlohmann::json &reply, QString *refusal,
                                                      const std::function<QString(const QString &)> &tr) {
  const auto ok = reply.find("ok");
  // Only the JSON boolean true counts as success; the text "true" or the number 1 is treated as a
  // refusal.
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    auto text = [&reply](const char *key) {
      const auto it = reply.find(key);
      return it == reply.end() ? QString() : meetingJsonText(*it);
    };
    // A missing link does not undo the success; its text is just empty.
    return MeetingResult{text("meetLink"), text("htmlLink")};
  }
  // The caller may pass no refusal target. With a reason "quota" the text becomes "The invitation
  // could not be sent (quota)"; an empty tr leaves it untranslated.
  if (refusal) {
    const auto error = reply.find("error");
    const QString reason = error == reply.end() ? QString() : meetingJsonText(*error);
    *refusal = (tr ? tr(kMeetingFailed) : kMeetingFailed) +
               (reason.isEmpty() ? QString() : QStringLiteral(" (") + reason + QStringLiteral(")"));
  }
  return std::nullopt;
}

// The texts are taken by value because the coroutine still needs them after it suspends. The
// context is only a reference, so a QPointer tells after each wait whether it still exists.
QCoro::Task<MeetingResult> MeetingService::create(cv::WindowContext &ctx, QString email, QString id, int minutes,
                                                  QString name, QString notes, QDateTime start, QString title) {
  QPointer<cv::WindowContext> alive(&ctx);
  auto tr = [alive](const QString &text) { return alive ? translate(*alive, text) : text; };
  // Built once before the first wait, so the POST and the GET carry exactly the same request,
  // including the token read at this moment.
  const QByteArray body =
      QByteArray::fromStdString(requestObject(token(ctx), email, name, title, notes, id, start, minutes).dump());
  std::optional<nlohmann::json> reply;

  const QUrl postUrl(url(ctx), QUrl::StrictMode);
  // A refused address sends nothing and leaves reply empty; the branch below then reads the
  // address again and throws.
  if (!addressAllowed(postUrl)) {
    cv::log(QStringLiteral("meeting request: the service address is not https"));
  } else {
    try {
      const HttpResponse r = co_await HttpService::post(ctx, postUrl, body);
      reply = decode(r.body);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("meeting request: ") + QString::fromUtf8(e.what()));
    }
  }
  // The context may have gone during the POST, and everything below uses it. The message stays
  // untranslated because translating needs the context too.
  if (!alive) throw MeetingError(kMeetingFailed);
  // Only a missing JSON object leads to the GET. A reply such as {"ok": false} is a final answer
  // and goes straight to resultOf().
  if (!reply) {
    // Read again because the option may have changed during the wait, so the check has to be
    // repeated for the address really used.
    const QUrl serviceUrl(url(*alive), QUrl::StrictMode);
    // An address that does not parse gives the user QUrl's own explanation rather than the general
    // message.
    if (!serviceUrl.isValid()) throw MeetingError(serviceUrl.errorString());
    if (!addressAllowed(serviceUrl)) throw MeetingError(tr(kMeetingFailed));
    try {
      const HttpResponse r = co_await HttpService::get(*alive, getFormUrl(serviceUrl, body), QMap<QString, QString>());
      reply = decode(r.body);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("meeting request (get): ") + QString::fromUtf8(e.what()));
    }
    if (!reply) throw MeetingError(tr(kMeetingFailed));
  }
  QString refusal;
  if (auto result = resultOf(*reply, &refusal, tr)) co_return *result;
  throw MeetingError(refusal);
}

QList<MeetingClient> MeetingService::parseClients(const QString &text) {
  QList<MeetingClient> out;
  if (text.trimmed().isEmpty()) return out;
  const nlohmann::json v = parseBoundedJsonOrDiscarded(text.toStdString());
  if (v.is_discarded() || !v.is_array()) {
    cv::log(QStringLiteral("meeting clients: ") + (v.is_discarded() ? QStringLiteral("not JSON") : QStringLiteral("not an array")));
    return out;
  }
  for (const auto &item : v) {
    // One bad entry does not lose the list: items that are not objects, and clients without an
    // email, are passed over and the others kept.
    if (!item.is_object()) continue;
    MeetingClient c = MeetingClient::fromJson(item);
    if (!c.email.isEmpty()) out << c;
  }
  return out;
}

QList<MeetingClient> MeetingService::loadClients(cv::WindowContext &ctx) {
  try {
    return parseClients(PlatformFFI::of(ctx).bind().mainGetLocalOption(kClientsKey));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("meeting clients: ") + errorText(e));
    return {};
  }
}

QCoro::Task<> MeetingService::saveClients(cv::WindowContext &ctx, QList<MeetingClient> clients) {
  // The list is turned into text before the wait and replaces the stored one as a whole, so
  // clients left out of the argument are gone afterwards.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const MeetingClient &c : clients) list.push_back(c.toJson());
  co_await PlatformFFI::of(ctx).bind().mainSetLocalOption(kClientsKey, QString::fromStdString(list.dump()));
}

QString MeetingService::randomMeetingToken() {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  QString out;
  out.reserve(48);
  // The alphabet has 26 + 26 + 10 = 62 characters, so bounded(62) gives 0 to 61 and never reaches
  // the closing NUL. Both numbers must change together.
  for (int i = 0; i < 48; ++i) out += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(62)]);
  return out;
}

QString MeetingService::isoWithOffset(const QDateTime &local) {
  const int offset = local.offsetFromUtc();
  // The sign is written separately, so hours and minutes are split from the absolute offset. At
  // -12600 seconds, 12600 / 3600 is 3 and the remaining 1800 seconds are 30 minutes, giving
  // "-03:30".
  const int abs = offset < 0 ? -offset : offset;
  return QString::number(local.date().year()) + QStringLiteral("-%1-%2T%3:%4:00%5%6:%7")
                                                    .arg(local.date().month(), 2, 10, QLatin1Char('0'))
                                                    .arg(local.date().day(), 2, 10, QLatin1Char('0'))
                                                    .arg(local.time().hour(), 2, 10, QLatin1Char('0'))
                                                    .arg(local.time().minute(), 2, 10, QLatin1Char('0'))
                                                    .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                                    .arg(abs / 3600, 2, 10, QLatin1Char('0'))
                                                    .arg((abs % 3600) / 60, 2, 10, QLatin1Char('0'));
}

std::pair<QDate, int> proposedMeetingStart(const QDateTime &now) {
  const int minutes = now.time().hour() * 60 + now.time().minute();
  // Adding one slot after the division makes the result strictly later: 14:10 (850) gives 870, or
  // 14:30, and 14:30 itself gives 900, or 15:00. At 23:10 the result is 1410, still today; from
  // 23:30 it is 1440 and the next day's 600 is used.
  const int next = (minutes / 30 + 1) * 30;
  // The next day by the calendar, not 24 hours later (which misses or repeats a day at a clock change).
  if (next > 1410) return {now.date().addDays(1), 600};
  return {now.date(), next};
}
