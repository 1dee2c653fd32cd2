// What the generated exports of the stand-in core call: argument decoding and the three call kinds.
#pragma once

#include <nlohmann/json.hpp>

#include "corvane_ops.h"

namespace cvcore {

// Decoded arguments of one call, in the operation's order.
using Args = nlohmann::json;

// Argument decoders. Each takes ownership of the native list and frees it.
nlohmann::json argText(wire_uint_8_list *list);
nlohmann::json argOptText(wire_uint_8_list *list);
nlohmann::json argUuid(wire_uint_8_list *list);
nlohmann::json argTextList(wire_StringList *list);
nlohmann::json argInt32List(wire_int_32_list *list);
inline nlohmann::json argBool(bool v) { return v; }
template <typename T>
nlohmann::json argInt(T v) {
  return v;
}

WireSyncReturn dispatchSync(CvOpId op, Args args);
void dispatchAsync(CvOpId op, int64_t port, Args args);
void dispatchStream(CvOpId op, int64_t port, Args args);

}  // namespace cvcore
