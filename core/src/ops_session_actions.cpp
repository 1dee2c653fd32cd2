// Session actions the toolbar and the connection dialogs ask for: the two-factor code, elevation,
// screenshots, recording, print jobs and the connection's audit data.
#include <mutex>
#include <optional>

#include "core.h"
#include "options_store.h"
#include "sim_session.h"

namespace cvcore {

namespace {

std::shared_ptr<SimSession> sessionFor(const Call &c) {
  return SimSessions::instance().find(normalizeSessionId(c.text("sessionId").c_str()));
}

// The local printers and the program's own virtual printer: whether this system could take its
// driver, whether it is installed, and how the next installation ends ("ok" or a failure text).
struct SimPrinterState {
  std::vector<std::string> names{"Office Printer", "Label Printer"};
  bool driver = false;
  bool installed = false;
  std::string install = "The printer driver is not supported on this system.";
};

std::mutex printersMutex;
SimPrinterState printerState;

}  // namespace

void setSimPrinters(std::vector<std::string> names) {
  std::lock_guard<std::mutex> lock(printersMutex);
  printerState.names = std::move(names);
}
void setSimPrinterDriver(std::optional<bool> driver, std::optional<bool> installed, std::optional<std::string> install) {
  std::lock_guard<std::mutex> lock(printersMutex);
  if (driver) printerState.driver = *driver;
  if (installed) printerState.installed = *installed;
  if (install) printerState.install = std::move(*install);
}
void resetSimPrinters() {
  std::lock_guard<std::mutex> lock(printersMutex);
  printerState = SimPrinterState();
}
bool simPrinterDriverSupported() {
  std::lock_guard<std::mutex> lock(printersMutex);
  return printerState.driver;
}
bool simPrinterInstalled() {
  std::lock_guard<std::mutex> lock(printersMutex);
  return printerState.installed;
}
std::string simInstallPrinter() {
  std::lock_guard<std::mutex> lock(printersMutex);
  if (printerState.install == "ok") {
    printerState.installed = true;
    return "";
  }
  return printerState.install.empty() ? std::string("The printer could not be installed.") : printerState.install;
}

static HandlerFamily sessionActions([](Core &core) {
  core.setHandler(CV_OP_session_send2fa, [](const Call &c) -> json {
    if (auto s = sessionFor(c)) s->sendTwoFactor(c.text("code"));
    return json();
  });
  core.setHandler(CV_OP_session_get_enable_trusted_devices, [](const Call &c) -> json {
    auto s = sessionFor(c);
    return s && SimSessions::instance().behaviour(s->setup().peerId).trustedDevices;
  });

  // Screenshots.
  core.setHandler(CV_OP_session_take_screenshot, [](const Call &c) -> json {
    const json &d = c.arg("display");
    if (auto s = sessionFor(c)) s->takeScreenshot(d.is_number_unsigned() && d.get<uint64_t>() < 1024 ? d.get<int>() : -1);
    return json();
  });
  core.setHandler(CV_OP_session_handle_screenshot, [](const Call &c) -> json {
    auto s = sessionFor(c);
    if (!s) return "No such session";
    return s->handleScreenshot(c.text("action"));
  });
  // Print jobs: the local printers (tests script them with the sim command "printers").
  core.setHandler(CV_OP_main_get_printer_names, [](const Call &) -> json {
    std::lock_guard<std::mutex> lock(printersMutex);
    return json(printerState.names).dump();
  });

  // Audit data: an audit service exists when the global option "api-server" names the server.
  core.setHandler(CV_OP_session_get_audit_server_sync, [](const Call &c) -> json {
    const std::string api = Options::instance().get(Store::Global, "api-server");
    if (api.empty() || !sessionFor(c)) return "";
    return api + "/api/audit/" + c.text("typ");
  });
  core.setHandler(CV_OP_session_get_audit_guid, [](const Call &c) -> json {
    auto s = sessionFor(c);
    return s ? s->auditGuid() : std::string();
  });
  core.setHandler(CV_OP_session_set_audit_guid, [](const Call &c) -> json {
    if (auto s = sessionFor(c)) s->setAuditGuid(c.text("guid"));
    return json();
  });
  core.setHandler(CV_OP_session_get_conn_session_id, [](const Call &c) -> json {
    auto s = sessionFor(c);
    return s ? s->connSessionId() : std::string();
  });
  core.setHandler(CV_OP_session_get_last_audit_note, [](const Call &c) -> json {
    auto s = sessionFor(c);
    return s ? s->lastNote() : std::string();
  });
  core.setHandler(CV_OP_session_send_note, [](const Call &c) -> json {
    if (auto s = sessionFor(c)) s->setLastNote(c.text("note"));
    return json();
  });

  // Elevation: only a Windows peer can run its service elevated.
  auto elevate = [](const Call &c) -> json {
    if (auto s = sessionFor(c)) s->elevate();
    return json();
  };
  core.setHandler(CV_OP_session_elevate_direct, elevate);
  core.setHandler(CV_OP_session_elevate_with_logon, elevate);
});

}  // namespace cvcore
