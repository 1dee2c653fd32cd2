/*
 * Carries values between Qt and the core library's C interface. Incoming Host_CObject messages
 * pass through the _wire2api decoders, which check the type before they read the value and throw
 * CoreBridgeError on a mismatch; a failure that the core itself reports becomes a CoreCallError.
 * Outgoing arguments are copied by the api2wire functions into memory that the library allocates.
 * CorvaneWire finds the library's functions by name, and CorvanePlatform hands the library the
 * function through which it posts its messages.
 */
#include "generated_bridge.h"
#include "log.h"

#include <cstring>

namespace {

const QString kStreamPortPrefix = QStringLiteral("__cv_stream_");

// Catches type numbers outside the known range, so that they are reported as invalid data and not
// as a wrong type.
void checkKind(const Host_CObject &raw) {
  if (raw.type < Host_CObject_kNull || raw.type > Host_CObject_kExternalTypedData)
    throw CoreBridgeError(QStringLiteral("Can't read invalid data type %1").arg(raw.type));
}

[[noreturn]] void typeError(const Host_CObject &raw, const char *expected) {
  // The value's text is cut to 80 characters to keep a long string or list from filling the
  // message.
  throw CoreBridgeError(QStringLiteral("type '%1' is not a subtype of type '%2'")
                            .arg(hostObjectToText(raw).left(80), QString::fromLatin1(expected)));
}

// An integer may arrive in either width, so the integer decoders accept both.
bool isInteger(const Host_CObject &raw) {
  return raw.type == Host_CObject_kInt32 || raw.type == Host_CObject_kInt64;
}

// Call it only after isInteger(): a type other than Int32 is read as the 64-bit member of the
// union.
int64_t integerOf(const Host_CObject &raw) {
  return raw.type == Host_CObject_kInt32 ? raw.value.as_int32 : raw.value.as_int64;
}

}  // namespace

// ---- Errors ----

CoreCallError::CoreCallError(QString c, QString m, nlohmann::json d)
    : code(std::move(c)), message(std::move(m)), details(std::move(d)) {
  // toString() reads the three fields, so this has to come after they are set.
  what_ = toString().toUtf8();
}

QString CoreCallError::toString() const {
  // Text in details may hold invalid UTF-8, on which dump() throws by default. The replace handler
  // puts a substitute character there, so making the error can't fail for that reason. Null
  // details with code "E" and message "busy" give CoreCallError(E, busy, null).
  const QString d = details.is_null() ? QStringLiteral("null")
                                      : QString::fromStdString(details.dump(-1, ' ', false,
                                                                            nlohmann::json::error_handler_t::replace));
  return QStringLiteral("CoreCallError(%1, %2, %3)").arg(code, message, d);
}

CoreBridgeError::CoreBridgeError(QString m) : message(std::move(m)) { what_ = message.toUtf8(); }

// The full text for logs: a core error is given with its code and details, where userErrorText()
// gives its message alone.
QString errorText(const std::exception &error) {
  if (auto *e = dynamic_cast<const CoreCallError *>(&error)) return e->toString();
  if (auto *e = dynamic_cast<const CoreBridgeError *>(&error)) return e->message;
  return QString::fromUtf8(error.what());
}

QString userErrorText(const std::exception &error) {
  // A core error without a message shows its code, so the user doesn't get an empty text.
  if (auto *e = dynamic_cast<const CoreCallError *>(&error)) return e->message.isEmpty() ? e->code : e->message;
  if (auto *e = dynamic_cast<const CoreBridgeError *>(&error)) return e->message;
  return QString::fromUtf8(error.what());
}

// An exception_ptr can be examined only by throwing it again. A null pointer gives an empty
// string, and a thrown object that isn't a std::exception gives "unknown error".
QString userErrorText(const std::exception_ptr &error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return userErrorText(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
  return {};
}

QString errorText(const std::exception_ptr &error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception &e) {
    return errorText(e);
  } catch (...) {
    return QStringLiteral("unknown error");
  }
  return {};
}

// ---- EventToUI ----

QString toString(const EventToUI &item) {
  if (auto *e = std::get_if<EventToUI_Event>(&item)) return QStringLiteral("EventToUI.event(field0: %1)").arg(e->field0);
  if (auto *r = std::get_if<EventToUI_Rgba>(&item)) return QStringLiteral("EventToUI.rgba(field0: %1)").arg(r->field0);
  // The two other alternatives have been ruled out above, so std::get finds the texture.
  const auto &t = std::get<EventToUI_Texture>(item);
  return QStringLiteral("EventToUI.texture(field0: %1, field1: %2)")
      .arg(t.field0)
      .arg(t.field1 ? QStringLiteral("true") : QStringLiteral("false"));
}

// ---- Decoders ----

