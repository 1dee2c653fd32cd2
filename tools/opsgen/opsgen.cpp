// Generates both sides of the core interface from core/include/corvane_ops.table:
//   corvane_ops.h          C prototypes of every "wire_" export, function-pointer types, op ids
//   corvane_ops_table.c    the table itself as data (names, kinds, argument and result types)
//   core_exports.gen.cpp   the stand-in core's exports: decode arguments, hand them to the core
//   bridge_ops.gen.h/.cpp  CorvaneImpl's typed methods
//
// usage: opsgen <table> <outdir>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How the log of calls shows an argument, from its mark in the table (the third field of
// "name:type:mark"): in full, masked, a URL with its query values masked, or masked when another
// argument names a secret option key ("secret_if_key=<argument>").
enum class Secrecy { Plain, Secret, SecretQuery, SecretIfKey };

struct Arg {
  std::string name;
  std::string type;
  Secrecy secrecy = Secrecy::Plain;
  std::string keyArg;  // SecretIfKey: the argument that holds the option key
  int keyIndex = -1;
};

struct Op {
  std::string name;
  std::string method;
  std::string kind;
  std::string result;
  std::vector<Arg> args;
};

std::string methodName(const std::string &op) {
  std::string out;
  bool upper = false;
  char prev = 0;
  for (char c : op) {
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper || (std::isdigit(static_cast<unsigned char>(prev)) && std::islower(static_cast<unsigned char>(c))))
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    else
      out += c;
    upper = false;
    prev = c;
  }
  return out;
}

const std::map<std::string, std::string> kArgC = {
    {"text", "wire_uint_8_list *"},  {"opt_text", "wire_uint_8_list *"}, {"session_id", "wire_uint_8_list *"},
    {"text_list", "wire_StringList *"}, {"int32_list", "wire_int_32_list *"}, {"bool", "bool "},
    {"int32", "int32_t "},           {"uint32", "uint32_t "},           {"uint64", "uint64_t "},
    {"usize", "uintptr_t "}};

const std::map<std::string, std::string> kArgApp = {
    {"text", "const QString &"},          {"opt_text", "const std::optional<QString> &"},
    {"session_id", "const QUuid &"},      {"text_list", "const QStringList &"},
    {"int32_list", "const QList<int32_t> &"}, {"bool", "bool "},
    {"int32", "int32_t "},                {"uint32", "uint32_t "},
    {"uint64", "uint64_t "},              {"usize", "uintptr_t "}};

// How the application keeps an argument until a stream is listened to.
const std::map<std::string, std::string> kArgStore = {
    {"text", "QString"},          {"opt_text", "std::optional<QString>"}, {"session_id", "QUuid"},
    {"text_list", "QStringList"}, {"int32_list", "QList<int32_t>"},      {"bool", "bool"},
    {"int32", "int32_t"},         {"uint32", "uint32_t"},                {"uint64", "uint64_t"},
    {"usize", "uintptr_t"}};

const std::map<std::string, std::string> kEncoder = {
    {"text", "api2wire_String"},         {"opt_text", "api2wire_opt_String"},
    {"session_id", "api2wire_Uuid"},     {"text_list", "api2wire_StringList"},
    {"int32_list", "api2wire_int_32_list"}};

const std::map<std::string, std::string> kCoreDecode = {
    {"text", "cvcore::argText"},         {"opt_text", "cvcore::argOptText"},
    {"session_id", "cvcore::argUuid"},   {"text_list", "cvcore::argTextList"},
    {"int32_list", "cvcore::argInt32List"}, {"bool", "cvcore::argBool"},
    {"int32", "cvcore::argInt"},         {"uint32", "cvcore::argInt"},
    {"uint64", "cvcore::argInt"},        {"usize", "cvcore::argInt"}};

const std::map<std::string, std::string> kResultApp = {
    {"nothing", "void"},
    {"text", "QString"},
    {"bool", "bool"},
    {"int32", "int32_t"},
    {"int64", "int64_t"},
    {"double", "double"},
    {"usize", "uint64_t"},
    {"opt_text", "std::optional<QString>"},
    {"opt_bool", "std::optional<bool>"},
    {"opt_int32", "std::optional<int32_t>"},
    {"opt_int32_list", "std::optional<QList<int32_t>>"},
    {"text_list", "QStringList"},
    {"stream_event", "EventToUI"},
    {"stream_text", "QString"}};

