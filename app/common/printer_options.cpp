/*
 * Loads the print-job options from the core's local store and repairs a choice that no longer fits
 * the installed printers.
 */
#include "common/printer_options.h"

#include "common/core_helpers.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"

PrinterOptions PrinterOptions::load(cv::WindowContext &ctx) {
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  PrinterOptions out;
  out.action = core.mainGetLocalOption(QStringLiteral("printer-incomming-job-action"));
  if (out.action != QLatin1String("dismiss") && out.action != QLatin1String("selected")) out.action.clear();
  out.printerNames = getPrinterNames(ctx);
  out.printerName = core.mainGetLocalOption(QStringLiteral("printer-selected-name"));
  // Only "selected" depends on the name, so under the other actions a stale printerName is
  // returned unchanged.
  if (out.action == QLatin1String("selected") && !out.printerNames.contains(out.printerName)) {
    out.action.clear();
    // value(0) yields an empty text on an empty list, where indexing would be out of range.
    out.printerName = out.printerNames.value(0);
    // The writes are not awaited; the caller already gets the corrected values, and a failure is
    // only logged.
    auto logged = [](QFuture<void> f) {
      f.onFailed([](const QException &e) { cv::log(QStringLiteral("storing a printer option failed: ") + errorText(e)); });
    };
    logged(core.mainSetLocalOption(QStringLiteral("printer-incomming-job-action"), out.action));
    logged(core.mainSetLocalOption(QStringLiteral("printer-selected-name"), out.printerName));
  }
  return out;
}
