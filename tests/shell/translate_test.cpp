// Translation through the core: whole texts, the piece-by-piece rule and the message rule.
#include "common/translate.h"
#include "shell_fixture.h"

namespace {

class TranslateTest : public cvtest::ShellTest {
 protected:
  // The core answers the texts in order, each answer used once.
  void answers(std::initializer_list<const char *> texts) {
    for (const char *t : texts) core().script("translate", {{"value", t}, {"once", true}});
  }
  std::vector<std::string> askedNames() {
    std::vector<std::string> out;
    for (const auto &args : core().callsOf("translate")) out.push_back(args["name"]);
    return out;
  }
};

struct Case {
  const char *text;
  std::vector<const char *> answers;
  std::vector<std::string> asked;
  const char *result;
  bool messageRule;
};

TEST_F(TranslateTest, PieceByPieceAndMessageRules) {
  const Case cases[] = {
      // "Failed to" with ": " goes piece by piece; without ": " whole.
      {"Failed to connect: timeout", {"Échec", "délai"}, {"Failed to connect", "timeout"}, "Échec: délai", false},
      {"Failed to connect", {"Échec"}, {"Failed to connect"}, "Échec", false},
      {"Failed to a: b: c", {"A", "B", "C"}, {"Failed to a", "b", "c"}, "A: B: C", false},
      // Only "Failed to" splits for translate; "Failed" alone splits for messages.
      {"Failed: x", {"whole"}, {"Failed: x"}, "whole", false},
      {"Failed: x", {"F", "X"}, {"Failed", "x"}, "F: X", true},
      // "<key>_tip rest": the key and the rest separately; a lone key whole.
      {"wait_tip please wait a bit", {"K", "R"}, {"wait_tip", "please wait a bit"}, "K R", true},
      {"wait_tip", {"K"}, {"wait_tip"}, "K", true},
      {"plain message here", {"P"}, {"plain message here"}, "P", true},
  };
  for (const auto &c : cases) {
    core().clearScripts();
    core().clearCalls();
    for (const char *a : c.answers) answers({a});
    const QString text = QString::fromUtf8(c.text);
    const QString got = c.messageRule ? translateMessage(ctx, text) : translate(ctx, text);
    EXPECT_EQ(got, QString::fromUtf8(c.result)) << c.text;
    EXPECT_EQ(askedNames(), c.asked) << c.text;
  }
}

TEST_F(TranslateTest, AsksForThePlatformsLocaleAndKeepsTheTextWhenTheCoreHasNoAnswer) {
  answers({"Bonjour"});
  EXPECT_EQ(translate(ctx, QStringLiteral("Hello")), QStringLiteral("Bonjour"));
  EXPECT_EQ(core().callsOf("translate").at(0)["locale"], localeName().toStdString());

  // An empty answer or a failed call would blank the label; the text itself is shown instead.
  answers({""});
  EXPECT_EQ(translate(ctx, QStringLiteral("Hello")), QStringLiteral("Hello"));
  core().script("translate", {{"error", {{"message", "boom"}}}});
  EXPECT_EQ(translate(ctx, QStringLiteral("Hello")), QStringLiteral("Hello"));
}

}  // namespace
