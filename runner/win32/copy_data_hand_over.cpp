/*
 * Carries an argument list between two processes in one WM_COPYDATA message, encoded and checked
 * by the logic/ codec at both ends.
 */
#include "copy_data_hand_over.h"

#include "deep_link_dispatch.h"

#include "logic/hand_over.h"

namespace cvrunner::win32 {



bool sendHandOver(HWND target, const std::vector<std::string> &args, UINT timeoutMs) {
  const auto payload = logic::encodeHandOver(args);
  if (!target || !payload) return false;
  COPYDATASTRUCT data{};
  data.dwData = logic::kHandOverTag;
  data.cbData = DWORD(payload->size());
  // The cast only satisfies the non-const field; the send is synchronous, so `payload` outlives
  // the receiver's use of it.
  data.lpData = const_cast<uint8_t *>(payload->data());
  DWORD_PTR answer = 0;
  const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                                           SMTO_ABORTIFHUNG | SMTO_BLOCK, timeoutMs, &answer);
  // A non-zero `sent` means only that the message was processed; `answer` is the window's own
  // result, so a window that returns 0 counts as a refusal.
  return sent != 0 && answer == TRUE;
}

std::optional<std::vector<std::string>> receiveHandOver(LPARAM copyData) {
  const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(copyData);
  if (!data || data->dwData != logic::kHandOverTag || !data->lpData) return std::nullopt;
  if (data->cbData > logic::kMaxHandOverBytes) return std::nullopt;
  return logic::decodeHandOver(static_cast<const uint8_t *>(data->lpData), data->cbData);
}

bool CopyDataDeepLinkDispatch::dispatch(HWND running, const std::vector<std::string> &args) {
  return sendHandOver(running, args);
}

}  // namespace cvrunner::win32