void _wire2api_unit(const Host_CObject &) {}

QString _wire2api_String(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type != Host_CObject_kString) typeError(raw, "String");
  // A null string pointer reads as an empty string.
  return QString::fromUtf8(raw.value.as_string ? raw.value.as_string : "");
}

bool _wire2api_bool(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type != Host_CObject_kBool) typeError(raw, "bool");
  return raw.value.as_bool;
}

int32_t _wire2api_i32(const Host_CObject &raw) {
  checkKind(raw);
  if (!isInteger(raw)) typeError(raw, "int");
  // A 64-bit value keeps just its low 32 bits: 4294967297 reads as 1.
  return static_cast<int32_t>(integerOf(raw));
}

int64_t _wire2api_i64(const Host_CObject &raw) {
  checkKind(raw);
  if (!isInteger(raw)) typeError(raw, "int");
  return integerOf(raw);
}

uint64_t _wire2api_usize(const Host_CObject &raw) {
  checkKind(raw);
  if (!isInteger(raw)) typeError(raw, "int");
  // The 64 bits are reinterpreted as unsigned, so -1 reads as 18446744073709551615.
  return static_cast<uint64_t>(integerOf(raw));
}

double _wire2api_f64(const Host_CObject &raw) {
  checkKind(raw);
  // Integers aren't converted: a 1 sent as an integer is a type error here.
  if (raw.type != Host_CObject_kDouble) typeError(raw, "double");
  return raw.value.as_double;
}

std::optional<QString> _wire2api_opt_String(const Host_CObject &raw) {
  checkKind(raw);
  // Null means that the value is absent. Other types go to the plain decoder, which throws if they
  // don't fit.
  if (raw.type == Host_CObject_kNull) return std::nullopt;
  return _wire2api_String(raw);
}

std::optional<bool> _wire2api_opt_box_autoadd_bool(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type == Host_CObject_kNull) return std::nullopt;
  return _wire2api_bool(raw);
}

std::optional<int32_t> _wire2api_opt_box_autoadd_i32(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type == Host_CObject_kNull) return std::nullopt;
  return _wire2api_i32(raw);
}

// The numbers can lie in the message itself or in external memory, with the same element type but
// different fields. Both are copied into the result, which therefore doesn't depend on the
// message's lifetime.
std::optional<QList<int32_t>> _wire2api_opt_int_32_list(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type == Host_CObject_kNull) return std::nullopt;
  const int32_t *data = nullptr;
  intptr_t n = 0;
  if (raw.type == Host_CObject_kTypedData && raw.value.as_typed_data.type == Host_TypedData_kInt32) {
    data = reinterpret_cast<const int32_t *>(raw.value.as_typed_data.values);
    n = raw.value.as_typed_data.length;
  } else if (raw.type == Host_CObject_kExternalTypedData &&
             raw.value.as_external_typed_data.type == Host_TypedData_kInt32) {
    data = reinterpret_cast<const int32_t *>(raw.value.as_external_typed_data.data);
    n = raw.value.as_external_typed_data.length;
  } else {
    typeError(raw, "Int32List");
  }
  QList<int32_t> out(n);
  // An empty list may come with a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(out.data(), data, static_cast<size_t>(n) * sizeof(int32_t));
  return out;
}

QStringList _wire2api_StringList(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type != Host_CObject_kArray) typeError(raw, "List<dynamic>");
  QStringList out;
  out.reserve(raw.value.as_array.length);
  // One element that isn't a string makes the whole list fail.
  for (intptr_t i = 0; i < raw.value.as_array.length; ++i) out << _wire2api_String(*raw.value.as_array.values[i]);
  return out;
}

// The message is a list with the tag first and the fields after it: [2, 7, true] becomes
// EventToUI_Texture{7, true}.
EventToUI _wire2api_event_to_ui(const Host_CObject &raw) {
  checkKind(raw);
  if (raw.type != Host_CObject_kArray) typeError(raw, "List<dynamic>");
  const int64_t tag = _wire2api_i64(cvbridge_detail::element(raw, 0));
  switch (tag) {
    case 0:
      return EventToUI_Event{_wire2api_String(cvbridge_detail::element(raw, 1))};
    case 1:
      return EventToUI_Rgba{_wire2api_i64(cvbridge_detail::element(raw, 1))};
    case 2:
      return EventToUI_Texture{_wire2api_i64(cvbridge_detail::element(raw, 1)),
                               _wire2api_bool(cvbridge_detail::element(raw, 2))};
    default:
      throw CoreBridgeError(QStringLiteral("unreachable"));
  }
}

