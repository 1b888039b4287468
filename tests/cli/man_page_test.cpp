// The manual page rendered from command records, and the roff escaping that
// keeps record texts from being read as roff requests.
#include "cli/man_page.hpp"

#include <gtest/gtest.h>

#include "cli/tree.hpp"

namespace zel::cli {
namespace {

using testing::Tree;

TEST(RoffText, EscapesAndLaysOutText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"a leading dot is no request", ".hidden\nok", "\\&.hidden\nok\n"},
      {"a leading quote is no request", "'quoted'", "\\(aqquoted\\(aq\n"},
      {"backslashes print", "C:\\dir \\fB", "C:\\edir \\efB\n"},
      {"hyphens are minus signs", "--flag -x 0.5-2.0", "\\-\\-flag \\-x 0.5\\-2.0\n"},
      {"quotes and backquotes", "say \"hi\" `now`", "say \\(dqhi\\(dq \\(ganow\\(ga\n"},
      {"empty lines part paragraphs", "one\n\n\ntwo\n\n", "one\n.PP\ntwo\n"},
      {"indented lines stay as typed", "Example:\n  app say hi   # note\n    more\n\nafter",
       "Example:\n.RS 4\n.nf\napp say hi   # note\n  more\n.fi\n.RE\n.PP\nafter\n"},
      {"an indented leading dot", "  .config", ".RS 4\n.nf\n\\&.config\n.fi\n.RE\n"},
      {"Chinese lines join without a space", "授权通过后\n你账户的 key 不\n再需要",
       "授权通过后\\c\n你账户的 key 不\\c\n再需要\n"},
      {"Latin lines join with a space", "English\nwords", "English\nwords\n"},
      {"trailing white space goes", "text  \n\t\n", "text\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoffText(c.text), c.want);
  }
}

TEST(RenderManPage, RendersTheListedCommandsWithTheirFlags) {
  Tree t;
  t.root.description = "The app does things.\n\n  app say hi\n";
  t.root.AttachHelpFlags();
  ManPageInfo info{.date = "2024", .extraSections = ".SH FILES\nnone\n"};
  EXPECT_EQ(RenderManPage(t.root, info),
            ".\\\" -*- coding: UTF-8 -*-\n"
            ".\\\" Generated from the command records of app; do not edit.\n"
            ".TH \"APP\" \"1\" \"2024\" \"app 1.2.3\" \"User Commands\"\n"
            ".ad l\n"
            ".SH NAME\n"
            "app \\- An app\n"
            ".SH SYNOPSIS\n"
            "\\fBapp\\fR [\\fIcommand\\fR]\n.br\n"
            "\\fBapp group member\\fR [\\fIflags\\fR]\n.br\n"
            "\\fBapp say\\fR \\fIwords\\fR [\\fIflags\\fR]\n.br\n"
            "\\fBapp status\\fR [\\fIflags\\fR]\n.br\n"
            ".SH DESCRIPTION\n"
            "The app does things.\n"
            ".PP\n"
            ".RS 4\n.nf\napp say hi\n.fi\n.RE\n"
            ".SH OPTIONS\n"
            "Every command accepts \\fB\\-h\\fR, \\fB\\-\\-help\\fR and \\fB\\-\\-base\\fR.\n"
            ".TP\n\\fB\\-\\-base\\fR \\fIstring\\fR\nbase URL (default \\(dqhttp://x\\(dq)\n"
            ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for app\n"
            ".TP\n\\fB\\-v\\fR, \\fB\\-\\-version\\fR\nversion for app\n"
            ".SH COMMANDS\n"
            ".SS \"group\"\n"
            "A group\n"
            ".SS \"group member\"\n"
            "\\fBapp group member\\fR [\\fIflags\\fR]\n.PP\n"
            "A member\n"
            ".TP\n\\fB\\-q\\fR, \\fB\\-\\-quiet\\fR\nsay nothing\n"
            ".SS \"say\"\n"
            "\\fBapp say\\fR \\fIwords\\fR [\\fIflags\\fR]\n.PP\n"
            "Say the words\n"
            ".TP\n\\fB\\-a\\fR, \\fB\\-\\-all\\fR\nsay all\n"
            ".TP\n\\fB\\-f\\fR, \\fB\\-\\-file\\fR \\fIstring\\fR\nwrite to a file\n"
            ".TP\n\\fB\\-r\\fR, \\fB\\-\\-rate\\fR \\fIfloat\\fR\nspeaking rate (default 1)\n"
            ".TP\n\\fB\\-V\\fR, \\fB\\-\\-verbose\\fR\ntalk more\n"
            ".SS \"status\"\n"
            "\\fBapp status\\fR [\\fIflags\\fR]\n.PP\n"
            "Show the status\n"
            ".SH FILES\nnone\n");
}

TEST(RenderManPage, ListsTheBuiltInCommandsAsHelpDoes) {
  Tree t;
  AddBuiltinCommands(t.root, t.io());
  std::string page = RenderManPage(t.root, {});
  EXPECT_NE(page.find(".SS \"help\"\n\\fBapp help\\fR [\\fIcommand\\fR] [\\fIflags\\fR]\n"),
            std::string::npos);
  // The bash command's usage line never ends in [flags].
  EXPECT_NE(page.find("\\fBapp completion bash\\fR\n.br\n"), std::string::npos);
  EXPECT_NE(page.find(".SS \"completion zsh\"\n"), std::string::npos);
  EXPECT_EQ(page.find("__complete"), std::string::npos);
  EXPECT_EQ(page.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace zel::cli
