#include "links.h"

#include <algorithm>
#include <QSet>
#include <QTimer>
#include <QUrlQuery>

#include "log.h"

namespace {

const QStringList kActionAuthorities = {
    QStringLiteral("connect"),      QStringLiteral("play"), QStringLiteral("file-transfer"),
    QStringLiteral("view-camera"),  QStringLiteral("port-forward"), QStringLiteral("rdp"),
    QStringLiteral("terminal"),     QStringLiteral("terminal-admin")};

bool isRelaySuffixPath(const QString &path) {
  return path == QLatin1String("/r") || path.startsWith(QLatin1String("/r@"));
}

}  // namespace

bool isValidLinkPeerId(const QString &id) {
  // An id of letters, digits, '-', '_' and '.', optionally followed by "/r" or "/r@host[:port]",
  // optionally followed by "?key=" and a key in the base64 alphabet. Read by hand: a session opened
  // by a link would otherwise load and compile the expression engine for this one check.
  const auto isAlnum = [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
  };
  qsizetype i = 0;
  const qsizetype n = id.size();
  // Skips the characters that `pass` accepts; returns how many.
  const auto skip = [&](auto pass) {
    const qsizetype from = i;
    while (i < n && pass(id[i])) ++i;
    return i - from;
  };
  const auto take = [&](QLatin1StringView text) {
    if (!QStringView(id).sliced(i).startsWith(text)) return false;
    i += text.size();
    return true;
  };
  if (skip([&](QChar c) { return isAlnum(c) || c == u'_' || c == u'.' || c == u'-'; }) == 0) return false;
  if (take(QLatin1StringView("/r")) && take(QLatin1StringView("@"))) {
    if (skip([&](QChar c) { return isAlnum(c) || c == u'.' || c == u'-'; }) == 0) return false;
    if (take(QLatin1StringView(":"))) {
      const qsizetype digits = skip([](QChar c) { return c >= u'0' && c <= u'9'; });
      if (digits < 1 || digits > 5) return false;
    }
  }
  if (take(QLatin1StringView("?key=")))
    skip([&](QChar c) { return isAlnum(c) || c == u'+' || c == u'/' || c == u'=' || c == u'_' || c == u'-'; });
  return i == n;
}

std::optional<QStringList> urlLinkToCmdArgs(const QString &link) {
  // Split by hand: a URL parser would normalise a numeric peer id as an IPv4 host.
  const qsizetype schemeEnd = link.indexOf(QLatin1String("://"));
  if (schemeEnd <= 0) return std::nullopt;
  QString rest = link.mid(schemeEnd + 3);
  const qsizetype hash = rest.indexOf(QLatin1Char('#'));
  if (hash >= 0) rest.truncate(hash);
  QString queryText;
  if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
    queryText = rest.mid(q + 1);
    rest.truncate(q);
  }
  const qsizetype slash = rest.indexOf(QLatin1Char('/'));
  const QString authority = QUrl::fromPercentEncoding(rest.left(slash < 0 ? rest.size() : slash).toUtf8());
  const QString path = slash < 0 ? QString() : QUrl::fromPercentEncoding(rest.mid(slash).toUtf8());
  QStringList args;
  QString id;
  if (authority.isEmpty()) {
    if (std::all_of(path.begin(), path.end(), [](QChar c) { return c == u'/'; })) return QStringList{};
    return std::nullopt;
  }
  if (authority == QLatin1String("connection") && path.startsWith(QLatin1String("/new/"))) {
    id = path.mid(5);
    args << QStringLiteral("--connect");
  } else if (authority == QLatin1String("config") || authority == QLatin1String("password")) {
    return std::nullopt;
  } else if (kActionAuthorities.contains(authority)) {
    if (path.size() < 2) return std::nullopt;
    args << QStringLiteral("--") + authority;
    id = path.mid(1);
  } else if (authority.size() < 3) {
    return std::nullopt;
  } else if (path.size() < 2 || isRelaySuffixPath(path)) {
    args << QStringLiteral("--connect");
    id = path.size() >= 2 ? authority + path : authority;
  } else {
    return std::nullopt;
  }

  // Query parameter names are matched in any case.
  QHash<QString, QString> query;
  for (const auto &[k, v] : QUrlQuery(queryText).queryItems(QUrl::FullyDecoded)) query.insert(k.toLower(), v);
  if (query.contains(QStringLiteral("key"))) id += QStringLiteral("?key=") + query.value(QStringLiteral("key"));
  if (!isValidLinkPeerId(id)) {
    cv::log(QStringLiteral("Ignoring a link with a malformed peer id"));
    return std::nullopt;
  }
  args << id;
  if (query.contains(QStringLiteral("password")))
    args << QStringLiteral("--password") << query.value(QStringLiteral("password"));
  if (query.contains(QStringLiteral("switch_uuid")))
    args << QStringLiteral("--switch_uuid") << query.value(QStringLiteral("switch_uuid"));
  if (query.contains(QStringLiteral("relay"))) args << QStringLiteral("--relay");
  return args;
}

