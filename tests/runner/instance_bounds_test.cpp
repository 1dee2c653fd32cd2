// The running main window's single-instance socket holds nothing for long: connections that never
// send their line are dropped, and only a bounded number are kept at once.
#include <QLocalSocket>
#include <QSignalSpy>
#include <QUuid>
#include <memory>
#include <vector>

#include "core_fixture.h"
#include "runner_core.h"

using namespace cvrunner;

namespace {

std::vector<std::unique_ptr<QLocalSocket>> connectMany(const QString &name, int count) {
  std::vector<std::unique_ptr<QLocalSocket>> out;
  for (int i = 0; i < count; ++i) {
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(name);
    if (!socket->waitForConnected(2000)) break;
    socket->write("{\"args\": [\"--connect\"");  // never finished by a newline
    socket->flush();
    out.push_back(std::move(socket));
  }
  return out;
}

// A main window's server under a fresh name, listening.
std::unique_ptr<InstanceServer> listening(int lineTimeoutMs) {
  auto server = std::make_unique<InstanceServer>(instanceServerName(QUuid::createUuid().toString(), currentUserKey()));
  server->lineTimeoutMs = lineTimeoutMs;
  EXPECT_TRUE(server->listen());
  return server;
}

int stillConnected(const std::vector<std::unique_ptr<QLocalSocket>> &sockets) {
  int n = 0;
  for (const auto &s : sockets) n += s->state() == QLocalSocket::ConnectedState;
  return n;
}

}  // namespace

TEST(InstanceServerBoundsTest, AConnectionThatNeverEndsItsLineIsDropped) {
  auto running = listening(300);
  const QString name = running->serverName();
  auto silent = connectMany(name, 3);
  ASSERT_EQ(silent.size(), 3u);
  EXPECT_TRUE(cvtest::waitUntil([&] { return stillConnected(silent) == 0; }, 30000));

  // A launch that sends its line in time is still heard.
  QSignalSpy handed(running.get(), &InstanceServer::argumentsReceived);
  EXPECT_TRUE(handOverToRunningInstance(name, {QStringLiteral("--connect"), QStringLiteral("1")}));
  EXPECT_TRUE(cvtest::waitUntil([&] { return handed.count() == 1; }));
}

TEST(InstanceServerBoundsTest, OnlyABoundedNumberOfConnectionsIsKeptAtOnce) {
  auto running = listening(60000);
  const QString name = running->serverName();
  auto silent = connectMany(name, 40);
  ASSERT_EQ(silent.size(), 40u);
  // Those past the bound are dropped at once; the others wait for their line.
  EXPECT_TRUE(cvtest::waitUntil([&] { return stillConnected(silent) <= InstanceServer::kMaxConnections; }, 30000))
      << stillConnected(silent) << " connections kept";
  cvtest::settle();
  EXPECT_EQ(stillConnected(silent), InstanceServer::kMaxConnections);

  // Once they go, their places are free for a real launch.
  silent.clear();
  QSignalSpy handed(running.get(), &InstanceServer::argumentsReceived);
  EXPECT_TRUE(cvtest::waitUntil([&] {
    handOverToRunningInstance(name, {QStringLiteral("--connect"), QStringLiteral("2")}, 500);
    return handed.count() >= 1;
  }));
}
