// The account server's login options and the provider icons they carry: the input is read as the
// options list (entries checked one by one), and as an SVG text that is capped, stripped of
// references outside itself and drawn. Nothing may throw but the list's own PayloadError, and no
// reference to a file or the network may survive the stripping.
#include <QGuiApplication>
#include <QString>
#include <memory>

#include "common/kivs/account_payloads.h"
#include "common/login_options.h"
#include "fuzz_entry.h"
#include "utils/json_limits.h"

namespace {
std::unique_ptr<QGuiApplication> &loginOptionsFuzzApp() {
  static auto *app = new std::unique_ptr<QGuiApplication>;
  return *app;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  loginOptionsFuzzApp() = std::make_unique<QGuiApplication>(*argc, *argv);
  return 0;
}

// The replay's end takes the application down, and with it the font configuration that drawing
// the SVG text loaded: while it is loaded, fontconfig refers to part of its memory in a way the
// leak check does not follow, so it would be reported as lost.
extern "C" void CorvaneFuzzReplayDone() { loginOptionsFuzzApp().reset(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const nlohmann::json list = parseBoundedJsonOrDiscarded(bytes.toStdString());
  if (!list.is_discarded()) {
    try {
      for (const ConfigOP &op : loginOptionsFromJson(list))
        if (op.name.isEmpty()) __builtin_trap();
    } catch (const PayloadError &) {
    }
  }
  if (const auto svg = providerSvgData(QString::fromUtf8(bytes))) {
    const QString kept = QString::fromUtf8(*svg).toLower();
    if (kept.contains(QStringLiteral("href=\"file:")) || kept.contains(QStringLiteral("href='http")) ||
        kept.contains(QStringLiteral("href=\"http")))
      __builtin_trap();
    renderProviderSvg(*svg, 20);
  }
  return 0;
}
