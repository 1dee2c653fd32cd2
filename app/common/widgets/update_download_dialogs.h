// The dialogs of the in-app update, as overlays of the window's global session object: the
// download dialog with its progress bar, the error dialog and the self-pressing update prompt.
#pragma once

#include <memory>

#include "models/update_download_controller.h"

namespace cv {
class WindowContext;
}

// Shows the controller's dialogs over the window of `ctx`; without a global session object every
// call is logged and nothing is shown.
std::shared_ptr<UpdateDownloadView> makeOverlayUpdateDownloadView(cv::WindowContext &ctx);
