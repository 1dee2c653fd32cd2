// The message-object copier and the bridge's decoders: a message tree built from the input (every
// kind, invalid kind numbers, unknown typed-data kinds, external data) is copied as a posted
// message is, then every decoder and reply reader runs on the copy. External data must be released
// exactly once, when the copy is dropped.
#include <deque>
#include <memory>
#include <vector>

#include "fuzz_entry.h"
#include "fuzz_input.h"
#include "generated_bridge.h"
#include "message_ports.h"

namespace {

// Owns what a poster would own while it builds one message.
struct Poster {
  std::vector<std::unique_ptr<Host_CObject>> objects;
  std::vector<std::unique_ptr<Host_CObject *[]>> lists;
  std::deque<std::string> strings;  // stable addresses: objects point into these texts
  std::vector<std::vector<uint8_t>> buffers;
  int externals = 0;
  int released = 0;
};

void release(void *peer) { ++static_cast<Poster *>(peer)->released; }

size_t elementSize(int32_t kind) {
  switch (kind) {
    case Host_TypedData_kUint8: return 1;
    case Host_TypedData_kInt32: return 4;
    default: return 8;
  }
}

Host_CObject *build(FuzzInput &in, Poster &p, int depth) {
  p.objects.push_back(std::make_unique<Host_CObject>());
  Host_CObject *o = p.objects.back().get();
  const uint8_t tag = in.byte();
  // Mostly valid kinds; some other numbers, which are invalid.
  o->type = tag % 12 < 9 ? tag % 12 : static_cast<int32_t>(tag) - 120;
  switch (o->type) {
    case Host_CObject_kBool: o->value.as_bool = in.byte() & 1; break;
    case Host_CObject_kInt32: o->value.as_int32 = in.take<int32_t>(); break;
    case Host_CObject_kInt64: o->value.as_int64 = in.take<int64_t>(); break;
    case Host_CObject_kDouble: o->value.as_double = in.take<double>(); break;
    case Host_CObject_kString:
      p.strings.push_back(in.text(64));
      o->value.as_string = p.strings.back().data();
      break;
    case Host_CObject_kArray: {
      const intptr_t n = depth >= 6 ? 0 : in.byte() % 6;
      p.lists.push_back(std::make_unique<Host_CObject *[]>(n ? n : 1));
      o->value.as_array.values = p.lists.back().get();
      for (intptr_t i = 0; i < n; ++i) o->value.as_array.values[i] = (in.byte() & 7) == 7 ? nullptr : build(in, p, depth + 1);
      o->value.as_array.length = n;
      break;
    }
    case Host_CObject_kTypedData:
    case Host_CObject_kExternalTypedData: {
      // Known kinds; sometimes a kind number no one defined, whose poster backs one byte per element.
      const uint8_t k = in.byte();
      const int32_t kind = k < 200 ? k % 4 : k;
      const size_t size = kind >= 0 && kind <= 3 ? elementSize(kind) : 1;
      const size_t count = in.byte() % 32;
      p.buffers.emplace_back(count * size);
      // An empty buffer has no storage to copy into (and its data pointer may be null).
      if (const uint8_t *b = in.bytes(count * size); b && count)
        std::memcpy(p.buffers.back().data(), b, count * size);
      if (o->type == Host_CObject_kTypedData) {
        o->value.as_typed_data = {kind, static_cast<intptr_t>(count), p.buffers.back().data()};
      } else {
        o->value.as_external_typed_data = {kind, static_cast<intptr_t>(count), p.buffers.back().data(), &p, release};
        ++p.externals;
      }
      break;
    }
    default: break;  // null, or an invalid kind with a zero value
  }
  return o;
}

template <typename F>
void quietly(F &&f) {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput in(data, size);
  Poster poster;
  Host_CObject *root = build(in, poster, 0);
  {
    cv::HostObjectPtr copy = cv::copyHostObject(root);
    const Host_CObject &m = *copy;
    quietly([&] { _wire2api_unit(m); });
    quietly([&] { _wire2api_String(m); });
    quietly([&] { _wire2api_bool(m); });
    quietly([&] { _wire2api_i32(m); });
    quietly([&] { _wire2api_i64(m); });
    quietly([&] { _wire2api_usize(m); });
    quietly([&] { _wire2api_f64(m); });
    quietly([&] { _wire2api_opt_String(m); });
    quietly([&] { _wire2api_opt_box_autoadd_bool(m); });
    quietly([&] { _wire2api_opt_box_autoadd_i32(m); });
    quietly([&] { _wire2api_opt_int_32_list(m); });
    quietly([&] { _wire2api_StringList(m); });
    quietly([&] { _wire2api_event_to_ui(m); });
    quietly([&] { hostObjectToJson(m).dump(); });
    quietly([&] { hostObjectToText(m); });
    quietly([&] { cvbridge_detail::replyAction(m); });
    quietly([&] { cvbridge_detail::failureOf(m); });
    quietly([&] { cvbridge_detail::throwUnsupported(m); });
    quietly([&] { _wire2api_String(cvbridge_detail::element(m, 1)); });
  }
  // Posted external data belongs to the poster again once its copy is gone; a copy that dropped
  // the release (or called it twice) is a leak or a double free in a real poster.
  if (poster.released != poster.externals) __builtin_trap();
  return 0;
}