const std::map<std::string, std::string> kDecoder = {
    {"nothing", "_wire2api_unit"},
    {"text", "_wire2api_String"},
    {"bool", "_wire2api_bool"},
    {"int32", "_wire2api_i32"},
    {"int64", "_wire2api_i64"},
    {"double", "_wire2api_f64"},
    {"usize", "_wire2api_usize"},
    {"opt_text", "_wire2api_opt_String"},
    {"opt_bool", "_wire2api_opt_box_autoadd_bool"},
    {"opt_int32", "_wire2api_opt_box_autoadd_i32"},
    {"opt_int32_list", "_wire2api_opt_int_32_list"},
    {"text_list", "_wire2api_StringList"},
    {"stream_event", "_wire2api_event_to_ui"},
    {"stream_text", "_wire2api_String"}};

const std::map<std::string, std::string> kKindC = {{"sync", "CV_SYNC"}, {"async", "CV_ASYNC"}, {"stream", "CV_STREAM"}};

// Argument names that always carry a secret: the table must mark them.
const std::set<std::string> kSecretNames = {"password", "osPassword", "connToken", "token", "pin", "code", "header",
                                            "body"};

[[noreturn]] void fail(const std::string &msg) {
  std::cerr << "opsgen: " << msg << "\n";
  std::exit(1);
}

std::vector<Op> readTable(const std::string &path) {
  std::ifstream in(path);
  if (!in) fail("cannot open " + path);
  std::vector<Op> ops;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    Op op;
    if (!(ss >> op.name >> op.kind >> op.result)) fail("line " + std::to_string(lineNo) + ": too few columns");
    if (!kKindC.count(op.kind)) fail("line " + std::to_string(lineNo) + ": bad kind " + op.kind);
    if (!kResultApp.count(op.result)) fail("line " + std::to_string(lineNo) + ": bad result " + op.result);
    if ((op.kind == "stream") != (op.result.rfind("stream_", 0) == 0))
      fail("line " + std::to_string(lineNo) + ": stream kind and result disagree");
    std::string tok;
    while (ss >> tok) {
      auto colon = tok.find(':');
      if (colon == std::string::npos) fail("line " + std::to_string(lineNo) + ": bad argument " + tok);
      Arg a;
      a.name = tok.substr(0, colon);
      a.type = tok.substr(colon + 1);
      if (const auto markAt = a.type.find(':'); markAt != std::string::npos) {
        const std::string mark = a.type.substr(markAt + 1);
        a.type.resize(markAt);
        const std::string ifKey = "secret_if_key=";
        if (mark == "secret") {
          a.secrecy = Secrecy::Secret;
        } else if (mark == "secret_query") {
          a.secrecy = Secrecy::SecretQuery;
        } else if (mark.rfind(ifKey, 0) == 0) {
          a.secrecy = Secrecy::SecretIfKey;
          a.keyArg = mark.substr(ifKey.size());
        } else {
          fail("line " + std::to_string(lineNo) + ": bad mark " + mark);
        }
      }
      if (!kArgC.count(a.type)) fail("line " + std::to_string(lineNo) + ": bad argument type " + a.type);
      // A new operation cannot slip a secret into the log of calls by forgetting its mark.
      if (a.secrecy == Secrecy::Plain && kSecretNames.count(a.name))
        fail("line " + std::to_string(lineNo) + ": argument " + a.name + " needs a secret mark");
      op.args.push_back(a);
    }
    for (auto &a : op.args) {
      if (a.secrecy != Secrecy::SecretIfKey) continue;
      for (size_t i = 0; i < op.args.size(); ++i)
        if (op.args[i].name == a.keyArg) a.keyIndex = static_cast<int>(i);
      if (a.keyIndex < 0) fail("line " + std::to_string(lineNo) + ": no argument " + a.keyArg + " for the key");
    }
    op.method = methodName(op.name);
    ops.push_back(op);
  }
  return ops;
}

std::string cParams(const Op &op, bool names) {
  std::string s;
  if (op.kind != "sync") s = names ? "int64_t port_" : "int64_t";
  for (const auto &a : op.args) {
    if (!s.empty()) s += ", ";
    s += kArgC.at(a.type);
    if (names) s += a.name;
  }
  if (s.empty()) s = "void";
  return s;
}

std::string appParams(const Op &op) {
  std::string s;
  for (const auto &a : op.args) {
    if (!s.empty()) s += ", ";
    s += kArgApp.at(a.type) + a.name;
  }
  return s;
}

std::string appReturn(const Op &op) {
  const std::string &t = kResultApp.at(op.result);
  if (op.kind == "sync") return t;
  if (op.kind == "async") return "QFuture<" + t + ">";
  return "std::unique_ptr<CoreStream<" + t + ">>";
}

void writeFile(const std::string &path, const std::string &content) {
  // Only rewrite when changed, so an unchanged table does not rebuild everything.
  std::ifstream old(path, std::ios::binary);
  if (old) {
    std::stringstream buf;
    buf << old.rdbuf();
    if (buf.str() == content) return;
  }
  std::ofstream out(path, std::ios::binary);
  if (!out) fail("cannot write " + path);
  out << content;
}

