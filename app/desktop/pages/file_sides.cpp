// The link between the panes and the session's file model.
#include "desktop/pages/file_manager_page.h"
#include "models/session_ffi.h"

std::unique_ptr<FileBrowserSide> makeFileBrowserSide(FFI &, bool) { return nullptr; }

QCoro::Task<> closeFileModel(std::shared_ptr<FFI>) { co_return; }