std::optional<LinkRequest> readCommandList(const QStringList &args) {
  static const QHash<QString, UriLinkType> actions = {
      {QStringLiteral("--connect"), UriLinkType::remoteDesktop},
      {QStringLiteral("--play"), UriLinkType::remoteDesktop},
      {QStringLiteral("--file-transfer"), UriLinkType::fileTransfer},
      {QStringLiteral("--view-camera"), UriLinkType::viewCamera},
      {QStringLiteral("--port-forward"), UriLinkType::portForward},
      {QStringLiteral("--rdp"), UriLinkType::rdp},
      {QStringLiteral("--terminal"), UriLinkType::terminal},
      {QStringLiteral("--terminal-admin"), UriLinkType::terminal}};
  LinkRequest req;
  bool hasType = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    const bool hasNext = i + 1 < args.size();
    if (auto it = actions.find(a); it != actions.end()) {
      if (!hasNext) continue;
      req.type = *it;
      req.terminalAdmin = a == QLatin1String("--terminal-admin");
      req.id = args[++i];
      hasType = true;
    } else if (a == QLatin1String("--password")) {
      if (hasNext) req.password = args[++i];
    } else if (a == QLatin1String("--switch_uuid")) {
      if (hasNext) req.switchUuid = args[++i];
    } else if (a == QLatin1String("--relay")) {
      req.forceRelay = true;
    }
  }
  if (!hasType || req.id.isEmpty()) return std::nullopt;
  // A launch command's id reaches the core as a link's does: the same rule keeps other text out.
  if (!isValidLinkPeerId(req.id)) {
    cv::log(QStringLiteral("Ignoring a launch command with a malformed peer id"));
    return std::nullopt;
  }
  return req;
}

namespace {

// Whether `flag` (without a value) is one the program reads; anything else may be a mistyped or
// foreign option whose value is a secret.
bool isKnownFlag(const QString &flag) {
  static const QSet<QString> known = {
      QStringLiteral("--connect"),     QStringLiteral("--play"),           QStringLiteral("--file-transfer"),
      QStringLiteral("--view-camera"), QStringLiteral("--port-forward"),   QStringLiteral("--rdp"),
      QStringLiteral("--terminal"),    QStringLiteral("--terminal-admin"), QStringLiteral("--password"),
      QStringLiteral("--switch_uuid"), QStringLiteral("--relay"),          QStringLiteral("--cm"),
      QStringLiteral("--install")};
  return known.contains(flag);
}

QString commandListForLog(const QStringList &args) {
  QStringList shown;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString &a = args[i];
    if (a.contains(QLatin1String("://")) && !a.startsWith(QLatin1Char('{'))) {
      shown << linkForLog(a);
    } else if (a == QLatin1String("--password")) {
      shown << a;
      if (i + 1 < args.size()) {
        shown << QStringLiteral("***");
        ++i;
      }
    } else if (a.startsWith(QLatin1String("-")) && a.contains(QLatin1Char('='))) {
      // "--flag=value": the whole value is hidden, spaces and all, whatever the flag.
      shown << a.left(a.indexOf(QLatin1Char('=')) + 1) + QStringLiteral("***");
    } else if (a.startsWith(QLatin1String("-")) && !isKnownFlag(a)) {
      // Neither the option nor a value that may follow it is shown.
      shown << QStringLiteral("<unknown option>");
      if (i + 1 < args.size() && !args[i + 1].startsWith(QLatin1String("-"))) {
        shown << QStringLiteral("***");
        ++i;
      }
    } else {
      shown << a;
    }
  }
  return QStringLiteral("[") + shown.join(QStringLiteral(", ")) + QStringLiteral("]");
}

}  // namespace

QString linkForLog(const QString &link) {
  if (auto list = urlLinkToCmdArgs(link)) return QStringLiteral("link ") + commandListForLog(*list);
  const qsizetype schemeEnd = link.indexOf(QLatin1String("://"));
  return QStringLiteral("unhandled link ") + (schemeEnd > 0 ? link.left(schemeEnd + 3) : QString());
}

QString launchArgsForLog(const QStringList &args) { return commandListForLog(args); }

bool handleUriLink(const LinkTarget &target, const QString &uriPrefix, const QStringList &cmdArgs,
                   const QString &uriString) {
  std::optional<QStringList> list;
  if (!cmdArgs.isEmpty()) {
    // A launch given as a link is that link alone: one that does not parse is refused, never read
    // again as plain arguments.
    if (!uriPrefix.isEmpty() && cmdArgs.first().startsWith(uriPrefix)) list = urlLinkToCmdArgs(cmdArgs.first());
    else list = cmdArgs;
  } else if (!uriString.isEmpty()) {
    list = urlLinkToCmdArgs(uriString);
  }
  if (!list) return false;
  if (list->isEmpty()) {
    if (target.bringMainWindowToFront) target.bringMainWindowToFront();
    return true;
  }
  auto req = readCommandList(*list);
  if (!req) return false;
  // The opener runs after the caller's current step; its result is not awaited.
  QTimer::singleShot(0, [open = target.open, r = *req] {
    if (open) open(r);
  });
  return true;
}