std::string genHeader(const std::vector<Op> &ops) {
  std::ostringstream o;
  o << "/* Generated from corvane_ops.table. Do not edit. */\n"
       "#ifndef CORVANE_OPS_H\n#define CORVANE_OPS_H\n#include \"corvane_abi.h\"\n"
       "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"
       "typedef enum CvCallKind { CV_SYNC = 0, CV_ASYNC = 1, CV_STREAM = 2 } CvCallKind;\n\n"
       "typedef enum CvOpId {\n";
  for (const auto &op : ops) o << "  CV_OP_" << op.name << ",\n";
  o << "  CV_OP_COUNT\n} CvOpId;\n\n"
       "/* How the log of calls shows an argument (its mark in the table). */\n"
       "typedef enum CvArgSecrecy {\n  CV_ARG_PLAIN = 0,\n  CV_ARG_SECRET = 1,        /* masked */\n"
       "  CV_ARG_SECRET_QUERY = 2,  /* a URL: its user info and query values masked */\n"
       "  CV_ARG_SECRET_IF_KEY = 3  /* masked when argument argKeyIndex[i] is a secret option key */\n"
       "} CvArgSecrecy;\n\n"
       "typedef struct CvOpInfo {\n  const char *name;\n  const char *method;\n  CvCallKind kind;\n"
       "  const char *result;\n  int argc;\n  const char *const *argNames;\n  const char *const *argTypes;\n"
       "  const unsigned char *argSecrecy;\n  const signed char *argKeyIndex;\n"
       "} CvOpInfo;\n\n"
       "extern const CvOpInfo cv_ops[CV_OP_COUNT];\n\n";
  for (const auto &op : ops) {
    const char *ret = op.kind == "sync" ? "WireSyncReturn" : "void";
    o << "typedef " << ret << " (*wire_" << op.name << "_fn)(" << cParams(op, false) << ");\n";
    o << "CORVANE_EXPORT " << ret << " wire_" << op.name << "(" << cParams(op, true) << ");\n";
  }
  o << "\n#ifdef __cplusplus\n}\n#endif\n#endif\n";
  return o.str();
}

std::string genTable(const std::vector<Op> &ops) {
  std::ostringstream o;
  o << "/* Generated from corvane_ops.table. Do not edit. */\n#include \"corvane_ops.h\"\n\n";
  for (const auto &op : ops) {
    if (op.args.empty()) continue;
    o << "static const char *const n_" << op.name << "[] = {";
    for (const auto &a : op.args) o << "\"" << a.name << "\", ";
    o << "};\nstatic const char *const t_" << op.name << "[] = {";
    for (const auto &a : op.args) o << "\"" << a.type << "\", ";
    o << "};\nstatic const unsigned char s_" << op.name << "[] = {";
    for (const auto &a : op.args) o << static_cast<int>(a.secrecy) << ", ";
    o << "};\nstatic const signed char k_" << op.name << "[] = {";
    for (const auto &a : op.args) o << a.keyIndex << ", ";
    o << "};\n";
  }
  o << "\nconst CvOpInfo cv_ops[CV_OP_COUNT] = {\n";
  for (const auto &op : ops) {
    o << "  {\"" << op.name << "\", \"" << op.method << "\", " << kKindC.at(op.kind) << ", \"" << op.result
      << "\", " << op.args.size() << ", ";
    if (op.args.empty())
      o << "0, 0, 0, 0},\n";
    else
      o << "n_" << op.name << ", t_" << op.name << ", s_" << op.name << ", k_" << op.name << "},\n";
  }
  o << "};\n";
  return o.str();
}

std::string genCore(const std::vector<Op> &ops) {
  std::ostringstream o;
  o << "// Generated from corvane_ops.table. Do not edit.\n#include \"core_dispatch.h\"\n\n";
  for (const auto &op : ops) {
    const bool sync = op.kind == "sync";
    o << "extern \"C\" CORVANE_EXPORT " << (sync ? "WireSyncReturn" : "void") << " wire_" << op.name << "("
      << cParams(op, true) << ") {\n  cvcore::Args args_ = cvcore::Args::array();\n";
    for (const auto &a : op.args) o << "  args_.push_back(" << kCoreDecode.at(a.type) << "(" << a.name << "));\n";
    if (sync)
      o << "  return cvcore::dispatchSync(CV_OP_" << op.name << ", std::move(args_));\n";
    else if (op.kind == "async")
      o << "  cvcore::dispatchAsync(CV_OP_" << op.name << ", port_, std::move(args_));\n";
    else
      o << "  cvcore::dispatchStream(CV_OP_" << op.name << ", port_, std::move(args_));\n";
    o << "}\n\n";
  }
  return o.str();
}

