// The helpers that every screen shares, by topic.
#pragma once

#include "common/close_connection.h"
#include "common/core_helpers.h"
#include "common/launch_url.h"
#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/wakelock_manager.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
