// One terminal tab of a session. Filled in by the terminal work; until then it counts what it gets.
#pragma once

#include <QObject>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "log.h"

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  explicit TerminalModel(int terminalId = 0) : terminalId(terminalId) {}

  int terminalId;
  bool isOpen = false;
  int responses = 0;
  bool disposed = false;

  // The event's terminal_id (an integer or a decimal text); 0 when missing or not a number.
  static int getTerminalIdFromEvt(const nlohmann::json &evt) {
    auto it = evt.find("terminal_id");
    if (it == evt.end()) {
      cv::log(QStringLiteral("[TerminalModel] event without terminal_id"));
      return 0;
    }
    if (it->is_number_integer()) return it->get<int>();
    if (it->is_string()) {
      bool ok = false;
      const int v = QString::fromStdString(it->get<std::string>()).toInt(&ok);
      if (ok) return v;
    }
    cv::log(QStringLiteral("[TerminalModel] terminal_id is not a number"));
    return 0;
  }
  void handleTerminalResponse(const nlohmann::json &evt) {
    if (getTerminalIdFromEvt(evt) != terminalId) return;
    ++responses;
  }
  void dispose() { disposed = true; }
  QCoro::Task<> openTerminal(bool force = false) {
    if (isOpen && !force) co_return;
    isOpen = true;
    co_return;
  }
};
