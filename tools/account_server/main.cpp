// corvane-account-server --port N [--control PATH]: the loopback account server for trying the
// program by hand (see account_server.h for its control commands).
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "account_server.h"

// Exits with 2 for a bad port and 1 when either listener cannot open; otherwise the event loop
// runs and its result is the exit code.
int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("A loopback account server for trying Taveron."));
  parser.addHelpOption();
  parser.addOption({QStringLiteral("port"), QStringLiteral("The port on 127.0.0.1 (0: any free one)."),
                    QStringLiteral("N"), QStringLiteral("0")});
  parser.addOption({QStringLiteral("control"), QStringLiteral("A local socket for JSON control commands."),
                    QStringLiteral("PATH")});
  parser.process(app);
  bool portOk = false;
  const uint port = parser.value(QStringLiteral("port")).toUInt(&portOk);
  // A failed parse also yields 0, which is a valid port here, so portOk must be checked too.
  // Without the upper limit, 65536 would become 0 in the cast below and pick any free port.
  if (!portOk || port > 65535) {
    std::fprintf(stderr, "--port must be 0 to 65535\n");
    return 2;
  }
  AccountServer server;
  if (!server.start(static_cast<quint16>(port))) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  if (parser.isSet(QStringLiteral("control")) && !server.listenControl(parser.value(QStringLiteral("control")))) {
    std::fprintf(stderr, "cannot open the control socket\n");
    return 1;
  }
  // Printed once both listeners are open, so a script can wait for this line; with port 0 it tells
  // the caller where to connect.
  std::printf("%s\n", server.base().toUtf8().constData());
  // Piped stdout is normally block-buffered, so without the flush the line could stay unseen while
  // the event loop runs.
  std::fflush(stdout);
  return app.exec();
}
