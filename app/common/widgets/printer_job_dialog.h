// "Incoming Print Job": print on the default printer or on a chosen local printer, optionally
// remembering the choice or printing without asking from now on. The caller answers the core.
#pragma once

#include <QFuture>
#include <QVariant>

#include "models/session_prompts.h"

class OverlayDialogManager;

// One dialog per job, beside the session's other dialogs.
QFuture<QVariant> showPrinterJobDialog(OverlayDialogManager &dialogManager, const PrinterJobPrompt &job);

// The height of the printer list: 30 per row, at least 3 and at most 8 rows (it scrolls beyond).
int printerListHeight(int printers);