nlohmann::json hostObjectToJson(const Host_CObject &raw) {
  checkKind(raw);
  switch (raw.type) {
    case Host_CObject_kNull:
      return nullptr;
    case Host_CObject_kBool:
      return raw.value.as_bool;
    case Host_CObject_kInt32:
      return raw.value.as_int32;
    case Host_CObject_kInt64:
      return raw.value.as_int64;
    case Host_CObject_kDouble:
      return raw.value.as_double;
    case Host_CObject_kString:
      // The bytes are copied unchecked. The JSON library looks at the encoding only when it dumps
      // the value, which CoreCallError::toString() allows for.
      return std::string(raw.value.as_string ? raw.value.as_string : "");
    case Host_CObject_kArray: {
      nlohmann::json a = nlohmann::json::array();
      for (intptr_t i = 0; i < raw.value.as_array.length; ++i) a.push_back(hostObjectToJson(*raw.value.as_array.values[i]));
      return a;
    }
    default: {
      nlohmann::json a = nlohmann::json::array();
      // After checkKind() only the two typed-data kinds get here. Int32 data becomes an array of
      // numbers, and other element types throw.
      if (auto l = _wire2api_opt_int_32_list(raw))
        for (int32_t v : *l) a.push_back(v);
      return a;
    }
  }
}