// An asynchronous call whose answer carries nothing also gets a form that makes no future: the
// caller only wants a failure logged (a call per pointer move or key).
bool forgettable(const Op &op) { return op.kind == "async" && op.result == "nothing"; }

std::string genBridgeHeader(const std::vector<Op> &ops) {
  std::ostringstream o;
  o << "// Generated from corvane_ops.table. Do not edit. Included inside class CorvaneImpl.\n";
  for (const auto &op : ops) {
    o << "  " << appReturn(op) << " " << op.method << "(" << appParams(op) << ");\n";
    if (forgettable(op)) {
      const std::string params = appParams(op);
      o << "  void " << op.method << "(ForgetLogged" << (params.empty() ? "" : ", ") << params << ");\n";
    }
  }
  return o.str();
}

std::string genBridgeSource(const std::vector<Op> &ops) {
  std::ostringstream o;
  o << "// Generated from corvane_ops.table. Do not edit.\n#include \"generated_bridge.h\"\n\n";
  for (const auto &op : ops) {
    const std::string T = kResultApp.at(op.result);
    o << appReturn(op) << " CorvaneImpl::" << op.method << "(" << appParams(op) << ") {\n";
    if (op.kind == "stream") {
      // Arguments are kept as values and encoded when the stream is listened to.
      o << "  auto *platform = &platform_;\n  return std::make_unique<CoreStream<" << T << ">>(QStringLiteral(\"" << op.name
        << "\"), " << "platform_.nextStreamName(\"" << op.name << "\"), &platform_.context(), " << kDecoder.at(op.result)
        << ",\n      [platform";
      for (const auto &a : op.args) o << ", " << a.name << " = " << kArgStore.at(a.type) << "(" << a.name << ")";
      o << "](int64_t port_) {\n        auto fn = platform->wire().resolve<wire_" << op.name << "_fn>(CV_OP_"
        << op.name << ");\n        fn(port_";
      for (const auto &a : op.args) {
        auto enc = kEncoder.find(a.type);
        o << ", " << (enc != kEncoder.end() ? "platform->" + enc->second + "(" + a.name + ")" : a.name);
      }
      o << ");\n      });\n}\n\n";
      continue;
    }
    if (op.kind == "async") {
      o << "  auto fn = platform_.wire().resolve<wire_" << op.name << "_fn>(CV_OP_" << op.name << ");\n";
    } else {
      o << "  return platform_.callSync<" << T << ">(" << kDecoder.at(op.result) << ", [&]() -> WireSyncReturn {\n"
        << "    auto fn = platform_.wire().resolve<wire_" << op.name << "_fn>(CV_OP_" << op.name << ");\n";
    }
    for (const auto &a : op.args) {
      auto enc = kEncoder.find(a.type);
      if (enc != kEncoder.end())
        o << (op.kind == "sync" ? "    " : "  ") << "auto *w_" << a.name << " = platform_." << enc->second << "("
          << a.name << ");\n";
    }
    auto callArgs = [&](bool withPort) {
      std::string s = withPort ? "port_" : "";
      for (const auto &a : op.args) {
        if (!s.empty()) s += ", ";
        s += (kEncoder.count(a.type) ? "w_" : "") + a.name;
      }
      return s;
    };
    if (op.kind == "async") {
      o << "  return platform_.callAsync<" << T << ">(" << kDecoder.at(op.result)
        << ", [&](int64_t port_) { fn(" << callArgs(true) << "); });\n}\n\n";
      if (forgettable(op)) {
        const std::string params = appParams(op);
        o << "void CorvaneImpl::" << op.method << "(ForgetLogged" << (params.empty() ? "" : ", ") << params << ") {\n"
          << "  auto fn = platform_.wire().resolve<wire_" << op.name << "_fn>(CV_OP_" << op.name << ");\n";
        for (const auto &a : op.args) {
          auto enc = kEncoder.find(a.type);
          if (enc != kEncoder.end()) o << "  auto *w_" << a.name << " = platform_." << enc->second << "(" << a.name << ");\n";
        }
        o << "  platform_.callAsyncLogged(\"" << op.name << "\", [&](int64_t port_) { fn(" << callArgs(true)
          << "); });\n}\n\n";
      }
    } else {
      o << "    return fn(" << callArgs(false) << ");\n  });\n}\n\n";
    }
  }
  return o.str();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) fail("usage: opsgen <table> <outdir>");
  const auto ops = readTable(argv[1]);
  const std::string dir = argv[2];
  writeFile(dir + "/corvane_ops.h", genHeader(ops));
  writeFile(dir + "/corvane_ops_table.c", genTable(ops));
  writeFile(dir + "/core_exports.gen.cpp", genCore(ops));
  writeFile(dir + "/bridge_ops.gen.h", genBridgeHeader(ops));
  writeFile(dir + "/bridge_ops.gen.cpp", genBridgeSource(ops));
  return 0;
}