// Used while error messages are being built, so it describes an invalid type in words where the
// decoders would throw. A list holding 0, "ab" and null gives [0, ab, null].
QString hostObjectToText(const Host_CObject &raw) {
  if (raw.type < Host_CObject_kNull || raw.type > Host_CObject_kExternalTypedData)
    return QStringLiteral("<invalid %1>").arg(raw.type);
  switch (raw.type) {
    case Host_CObject_kNull:
      return QStringLiteral("null");
    case Host_CObject_kBool:
      return raw.value.as_bool ? QStringLiteral("true") : QStringLiteral("false");
    case Host_CObject_kInt32:
      return QString::number(raw.value.as_int32);
    case Host_CObject_kInt64:
      return QString::number(raw.value.as_int64);
    case Host_CObject_kDouble:
      return QString::number(raw.value.as_double);
    case Host_CObject_kString:
      return QString::fromUtf8(raw.value.as_string ? raw.value.as_string : "");
    case Host_CObject_kArray: {
      QStringList parts;
      for (intptr_t i = 0; i < raw.value.as_array.length; ++i) parts << hostObjectToText(*raw.value.as_array.values[i]);
      return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    default:
      return QStringLiteral("<typed data>");
  }
}

namespace cvbridge_detail {

// The reference points into the list's own memory and is valid only as long as the message is. A
// null slot is treated like an index out of range.
const Host_CObject &element(const Host_CObject &list, intptr_t index) {
  checkKind(list);
  if (list.type != Host_CObject_kArray) typeError(list, "List<dynamic>");
  if (index < 0 || index >= list.value.as_array.length || !list.value.as_array.values[index])
    throw CoreBridgeError(QStringLiteral("RangeError (index): Invalid value: %1").arg(index));
  return *list.value.as_array.values[index];
}

// A reply is a list that starts with its action: 0 for success, 1 for a failure, 2 for the end of
// a stream.
int64_t replyAction(const Host_CObject &msg) { return _wire2api_i64(element(msg, 0)); }

void throwUnsupported(const Host_CObject &msg) {
  throw CoreBridgeError(QStringLiteral("Unsupported message, action=%1 raw=%2")
                            .arg(hostObjectToText(element(msg, 0)), hostObjectToText(msg)));
}

// Expects a failure reply, laid out as [1, code, message, details].
CoreCallError failureOf(const Host_CObject &msg) {
  return CoreCallError(_wire2api_String(element(msg, 1)), _wire2api_String(element(msg, 2)),
                       hostObjectToJson(element(msg, 3)));
}

// For calls whose result nobody waits for: success is dropped, and the other outcomes are thrown
// to the one catch below, which logs them. Only the pointer op is captured, so the text must
// outlive the handler, as a string literal does.
cv::MessagePorts::Handler loggedReplyHandler(const char *op) {
  return [op](cv::HostObjectPtr msg) {
    try {
      switch (replyAction(*msg)) {
        case 0:
          return;
        case 1:
          throw failureOf(*msg);
        case 2:
          throw CoreBridgeError(QStringLiteral("Stream ended before a reply"));
        default:
          throwUnsupported(*msg);
      }
    } catch (const std::exception &e) {
      cv::log(QString::fromLatin1(op) + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
    }
  };
}

}  // namespace cvbridge_detail

// ---- CorvaneWire ----

CorvaneWire::CorvaneWire(Lookup lookup) : lookup_(std::move(lookup)), entries_(CV_OP_COUNT, nullptr) {}

void *CorvaneWire::lookupOrThrow(const QByteArray &name) {
  // An empty lookup function ends in the same error as a name that isn't found.
  void *fn = lookup_ ? lookup_(name.constData()) : nullptr;
  if (!fn)
    throw CoreBridgeError(QStringLiteral("Failed to lookup symbol '%1'").arg(QString::fromLatin1(name)));
  return fn;
}

void *CorvaneWire::support(const char *name) {
  // The reference is to the cache slot itself, so the assignment below stores the result. If the
  // lookup throws, the slot stays null and the next call tries again.
  void *&fn = support_[QByteArray(name)];
  if (!fn) fn = lookupOrThrow(QByteArray(name));
  return fn;
}

// ---- CorvanePlatform ----

CorvanePlatform::CorvanePlatform(cv::WindowContext &context, CorvaneWire &wire) : context_(context), wire_(wire) {
  // The window is claimed before the library is touched, so a second instance in the same window
  // throws without registering anything.
  if (!context_.claimSingleton(QStringLiteral("CorvanePlatform")))
    throw CoreBridgeError(QStringLiteral("CorvanePlatform: there must not be two instances in one window"));
  // Looked-up symbols carry no type, so the signature in each such cast has to match the library's
  // function exactly.
  auto store = reinterpret_cast<void (*)(Host_PostCObjectFn)>(wire_.support("store_host_post_cobject"));
  store(&cv::MessagePorts::post);
}

// The list comes from the library's own allocator and is not freed here. The length counts bytes.
wire_uint_8_list *CorvanePlatform::api2wire_uint_8_list(const char *data, int32_t len) {
  auto alloc = reinterpret_cast<wire_uint_8_list *(*)(int32_t)>(wire_.support("new_uint_8_list_0"));
  wire_uint_8_list *l = alloc(len);
  if (len > 0) std::memcpy(l->ptr, data, static_cast<size_t>(len));
  return l;
}

wire_uint_8_list *CorvanePlatform::api2wire_String(const QString &s) {
  const QByteArray utf8 = s.toUtf8();
  // The length is that of the UTF-8 bytes, not of the characters: "é" gives 2. No terminating zero
  // is sent.
  return api2wire_uint_8_list(utf8.constData(), static_cast<int32_t>(utf8.size()));
}

wire_uint_8_list *CorvanePlatform::api2wire_opt_String(const std::optional<QString> &s) {
  // Null stands for an absent string, while an empty one is sent as a list of length 0, so the two
  // stay distinct.
  return s ? api2wire_String(*s) : nullptr;
}

wire_uint_8_list *CorvanePlatform::api2wire_Uuid(const QUuid &id) {
  // toRfc4122() gives the 16 bytes in network order, the same on every platform.
  const QByteArray bytes = id.toRfc4122();
  return api2wire_uint_8_list(bytes.constData(), static_cast<int32_t>(bytes.size()));
}

wire_StringList *CorvanePlatform::api2wire_StringList(const QStringList &list) {
  auto alloc = reinterpret_cast<wire_StringList *(*)(int32_t)>(wire_.support("new_StringList_0"));
  wire_StringList *l = alloc(static_cast<int32_t>(list.size()));
  // Every string gets an allocation of its own, and the outer list holds the pointers.
  for (qsizetype i = 0; i < list.size(); ++i) l->ptr[i] = api2wire_String(list[i]);
  return l;
}

wire_int_32_list *CorvanePlatform::api2wire_int_32_list(const QList<int32_t> &list) {
  auto alloc = reinterpret_cast<wire_int_32_list *(*)(int32_t)>(wire_.support("new_int_32_list_0"));
  wire_int_32_list *l = alloc(static_cast<int32_t>(list.size()));
  // The allocator counts elements but memcpy counts bytes: three numbers mean alloc(3) and 12
  // bytes.
  if (!list.isEmpty()) std::memcpy(l->ptr, list.constData(), static_cast<size_t>(list.size()) * sizeof(int32_t));
  return l;
}

QString CorvanePlatform::nextStreamName(const char *op) {
  // Each operation has its own counter, starting at 0, so repeated streams get different names:
  // for "events", __cv_stream_events_0 and then __cv_stream_events_1.
  int &n = streamCounters_[QByteArray(op)];
  return kStreamPortPrefix + QString::fromLatin1(op) + QLatin1Char('_') + QString::number(n++);
}

// The library made this memory, so its own function must release it. Null is accepted and ignored.
void CorvanePlatform::freeSyncReturn(WireSyncReturn r) {
  if (!r) return;
  auto freeFn = reinterpret_cast<void (*)(WireSyncReturn)>(wire_.support("free_WireSyncReturn"));
  freeFn(r);
}

// ---- CorvaneImpl ----

CorvaneImpl::CorvaneImpl(cv::WindowContext &context, CorvaneWire::Lookup lookup)
    : wire_(std::move(lookup)), platform_(context, wire_) {}
